/*
 * Runs the set-up session as a state machine on the user-interface thread. Each prompt is stored
 * with the step that follows it, and on_speech_done() runs that step once the speech has ended: a
 * recording, a choice, or the close of the session. A recording reports to on_take_recorded(),
 * which judges the samples and then repeats the take, moves on, or after the last word starts the
 * adaptation. Every ending goes through end(), which speaks the result, and then finish(), which
 * publishes it. Late reports from interrupted work are told apart by m_serial and m_stage, so both
 * must be set before new work starts.
 */
#include "VoiceSetup.h"

#include "HarkwellExports_p.h"
#include "Paths.h"
#include "RecogniserBinding.h"
#include "WorkerThreads_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ambrel::voice {

namespace {

constexpr int SAMPLE_RATE = 11025;
// The recording starts with the tail of the beep.
constexpr qsizetype LEADING_BYTES = 1024;
// Integer division gives 110 samples, a little under 10 ms, so 15 speech frames are 1650 samples.
constexpr int FRAME_SAMPLES = SAMPLE_RATE / 100;
// Below this level a frame is background, whatever the room.
constexpr int SPEECH_RMS = 300;
constexpr int SPEECH_FRAMES = 15; // 150 ms of speech at least
constexpr int QUIET_PEAK = 2000; // about -24 dBFS
constexpr int CLIP_LEVEL = 32000;
// Counted over the whole take, not in a row; up to 19 samples at the clip level are tolerated.
constexpr int CLIPPED_SAMPLES = 20;
constexpr int CHOICE_SECONDS = 8;
// on_word() tests for "repeat" and "cancel" by these spellings, so a change here needs the same
// change there.
constexpr char const* CHOICES = "repeat,skip,cancel";
constexpr char const* MODEL_FILES[] = { "Decoder.hmb", "transform.bin" };

// Copies the bytes because the array need not be aligned for int16_t. The index counts samples,
// not bytes, and must be below size / 2.
int16_t sample_at(QByteArray const& samples, qsizetype index)
{
    int16_t value;
    std::memcpy(&value, samples.constData() + index * 2, 2);
    return value;
}

// Puts a 44-byte header before the samples. The size field after "RIFF" leaves out its own first 8
// bytes: 22050 bytes of samples give 22086 there and 22050 after "data".
QByteArray wav_file(QByteArray const& samples)
{
    auto le32 = [](QByteArray& out, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
    };
    auto le16 = [](QByteArray& out, uint16_t value) {
        out.append(char(value & 0xFF));
        out.append(char(value >> 8));
    };
    QByteArray wav("RIFF");
    le32(wav, uint32_t(36 + samples.size()));
    wav.append("WAVEfmt ");
    le32(wav, 16);
    // Format 1 is uncompressed PCM; the second 1 is the channel count.
    le16(wav, 1);
    le16(wav, 1);
    le32(wav, SAMPLE_RATE);
    // Bytes a second, 22050 for 2-byte mono samples; the next field is the bytes of one sample
    // frame.
    le32(wav, SAMPLE_RATE * 2);
    le16(wav, 2);
    le16(wav, 16);
    wav.append("data");
    le32(wav, uint32_t(samples.size()));
    return wav + samples;
}

QString problem_text(TakeProblem problem)
{
    switch (problem) {
    case TakeProblem::NothingSaid:
        return "I did not hear anything.";
    case TakeProblem::TooQuiet:
        return "That was too quiet. Please speak up.";
    case TakeProblem::Clipped:
        return "That was too loud. Please speak a little further from the microphone.";
    case TakeProblem::None:
        break;
    }
    return {};
}

// Also narrows the permissions of a folder that already exists, so the result is owner-only either
// way.
bool make_private_dir(QString const& path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// Measures the peak, the clipped samples and the frames with speech in one pass, then picks one
// verdict. An empty take has no speech frames and so counts as NothingSaid.
TakeCheck check_take(QByteArray const& samples)
{
    TakeCheck check;
    qsizetype const count = samples.size() / 2;
    int clipped = 0;
    int speech_frames = 0;
    for (qsizetype start = 0; start < count; start += FRAME_SAMPLES) {
        qsizetype const end = std::min(count, start + FRAME_SAMPLES);
        double energy = 0;
        for (qsizetype i = start; i < end; ++i) {
            // Widened to int first, so that -32768 becomes 32768 instead of overflowing 16 bits.
            int const value = std::abs(int(sample_at(samples, i)));
            check.peak = std::max(check.peak, value);
            clipped += value >= CLIP_LEVEL;
            // Summed as double: 110 full-scale samples would come to about 1.2e11, far beyond an
            // int.
            energy += double(value) * value;
        }
        // Compares the mean square with 300 * 300 = 90000, which spares a square root. Dividing by
        // the frame's real length keeps a short last frame comparable.
        if (energy / double(end - start) > double(SPEECH_RMS) * SPEECH_RMS)
            ++speech_frames;
    }
    // Speech length is judged first, so a short loud knock is reported as nothing said, not as
    // clipped.
    if (speech_frames < SPEECH_FRAMES)
        check.problem = TakeProblem::NothingSaid;
    else if (check.peak < QUIET_PEAK)
        check.problem = TakeProblem::TooQuiet;
    else if (clipped >= CLIPPED_SAMPLES)
        check.problem = TakeProblem::Clipped;
    return check;
}

// The order is the order of asking, and a phrase such as "reply all" counts as one word.
QStringList core_vocabulary()
{
    return { "yes", "no", "read", "next", "previous", "first", "last", "delete", "reply", "reply all",
        "record", "play", "send", "save", "cancel", "stop", "continue", "repeat", "skip", "inbox", "exit",
        "goodbye", "help", "general help", "listening off", "add more", "options", "one", "two", "three",
        "four", "status" };
}

VoiceSetup::VoiceSetup(RecogniserBinding& binding, SetupSpeech& speech, QStringList words)
    : m_binding(binding)
    , m_speech(speech)
    , m_words(words.begin(), words.end())
    , m_worker(std::make_unique<Worker>())
{
}

VoiceSetup::~VoiceSetup()
{
    // The recording thread must end before m_receiver goes, since it posts its report there. That
    // report may then never be delivered, so the attachment path is put back here as well.
    stop_running();
    m_worker.reset();
    restore_attachment_path();
}

bool VoiceSetup::active() const
{
    // While the closing sentence is spoken the stage is Speaking but m_outcome is already set, so
    // the session no longer counts as active and skip, redo and cancel do nothing.
    return m_stage != Stage::Idle && m_stage != Stage::Done && m_stage != Stage::Cancelled
        && m_stage != Stage::Failed && m_outcome == Stage::Idle;
}

QString VoiceSetup::word() const
{
    return m_word_index < word_count() ? m_words[size_t(m_word_index)] : QString();
}

void VoiceSetup::changed()
{
    if (m_changed)
        m_changed();
}

void VoiceSetup::start()
{
    if (active())
        return;
    QDir().mkpath(user_data_dir());
    m_work = std::make_unique<QTemporaryDir>(user_data_dir() + "/voice-setup-XXXXXX");
    m_takes.clear();
    m_word_index = 0;
    m_take = 0;
    m_tries = 0;
    m_outcome = Stage::Idle;
    if (!m_work->isValid() || m_words.empty()) {
        end(Stage::Failed, "I cannot record your voice here. Nothing was changed.");
        return;
    }
    m_status = "Say each word after the beep.";
    say(QString("Let me learn your voice. I will ask for %1 words, each twice. Say each word after the beep. "
                "Please say: %2")
            .arg(word_count())
            .arg(word()),
        Next::Record);
}

void VoiceSetup::say(QString const& text, Next next)
{
    // Stage and next step are in place before the speech starts, so its end finds them however
    // soon it is reported.
    m_stage = Stage::Speaking;
    m_next = next;
    changed();
    m_speech.say(text);
}

void VoiceSetup::on_speech_done()
{
    // The end of speech that was stopped, or of an utterance before the session's own.
    if (m_stage != Stage::Speaking || m_speech.speaking())
        return;
    // Taking the step out makes it run once, even if the same end of speech is reported twice.
    Next const next = std::exchange(m_next, Next::Nothing);
    switch (next) {
    case Next::Record:
        record_take();
        break;
    case Next::Choose:
        m_stage = Stage::Choosing;
        changed();
        m_binding.start_listening(CHOICES, CHOICE_SECONDS);
        break;
    case Next::NextWord:
        next_word();
        break;
    case Next::Finish:
        finish();
        break;
    case Next::Nothing:
        break;
    }
}

void VoiceSetup::ask_for_word()
{
    // The count is per take, not per word. A retry after a bad take calls say() directly and so
    // keeps its count.
    m_tries = 0;
    m_status = QString("Take %1 of %2").arg(m_take + 1).arg(TAKES_PER_WORD);
    say(m_take == 0 ? QString("Please say: %1").arg(word()) : QString("Once more: %1").arg(word()),
        Next::Record);
}

void VoiceSetup::record_take()
{
    HarkwellExports const& x = m_binding.exports();
    if (!x.start_listening || !x.put_attachment_file_path) {
        end(Stage::Failed, "The recogniser cannot record. Nothing was changed.");
        return;
    }
    m_stage = Stage::Recording;
    changed();
    QString const pcm = m_work->filePath("take.pcm");
    // Without this, a recording that fails to start would leave the previous take to be read as
    // the new one.
    QFile::remove(pcm);
    (void)x.put_attachment_file_path(QFile::encodeName(pcm).constData());
    if (x.put_enable_listen_beep)
        (void)x.put_enable_listen_beep(true);
    int const serial = ++m_serial;
    // Read before the thread starts, so that an abort made from here on shows as a changed number.
    uint64_t const generation = m_binding.abort_generation();
    RecogniserBinding& binding = m_binding;
    QObject* receiver = &m_receiver;
    binding.start_worker([this, &binding, receiver, generation, serial](ParametersTaken& taken) {
        taken.set();
        HarkwellExports const& exports = binding.exports();
        int completion_event = -1;
        // An abort that came before listening began leaves the recording out altogether.
        if (binding.abort_generation() == generation
            && exports.start_listening(nullptr, 0, &completion_event) == 0) {
            // An abort may also fall between the check above and the start of listening, when
            // there was nothing yet to stop. The thread then stops its own recording, and still
            // waits for it to end.
            if (binding.abort_generation() != generation && exports.abort_listening)
                (void)exports.abort_listening();
            wait_and_close(completion_event);
        }
        // Sent even when nothing was recorded, so the session is not left waiting: the missing
        // file then counts as an empty take. The serial lets a report from an interrupted
        // recording be recognised.
        QMetaObject::invokeMethod(
            receiver, [this, serial] { on_take_recorded(serial); }, Qt::QueuedConnection);
    });
}

void VoiceSetup::on_take_recorded(int serial)
{
    // Done before the check for late reports, because stop_running() leaves the path to this call.
    restore_attachment_path();
    if (serial != m_serial || m_stage != Stage::Recording)
        return;
    QFile pcm(m_work->filePath("take.pcm"));
    QByteArray samples = pcm.open(QIODevice::ReadOnly) ? pcm.readAll().mid(LEADING_BYTES) : QByteArray();
    // Drops half a sample at the end: 4001 bytes become 4000.
    samples.truncate(samples.size() & ~qsizetype(1));
    TakeCheck const check = check_take(samples);
    m_last_peak = check.peak;
    if (check.problem != TakeProblem::None) {
        m_status = problem_text(check.problem);
        // With three tries, the first two bad recordings ask again and the third offers the
        // choice.
        if (++m_tries < TRIES) {
            say(m_status + QString(" Please say: %1").arg(word()), Next::Record);
        } else {
            say(m_status + " Say repeat to try the word again, skip for the next word, or cancel.",
                Next::Choose);
        }
        return;
    }
    // The word index starts at 0 and the take at 1, so the second take of the fourth word is
    // take-03-2.wav. Repeating a word reuses its names and overwrites the files.
    QString const wav
        = m_work->filePath(QString("take-%1-%2.wav").arg(m_word_index, 2, 10, QChar('0')).arg(m_take + 1));
    QFile file(wav);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav_file(samples)) < 0) {
        end(Stage::Failed, "I could not keep the recording. Nothing was changed.");
        return;
    }
    // next_word() below may start the adaptation while `file` is still in scope, so the data must
    // be written out now.
    file.close();
    m_takes.push_back({ word(), wav });
    m_status = "Good.";
    if (++m_take < TAKES_PER_WORD) {
        ask_for_word();
        return;
    }
    next_word();
}

