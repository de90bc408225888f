/*
 * Conducts the listening half of the conversation. start_listening() gives the recogniser the
 * page's words, and the result comes back to on_word(), which settles the command, speaks an echo
 * and leaves the command deferred until on_speech_done() posts it to the dispatcher. Failed
 * attempts go through timed_out() and not_recognized(), which retry, take a default or switch
 * listening off. The shared state has one slot each for the deferred command, the after-speech
 * message and the pending word, so a new value replaces the old; interrupt() empties all three.
 */
#include "Listener.h"

#include "EngineContext.h"
#include "Product.h"

namespace ambrel {

namespace {

char const* const TITLE = PRODUCT_NAME;
char const* const FORWARDS = "Navigating forwards";
char const* const BACKWARDS = "Navigating backwards";

// Used both for the echo itself and for the texts prepared ahead, so that a prepared text matches
// what is said later.
QString plain_echo(QString const& word)
{
    if (word.startsWith("playreceived"))
        return "playback";
    if (word.startsWith("readnonaudio"))
        return " ";
    return word;
}

} // namespace

void Listener::start_listening()
{
    EngineState& state = m_context.state;
    int const limit = state.listen_time != 0 ? state.listen_time : LISTEN_TIMES[state.retry_level];
    if (!state.listening_on) {
        // The page's time-out still runs without speech input.
        if (state.listen_time != 0)
            set_pending_word("timed out", state.listen_time * 4);
        return;
    }
    m_context.log("listen", QString::number(limit));
    QString list = m_context.commands().list_comma().toLower();
    // These three can be said on every page. The comma in the test keeps "general help" from
    // passing for "help": ",read,general help" still gets ",help" added, and then ",listening
    // off".
    if (!list.contains(",help") && !list.startsWith("help"))
        list += ",help";
    if (!list.contains("listening off"))
        list += ",listening off";
    if (!list.contains("general help"))
        list += ",general help";
    m_context.log("CmdList", list);
    if (!m_context.services.views.inbox_view_showing())
        m_context.services.menus.enable_play_pause(false);
    m_context.services.recognizer.start_listening(list, limit);
    // The echo of the word to come is made while the user speaks, so it starts at once.
    QStringList echoes;
    for (QString const& word : list.split(',')) {
        if (auto echo = spoken_echo(word); echo && !echoes.contains(*echo))
            echoes << *echo;
    }
    m_context.services.speech.prepare(echoes);
}

void Listener::on_word(QString word)
{
    EngineState& state = m_context.state;
    word = word.toLower();
    m_context.log("CMD", word);
    bool echo = !word.startsWith('*') && !word.startsWith("listening");
    if (word.startsWith("oov") || word.startsWith("timed out")) {
        if (!timed_out(word))
            return;
        echo = false;
    } else {
        state.retry_level = 0;
    }
    resolve(word, echo);
    if (word.contains(".htm"))
        echo = false;
    if (word != "help")
        state.help_level = 0;
    if (!echo || word.isEmpty()) {
        m_context.post_command(word);
        return;
    }
    // Echo the word before acting on it, so the user hears what was understood.
    QString const text = echo_text(word);
    if (word.startsWith("cancel") || word.startsWith("stop") || text == FORWARDS || text == BACKWARDS) {
        state.dialogue_active = true;
        m_context.services.menus.set_menus_active(true);
    }
    m_context.services.speech.say(text);
    m_context.services.menus.set_title(text);
    state.title_ticks = TITLE_TICKS;
    // The command waits for its echo: the end of speech brings on_speech_done(), which posts it as
    // MSG_DOCMD. Posting it here would let it act before the user has heard the word.
    set_deferred(word);
}

// A time-out or unrecognised speech. Returns false when the word is dropped; otherwise `word`
// is the default command that replaces it.
bool Listener::timed_out(QString& word)
{
    EngineState& state = m_context.state;
    if (!state.current_page.startsWith("autonav.")) {
        if (!state.page_prompt.startsWith('#')) {
            not_recognized();
            return false;
        }
        // A prompt starting with "#" is the page's default command, so "#next" turns the time-out
        // into "next". The mark is removed from the state as well, so another time-out before the
        // next parse counts as not recognised.
        state.page_prompt.remove(0, 1);
        word = state.page_prompt;
        return true;
    }
    if (word.startsWith("oov")) {
        not_recognized();
        return false;
    }
    state.retry_level = 0;
    word = "navinbox.html";
    if (m_context.automatic_navigation() && !m_context.services.messages.move_selection(1))
        word = "header.html";
    return true;
}

// A tapped link arrives as its target; the page's command word for it is what is echoed.
void Listener::resolve(QString& word, bool echo) const
{
    CommandTable const& commands = m_context.commands();
    QString target;
    // lookup() finds a page name as itself, which would end the search too early, so a page name
    // that may be echoed goes straight to the reverse lookup. If "read" leads to "inbox1.html",
    // tapping that link gives "read", which is echoed and later leads back to the page. Without an
    // entry the page name stays and is not echoed.
    if (!(echo && word.contains(".htm")) && commands.lookup(word, target))
        return;
    QString command;
    if (commands.reverse_lookup(word, command))
        word = command;
}

QString Listener::echo_text(QString const& word)
{
    EngineState& state = m_context.state;
    if (state.link_navigation) {
        state.link_navigation = false;
        if (word.contains("advance"))
            return FORWARDS;
        if (word.startsWith("back"))
            return BACKWARDS;
        return word;
    }
    return plain_echo(word);
}

std::optional<QString> Listener::spoken_echo(QString word)
{
    // The recogniser drops the spaces in front of a listed word.
    while (word.startsWith(' '))
        word.remove(0, 1);
    // These are the words on_word() acts on without an echo, so nothing is prepared for them; the
    // two tests must stay in step. The empty piece before the list's leading comma is dropped here
    // too.
    if (word.isEmpty() || word.startsWith('*') || word.startsWith("listening") || word.startsWith("oov")
        || word.startsWith("timed out") || word.contains(".htm"))
        return std::nullopt;
    return plain_echo(word);
}

void Listener::not_recognized()
{
    EngineState& state = m_context.state;
    SpeechPort& speech = m_context.services.speech;
    speech.say("phrase not recognized");
    if (!state.listening_on) {
        state.retry_level = 0;
        return;
    }
    // A zero in LISTEN_TIMES ends the retries. With two non-zero times, the first failure moves to
    // level 1 and listens again; the second reaches the zero at level 2, says "listening off" and
    // switches it off. The level returns to 0 then, so it never rests on the zero entry.
    if (LISTEN_TIMES[state.retry_level] != 0) {
        ++state.retry_level;
        if (LISTEN_TIMES[state.retry_level] == 0)
            speech.say("listening off");
    }
    if (LISTEN_TIMES[state.retry_level] == 0) {
        state.listening_on = 0;
        state.retry_level = 0;
        m_context.services.menus.enable_reply_item(false);
        return;
    }
    if (!state.page_prompt.isEmpty()) {
        speech.say(state.page_prompt);
        set_after_speech(MSG_LISTEN);
    } else {
        m_context.queue.post(MSG_LISTEN);
    }
}

void Listener::on_speech_done()
{
    EngineState& state = m_context.state;
    m_context.log("TTS", "END");
    if (state.after_speech.number != 0) {
        // Copied and cleared before posting, so each action runs for one end of speech only.
        AfterSpeech const action = state.after_speech;
        state.after_speech = {};
        m_context.queue.post(action.number, action.wparam, action.lparam);
    }
    // read_message() sets the flag along with its follow-up page, and both must stand for the body
    // to count as spoken to its end. The reader is told before that page is posted.
    if (state.reading_to_end && state.deferred_command) {
        state.reading_to_end = false;
        m_context.services.reader.reading_finished();
    }
    if (state.deferred_command) {
        QString command = std::move(*state.deferred_command);
        state.deferred_command.reset();
        m_context.post_command(command);
    }
}

void Listener::set_after_speech(int number, qintptr wparam, qintptr lparam)
{
    m_context.state.after_speech = { number, wparam, lparam };
}

bool Listener::after_speech_pending() const
{
    return m_context.state.after_speech.number != 0 || m_context.state.deferred_command.has_value();
}

void Listener::set_deferred(std::optional<QString> command)
{
    if (command && command->isEmpty())
        command.reset();
    m_context.state.deferred_command = std::move(command);
}

void Listener::set_pending_word(QString const& word, int ticks)
{
    EngineState& state = m_context.state;
    state.pending_word.reset();
    state.pending_ticks = 0;
    if (ticks <= 0) {
        if (!word.isEmpty())
            m_context.queue.post_text(MSG_WORD, word);
        return;
    }
    state.pending_word = word;
    state.pending_ticks = ticks;
}

void Listener::tick()
{
    EngineState& state = m_context.state;
    // The counter is lowered only while positive, so it rests at 0 and the word is posted once.
    if (state.pending_ticks > 0 && --state.pending_ticks == 0) {
        QString word = state.pending_word.value_or(QString());
        state.pending_word.reset();
        if (!word.isEmpty())
            m_context.queue.post_text(MSG_WORD, word);
    }
    if (state.title_ticks > 0 && --state.title_ticks == 0)
        m_context.services.menus.set_title(TITLE);
}

void Listener::interrupt()
{
    EngineState& state = m_context.state;
    m_context.services.speech.stop();
    m_context.services.speech.flush();
    m_context.services.recognizer.abort_listening();
    state.pending_word.reset();
    state.pending_ticks = 0;
    state.deferred_command.reset();
    state.reading_to_end = false;
    state.after_speech = {};
    m_context.queue.remove_range(MSG_INIT, MSG_TRAY);
    // During a hold DialogEngine keeps the interrupt itself as a plain call. When its turn comes
    // it drops the messages kept behind it, while the shell's kept calls still run.
    m_context.hold.forget_messages();
    state.dialogue_active = false;
}

void Listener::toggle_listening()
{
    EngineState const& state = m_context.state;
    if (state.listening_on && !state.current_page.contains("listenoff")) {
        // The interrupt comes first because it clears queued messages; the command is posted into
        // the emptied queue.
        interrupt();
        m_context.post_command("listening off");
    } else if (!state.listening_on) {
        interrupt();
        m_context.post_command("listening on");
    }
}

} // namespace ambrel
