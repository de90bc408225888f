#pragma once

// Voice replies and received voice attachments: records a spoken reply in the recogniser's
// voice-attachment mode, appends each trimmed recording ("Record.Pcm") to the reply
// ("Voice.Pcm"), plays it back, converts it to "Voice.wav" for sending, and plays the voice
// attachment of the message being read. Recording and playing run on short-lived threads of the
// binding, which report only by posting window messages.

#include "EngineServices.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ambrel::store {
class Message;
}

namespace ambrel::voice {

class RecogniserBinding;

// Where a received voice attachment comes from: the store session's current message and the
// number of its voice attachment, as the header reader found it.
class ReceivedVoice {
public:
    virtual ~ReceivedVoice() = default;
    // Null when no message is open.
    virtual store::Message* current_message() = 0;
    virtual uint32_t voice_attachment_number() = 0;
    // When the current message's file is too big to be parsed on this thread: hands `ready` the
    // data of attachment `number`, read elsewhere, later on this thread, and returns true. False
    // when the attachment is read from current_message() at once.
    virtual bool read_elsewhere(uint32_t number, std::function<void(std::optional<QByteArray>)> ready)
    {
        (void)number;
        (void)ready;
        return false;
    }
};

class VoiceReply final : public VoiceReplyPort {
public:
    // Posts through the binding's queue; the binding must outlive this object.
    explicit VoiceReply(RecogniserBinding& binding);

    // The source must outlive the voice reply; without one nothing received can be played.
    void set_received_source(ReceivedVoice& source) { m_received = &source; }

    // MSG_RECORD: starts one voice-attachment recording; MSG_REPLY_HALTED follows when it ends.
    void record_reply();
    // "Halt Reply": the last recording ended by hand and has no trailing silence to trim. The
    // command posts MSG_REPLY_HALTED itself, so the recording it ends posts nothing more.
    void set_reply_stopped_by_user()
    {
        m_reply_stopped_by_user = true;
        *m_halted = true;
    }
    bool reply_stopped_by_user() const { return m_reply_stopped_by_user; }

    // Appends "Record.Pcm" to "Voice.Pcm" without its first 1024 bytes and, unless the
    // recording was halted by hand, its last 44100 bytes (2 s of trailing silence).
    void assemble_reply();
    // Converts "Voice.Pcm" to "Voice.wav" and plays it; then MSG_DOCMD "afterrecord.html".
    void play_reply() override;
    // Saves attachment `attachment_number` of the current message to "Voice.wav" and plays it;
    // then MSG_DOCMD "MsgPlayQuery.html", or "MsgPlayAttachmentFail.html" at once when nothing
    // could be saved.
    void play_received(uint32_t attachment_number);
    // Converts "Voice.Pcm" to "Voice.wav" (the PCM file is moved into it).
    void convert_reply();

    // The dialog engine's names for the same actions.
    void discard() override;
    void assemble() override { assemble_reply(); }
    void play_received() override;
    QString convert_to_wav() override;

private:
    bool save_received(uint32_t attachment_number);
    // Writes a received attachment's data read elsewhere into "Voice.wav" and plays it.
    void play_received_data(std::optional<QByteArray> const& data);
    void play_file(QString const& page);

    RecogniserBinding& m_binding;
    ReceivedVoice* m_received = nullptr;
    std::atomic<bool> m_reply_stopped_by_user { false };
    // Whether "Voice.wav" holds the reply being built (converted from "Voice.Pcm"), rather than a
    // received attachment saved for playing or a file left from before.
    bool m_wav_is_reply = false;
    // Shared with the running recording thread, which may outlive a halt.
    std::shared_ptr<std::atomic<bool>> m_halted = std::make_shared<std::atomic<bool>>(false);
};

} // namespace ambrel::voice