void VoiceSetup::next_word()
{
    m_take = 0;
    ++m_word_index;
    if (m_word_index < word_count()) {
        ask_for_word();
        return;
    }
    adapt();
}

void VoiceSetup::skip()
{
    // Refused during adaptation because the reply's bad_take is an index into m_takes as it was
    // when the job started.
    if (!active() || m_stage == Stage::Adapting)
        return;
    stop_running();
    // The takes of a skipped word go: it is either said twice or not at all.
    while (!m_takes.empty() && m_takes.back().word == word() && m_word_index < word_count())
        m_takes.pop_back();
    next_word();
}

void VoiceSetup::redo()
{
    if (!active() || m_stage == Stage::Adapting)
        return;
    stop_running();
    // A first take already accepted goes too, so the word starts again at take 1. The takes of the
    // current word are at the end of the list.
    while (!m_takes.empty() && m_takes.back().word == word())
        m_takes.pop_back();
    m_take = 0;
    ask_for_word();
}

void VoiceSetup::cancel()
{
    if (!active())
        return;
    // A running adaptation is not interrupted; the changed stage makes on_adapted() discard its
    // reply.
    stop_running();
    end(Stage::Cancelled, "Set-up cancelled. Your voice settings are as they were.");
}

void VoiceSetup::on_word(QString const& word)
{
    if (m_stage != Stage::Choosing)
        return;
    QString const answer = word.toLower();
    if (answer == "repeat")
        redo();
    else if (answer == "cancel")
        cancel();
    else
        skip(); // "skip", and no answer at all
}

