/*
 * Turns spoken recordings into one reply file and plays that or a received attachment through the
 * recogniser's exports. Appending PCM and writing attachment bytes happen on the calling thread;
 * recording and playback block on a binding thread until the completion event, then post a message
 * that moves the dialog on. A reply goes through record_reply(), assemble_reply() once the
 * recording has ended, then play_reply() or convert_to_wav(). Replies and received attachments
 * share "Voice.wav", so m_wav_is_reply tracks whose audio it holds; worker threads never touch
 * that flag.
 */
#include "VoiceReply.h"

#include "HarkwellExports_p.h"
#include "MessageStore.h"
#include "Notifier.h"
#include "Paths.h"
#include "RecogniserBinding.h"
#include "WorkerThreads_p.h"

#include <QFile>

#include <string>

namespace ambrel::voice {

namespace {

constexpr qint64 LEADING_TRIM = 1024;
constexpr qint64 TRAILING_SILENCE = 44100; // 2 s of 16-bit samples at 11025 Hz
constexpr qint64 COPY_CHUNK = 1024;
constexpr uint32_t ATTACHMENT_CHUNK = 4096;
// The library stores it and does not use it.
constexpr int PLAYBACK_RESERVED = 15;

std::wstring wide(QString const& path)
{
    return path.toStdWString();
}

} // namespace

VoiceReply::VoiceReply(RecogniserBinding& binding)
    : m_binding(binding)
{
}

// The recording thread does not take the recognition lock: the dialog never listens while a
// reply is being recorded.
void VoiceReply::record_reply()
{
    RecogniserBinding& binding = m_binding;
    // Read before the thread exists, so an abort arriving while it starts changes the count and
    // the recording is not begun.
    uint64_t const generation = binding.abort_generation();
    // Each recording gets its own flag: a halt silences the thread it was meant for, even if that
    // thread is still finishing when the next recording starts.
    m_halted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> halted = m_halted;
    binding.start_worker([&binding, generation, halted](ParametersTaken& taken) {
        // The captures are already the thread's own copies, so the starter can be released at
        // once.
        taken.set();
        HarkwellExports const& x = binding.exports();
        if (x.start_listening && binding.abort_generation() == generation) {
            int completion_event = -1;
            if (x.start_listening(nullptr, 0, &completion_event) == 0) {
                // An abort may fall between the check above and the start of listening, when there
                // was nothing to end yet. It is repeated here, because the wait below has no time
                // limit.
                if (binding.abort_generation() != generation && x.abort_listening)
                    (void)x.abort_listening();
                wait_and_close(completion_event);
            }
        }
        // Posted even when the recording could not start, so the dialog is not left waiting for
        // its end.
        if (binding.delivering() && !halted->load())
            binding.queue().post(MSG_REPLY_HALTED);
    });
}

void VoiceReply::assemble_reply()
{
    QFile record(full_path("Record.Pcm"));
    if (!record.open(QIODevice::ReadOnly))
        return;
    qint64 const size = record.size();
    qint64 trim = LEADING_TRIM + TRAILING_SILENCE;
    // Reading the flag also clears it, so a halt affects one assembly. A 100000-byte recording
    // adds 54876 bytes normally (100000 - 45124), but 98976 after a halt.
    if (m_reply_stopped_by_user.exchange(false))
        trim = LEADING_TRIM;
    if (size <= trim)
        return;
    QFile reply(full_path("Voice.Pcm"));
    // ReadWrite creates the file if needed and keeps what is there; WriteOnly alone would truncate
    // the earlier parts of the reply.
    if (!reply.open(QIODevice::ReadWrite)) {
        notify("Creating voice attachment", "Error", NoticeIcon::Error);
        return;
    }
    if (!record.seek(LEADING_TRIM) || !reply.seek(reply.size()))
        return;
    qint64 remaining = size - trim;
    char chunk[COPY_CHUNK];
    while (remaining > 0) {
        qint64 const got = record.read(chunk, std::min(remaining, COPY_CHUNK));
        if (got <= 0 || reply.write(chunk, got) != got)
            break;
        remaining -= got;
    }
    (void)reply.resize(reply.pos());
}

void VoiceReply::play_reply()
{
    RecogniserBinding& binding = m_binding;
    QString const pcm = full_path("Voice.Pcm");
    QString const wav = full_path("Voice.wav");
    // Must be checked before the thread starts, since conversion moves the PCM file away. On a
    // replay it is gone and the flag keeps its value.
    if (QFile::exists(pcm))
        m_wav_is_reply = true;
    binding.start_worker([&binding, pcm, wav](ParametersTaken& taken) {
        taken.set();
        HarkwellExports const& x = binding.exports();
        if (x.convert_pcm_to_wave)
            (void)x.convert_pcm_to_wave(wide(pcm).c_str(), wide(wav).c_str());
        if (x.playback_recording) {
            int completion_event = -1;
            if (x.playback_recording(wide(wav).c_str(), 1, PLAYBACK_RESERVED, &completion_event) == 0)
                wait_and_close(completion_event);
        }
        if (binding.delivering())
            binding.queue().post_text(MSG_DOCMD, "afterrecord.html");
    });
}

void VoiceReply::play_received()
{
    play_received(m_received ? m_received->voice_attachment_number() : 0);
}

void VoiceReply::play_received(uint32_t attachment_number)
{
    // With no source set this falls through to save_received(), which fails and leads to the
    // failure page.
    if (m_received && m_received->read_elsewhere(attachment_number, [this](std::optional<QByteArray> data) {
            play_received_data(data);
        })) {
        m_wav_is_reply = false;
        return;
    }
    if (!save_received(attachment_number)) {
        m_binding.queue().post_text(MSG_DOCMD, "MsgPlayAttachmentFail.html");
        return;
    }
    play_file("MsgPlayQuery.html");
}

void VoiceReply::play_received_data(std::optional<QByteArray> const& data)
{
    m_wav_is_reply = false;
    QFile file(full_path("Voice.wav"));
    bool const saved = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && data && !data->isEmpty()
        && file.write(*data) == data->size();
    // Closing flushes buffered bytes to disk before the player opens the file by name.
    file.close();
    if (!saved) {
        m_binding.queue().post_text(MSG_DOCMD, "MsgPlayAttachmentFail.html");
        return;
    }
    play_file("MsgPlayQuery.html");
}

// Copies the attachment's data into "Voice.wav"; true when at least one byte was written.
bool VoiceReply::save_received(uint32_t attachment_number)
{
    m_wav_is_reply = false;
    QFile file(full_path("Voice.wav"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    store::Message* message = m_received ? m_received->current_message() : nullptr;
    if (!message)
        return false;
    auto attachment = message->open_attach(attachment_number);
    if (!attachment)
        return false;
    auto stream = (*attachment)->open_property(store::PR_ATTACH_DATA_BIN, 0);
    if (!stream)
        return false;
    qint64 written = 0;
    char chunk[ATTACHMENT_CHUNK];
    for (;;) {
        auto got = (*stream)->read(chunk, ATTACHMENT_CHUNK);
        if (!got || *got == 0)
            break;
        if (file.write(chunk, *got) != qint64(*got))
            break;
        written += *got;
        // A short chunk counts as the end: 10000 bytes arrive as 4096, 4096 and 1808, with no
        // fourth read.
        if (*got < ATTACHMENT_CHUNK)
            break;
    }
    return written > 0;
}

void VoiceReply::play_file(QString const& page)
{
    RecogniserBinding& binding = m_binding;
    QString const wav = full_path("Voice.wav");
    binding.start_worker([&binding, wav, page](ParametersTaken& taken) {
        taken.set();
        HarkwellExports const& x = binding.exports();
        if (x.playback_recording) {
            int completion_event = -1;
            if (x.playback_recording(wide(wav).c_str(), 1, PLAYBACK_RESERVED, &completion_event) == 0)
                wait_and_close(completion_event);
        }
        if (binding.delivering())
            binding.queue().post_text(MSG_DOCMD, page);
    });
}

// "Voice.wav" stays on disk, but with the flag cleared convert_reply() removes it unless a new
// reply has been assembled.
void VoiceReply::discard()
{
    QFile::remove(full_path("Voice.Pcm"));
    QFile::remove(full_path("Record.Pcm"));
    m_wav_is_reply = false;
}

// Converts on the calling thread, so the file is ready for sending when the path is returned.
QString VoiceReply::convert_to_wav()
{
    convert_reply();
    return full_path("Voice.wav");
}

void VoiceReply::convert_reply()
{
    // With nothing recorded, "Voice.wav" may still hold a received message or an earlier reply:
    // it must not go out as this reply.
    if (QFile::exists(full_path("Voice.Pcm")))
        m_wav_is_reply = true;
    else if (!m_wav_is_reply)
        QFile::remove(full_path("Voice.wav"));
    HarkwellExports const& x = m_binding.exports();
    if (x.convert_pcm_to_wave)
        (void)x.convert_pcm_to_wave(wide(full_path("Voice.Pcm")).c_str(), wide(full_path("Voice.wav")).c_str());
}

} // namespace ambrel::voice
