#pragma once

// The application's one mouth. Every spoken text goes through speak(), which puts the chosen
// voice's commands in front of it and hands it to the engine; the engine plays it in the
// background and, when the audio stops, MSG_TTS_DONE is posted to the main window. Also keeps
// the diagnostic log "AmbrelMailLog.txt". Runs on the user-interface thread.

#include "AudioDevice.h"
#include "VoiceTable.h"
#include "WindowMessages.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ambrel {

class EspeakEngine;
class OptionsRecord;

// Told of what speech output does that other parts follow. The defaults do nothing.
class SpeechListener {
public:
    virtual ~SpeechListener() = default;
    // All speech was discarded; runs before the stop is reported, so that the dialog engine can
    // clear its deferred command and after-speech action first.
    virtual void speech_stopped() { }
    // Diagnostic logging was switched (the recogniser's detailed logging follows it).
    virtual void logging_switched(bool /*on*/) { }
};

class SpeechOutput {
public:
    // Voice settings are read from `options` at every call. `device` replaces the one the user
    // chose (make_speech_audio_device) when given.
    SpeechOutput(OptionsRecord const& options, MessageQueue messages,
        std::unique_ptr<AudioDevice> device = nullptr);
    ~SpeechOutput();
    SpeechOutput(SpeechOutput const&) = delete;
    SpeechOutput& operator=(SpeechOutput const&) = delete;

    // Starts the engine on the audio device. On failure shows the start-up error box (caption
    // the product's name; none for an invalid parameter), shuts down and returns false.
    bool start();
    void shutdown();
    bool running() const;

    // Logs "Say" (when logging is on), then speaks `text` in `style` unless it is empty or the
    // engine is not running. Returns at once.
    void speak(QString const& text, SpeechStyle style);
    // Synthesises ahead the short texts that may be said next in `style` (a page's echoes), so
    // that speaking one of them starts at once with the same audio; drops what was prepared for
    // texts not in the list. Voice settings are those of the moment: a text spoken after they
    // change is synthesised afresh.
    void prepare(QStringList const& texts, SpeechStyle style);
    // True when speak(text, style) would start from prepared audio.
    bool is_prepared(QString const& text, SpeechStyle style) const;
    // The text handed to the engine for `text` in `style`; empty for an unknown style.
    QString engine_text(QString const& text, SpeechStyle style) const;

    // Discards all speech, then tells the listener (which clears the dialog engine's deferred
    // command and after-speech action), so that nothing fires when the stop is reported.
    void stop();
    // Empties the queue and leaves the engine running and not paused.
    void flush();
    bool is_speaking() const;
    void pause();
    void resume();
    // Pauses or resumes what is being spoken; does nothing when nothing is.
    void toggle_pause();
    bool paused() const { return m_paused; }
    void set_paused(bool paused) { m_paused = paused; }

    // The listener must outlive the speech output.
    void set_listener(SpeechListener& listener) { m_listener = &listener; }

    // The diagnostic log: full_path("AmbrelMailLog.txt"), UTF-8, one "label - text" line per event,
    // each after the local time it was written at ("2026-05-04 13:02:01.250 Say - Hello").
    static QString log_path();
    // Empties the log; run at window creation whether or not logging is on.
    void reset_log();
    // Appends one line; dropped when the file cannot be opened. Callers test logging_enabled().
    void log(QString const& label, QString const& text);
    bool logging_enabled() const { return m_logging_enabled; }
    void toggle_logging();

private:
    OptionsRecord const& m_options;
    MessageQueue m_messages;
    std::unique_ptr<AudioDevice> m_device;
    std::unique_ptr<EspeakEngine> m_engine;
    bool m_paused = false;
    bool m_logging_enabled = false;
    SpeechListener* m_listener = nullptr;
};

} // namespace ambrel