// Ends whatever runs: speech, a recording or a choice. Their late reports are ignored.
void VoiceSetup::stop_running()
{
    // The report of a recording already queued now carries an old serial.
    ++m_serial;
    m_next = Next::Nothing;
    m_speech.stop();
    if (m_stage == Stage::Recording || m_stage == Stage::Choosing) {
        m_binding.abort_listening();
        // Once the threads have ended, none of them still writes take.pcm when the next recording
        // begins.
        m_binding.wait_for_threads();
    }
    // Speaking with no next step is a neutral state: ends of speech, answers and adaptation
    // replies are all ignored until the caller sets what follows.
    m_stage = Stage::Speaking;
}

void VoiceSetup::restore_attachment_path()
{
    HarkwellExports const& x = m_binding.exports();
    if (x.put_attachment_file_path)
        (void)x.put_attachment_file_path(QFile::encodeName(full_path("Record.Pcm")).constData());
}

void VoiceSetup::adapt(bool again)
{
    auto const installed = m_binding.installed_models();
    auto const adapt_to_speaker = m_binding.exports().adapt_to_speaker;
    // Tested before the recogniser's abilities, so skipping every word ends as cancelled, not
    // failed.
    if (m_takes.empty()) {
        end(Stage::Cancelled, "No words were recorded. Your voice settings are as they were.");
        return;
    }
    if (!installed || !adapt_to_speaker) {
        end(Stage::Failed, "The recogniser cannot learn voices. Nothing was changed.");
        return;
    }
    m_stage = Stage::Adapting;
    m_status = "Learning your voice...";
    changed();
    // Spoken directly, because say() would set the stage to Speaking and on_adapted() would then
    // drop the reply.
    if (!again)
        m_speech.say("Thank you. Please wait while I learn your voice.");
    std::vector<QByteArray> words;
    std::vector<QByteArray> paths;
    for (Take const& take : m_takes) {
        words.push_back(take.word.toUtf8());
        paths.push_back(QFile::encodeName(take.wav));
    }
    QByteArray const model = QFile::encodeName(installed->model);
    QByteArray const transform = QFile::encodeName(installed->transform);
    QByteArray const out = QFile::encodeName(m_work->filePath("adapted"));
    m_worker->run<AdaptReply>(
        [adapt_to_speaker, model, transform, out, words, paths] {
            // The pointer lists are built inside the job so that they point into its own copies of
            // the strings, which last as long as the call. Both lists follow the order of m_takes,
            // which makes bad_take usable as an index there.
            std::vector<char const*> word_list;
            std::vector<char const*> path_list;
            for (size_t i = 0; i < words.size(); ++i) {
                word_list.push_back(words[i].constData());
                path_list.push_back(paths[i].constData());
            }
            AdaptReply reply;
            char message[512] = {};
            reply.code = adapt_to_speaker(model.constData(), transform.constData(), out.constData(),
                word_list.data(), path_list.data(), int(word_list.size()), &reply.bad_take, message,
                sizeof message);
            reply.message = QString::fromUtf8(message);
            return reply;
        },
        [this](AdaptReply reply) { on_adapted(reply); });
}

