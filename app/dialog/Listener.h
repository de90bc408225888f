#pragma once

// Turns a page into a recognition and its result back into a command: the vocabulary, the
// listen times, the echo of a word, and the slots that keep speaking and listening apart.

#include <QString>
#include <optional>

namespace ambrel {

struct EngineContext;

class Listener {
public:
    // Listening windows in seconds for each retry level; 0 ends the table.
    static constexpr int LISTEN_TIMES[] = { 10, 20, 30, 60, 120, 240, 0 };
    // Ticks of the 250 ms timer an echo stays in the navigation bar title.
    static constexpr int TITLE_TICKS = 8;

    explicit Listener(EngineContext& context)
        : m_context(context)
    {
    }

    // MSG_LISTEN: starts a recognition over the page's words, or with listening off arms the
    // page's time-out.
    void start_listening();
    // MSG_WORD: a recognised word, a tapped link target or a word the engine made.
    void on_word(QString word);
    void not_recognized();
    // MSG_TTS_DONE: runs the after-speech action and the deferred command.
    void on_speech_done();

    void set_after_speech(int number, qintptr wparam = 0, qintptr lparam = 0);
    bool after_speech_pending() const;
    // An empty or absent command clears the slot.
    void set_deferred(std::optional<QString> command);
    // With 0 ticks posts the word at once (an empty word is ignored); otherwise holds it until
    // tick() has counted the ticks down.
    void set_pending_word(QString const& word, int ticks);
    // The 250 ms timer: delivers the delayed word and restores the navigation bar title.
    void tick();
    // Stops speech and listening, empties the slots and drops every queued window message.
    void interrupt();
    // The listening switch of the menu and the Listen button.
    void toggle_listening();
    // What saying `word` of a page's list would echo, or nothing when it is not echoed.
    static std::optional<QString> spoken_echo(QString word);

private:
    bool timed_out(QString& word);
    void resolve(QString& word, bool echo) const;
    QString echo_text(QString const& word);

    EngineContext& m_context;
};

} // namespace ambrel