void VoiceSetup::on_adapted(AdaptReply const& reply)
{
    if (m_stage != Stage::Adapting) {
        // Cancelled while it ran: its files go with the temporary folder, now that it is done.
        if (!active() && m_stage != Stage::Speaking)
            m_work.reset();
        return;
    }
    // A take the library cannot align is left out, and the others are tried again.
    if (reply.code == 5 && reply.bad_take >= 0 && reply.bad_take < takes_kept() && takes_kept() > 1) {
        // Of the takes yes, yes, no, no, a bad_take of 2 removes the first "no" and the other
        // three are tried again. Each round drops one take and the last is never dropped, so the
        // retries end.
        QFile::remove(m_takes[size_t(reply.bad_take)].wav);
        m_takes.erase(m_takes.begin() + reply.bad_take);
        adapt(true);
        return;
    }
    if (reply.code != 0) {
        // The library's own message stays on the screen while the general sentence is spoken.
        m_status = reply.message;
        end(Stage::Failed, "I could not learn your voice. Nothing was changed.");
        return;
    }
    if (!install_models(m_work->filePath("adapted"))) {
        end(Stage::Failed, "I could not keep what I learnt. Nothing was changed.");
        return;
    }
    m_status = "Done.";
    end(Stage::Done, "Done. I have learnt your voice. Please try a command.");
}

// Moves the adapted files into the voice folder and has the binding load them; on failure the
// folder and the models in use are put back as they were.
bool VoiceSetup::install_models(QString const& adapted)
{
    QString const voice = RecogniserBinding::voice_dir();
    if (!make_private_dir(voice))
        return false;
    QString const previous = m_work->filePath("previous");
    QDir().mkpath(previous);
    bool moved = true;
    for (char const* name : MODEL_FILES) {
        QString const target = voice + "/" + name;
        // QFile::rename() does not overwrite, so the old file has to leave before the new one can
        // take its name.
        if (QFile::exists(target))
            moved &= QFile::rename(target, previous + "/" + name);
        moved &= QFile::rename(adapted + "/" + name, target);
    }
    if (moved && m_binding.use_voice_models()) {
        // The earlier takes are replaced only once the new models are in use. Failing to keep the
        // new ones does not undo the installation.
        QDir(voice + "/takes").removeRecursively();
        if (make_private_dir(voice + "/takes")) {
            for (Take const& take : m_takes)
                (void)QFile::rename(take.wav, voice + "/takes/" + QFileInfo(take.wav).fileName());
        }
        return true;
    }
    for (char const* name : MODEL_FILES) {
        QFile::remove(voice + "/" + name);
        (void)QFile::rename(previous + "/" + name, voice + "/" + name);
    }
    // A folder left empty, as after a failed first set-up, is removed; one that still holds
    // earlier takes stays.
    if (QDir(voice).isEmpty())
        QDir(voice).removeRecursively();
    return false;
}

void VoiceSetup::end(Stage stage, QString const& text)
{
    // Does not stop anything that is running, so cancel() calls stop_running() first. The real
    // stage appears only in finish(), after the text is spoken.
    m_outcome = stage;
    m_stage = Stage::Speaking;
    m_next = Next::Finish;
    changed();
    m_speech.say(text);
}

void VoiceSetup::finish()
{
    // An adaptation still running writes into the temporary folder; it goes when that is done.
    if (m_worker->pending() == 0)
        m_work.reset();
    // Set before the handlers run, so both see the final stage.
    m_stage = m_outcome;
    changed();
    if (m_finished)
        m_finished(m_stage);
}

} // namespace ambrel::voice
