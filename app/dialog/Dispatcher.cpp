/*
 * Carries out one command word at a time: a built-in word runs its handler, and what no rule takes
 * is looked up among the current page's commands. Many handlers do not open a page themselves but
 * post its name, or another word, to the queue, and it arrives here again as a new command. A
 * reply goes from recording through assembling to sending, saving or cancelling, and
 * reply_recorded in the shared state tells whether the last recording has been joined to it. Those
 * endings meet in end_reply().
 */
#include "Dispatcher.h"

#include "Commands.h"
#include "EngineContext.h"
#include "HelpCommand.h"
#include "Listener.h"
#include "Navigator.h"
#include "Notifier.h"
#include "Scan_p.h"

namespace ambrel {

using D = Dispatcher;

namespace {

// Follows a reply that was to be sent and waits in the Outbox instead.
constexpr char HELD_REPLY_PAGE[] = "afterreplyheld.html";
// Follows a reply the store could not keep (its box has said why).
constexpr char UNSTORED_REPLY_PAGE[] = "afterreplyfailed.html";

} // namespace

// The built-in command words, tried in this order before the page's own commands.
Dispatcher::Rule const Dispatcher::s_rules[] = {
    { "autoadv", Match::Whole, &D::auto_advance },
    { "autonav", Match::Whole, &D::auto_navigate },
    { "listening on", Match::Whole, &D::listening_on },
    { "listening off", Match::Whole, &D::listening_off },
    { "replymsg", Match::Prefix, &D::record_reply },
    { "replyplay", Match::Prefix, &D::play_reply },
    { "addtoreply", Match::Whole, &D::add_to_reply },
    { "replysend", Match::Whole, &D::send_reply },
    { "replysave", Match::Whole, &D::save_reply },
    { "replycancel", Match::Whole, &D::cancel_reply },
    { "readmsg", Match::Prefix, &D::read_message },
    { "refresh", Match::Whole, &D::refresh },
    { "advance", Match::Prefix, &D::advance },
    { "back", Match::Prefix, &D::back },
    { "select", Match::Prefix, &D::select },
    { "playreceived", Match::Prefix, &D::play_received },
    { "readnonaudio", Match::Prefix, &D::read_non_audio },
    { "reply", Match::ReplyFolder, &D::refuse_reply },
    { "help", Match::Whole, &D::help },
    { "exit", Match::Whole, &D::exit },
    { "voicesetup", Match::Whole, &D::voice_setup },
    { "forgetvoice", Match::Whole, &D::forget_voice },
};

// The first matching rule ends the search, so table order matters: "replymsg" stands before the
// general "reply" rule and keeps its own handler even where replies are refused. Lower-casing
// covers page names too, so "MsgPlayQuery.html" is looked up as "msgplayquery.html".
void Dispatcher::dispatch(QString word)
{
    m_context.log("DOCMD", word);
    word = word.toLower();
    if (word.startsWith('*') || word.startsWith('#'))
        word.remove(0, 1);
    for (auto const& rule : s_rules) {
        if (applies(rule, word)) {
            (this->*rule.handler)(word);
            return;
        }
    }
    resolve(word);
}

bool Dispatcher::applies(Rule const& rule, QString const& word)
{
    switch (rule.match) {
    case Match::Whole:
        // A whole match lets through a page whose name begins with a command word: "autonav" runs
        // auto_navigate(), while the "autonav.html" it may post reaches resolve() and is opened.
        // As a prefix rule it would post itself again without end.
        return word == QLatin1String(rule.word);
    case Match::Prefix:
        return word.startsWith(QLatin1String(rule.word));
    case Match::ReplyFolder: {
        if (!word.startsWith(QLatin1String(rule.word)))
            return false;
        // Only a folder without replies takes the word here; elsewhere "reply" goes on to the
        // page's own commands.
        return !m_context.services.store.replies_allowed();
    }
    }
    return false;
}

void Dispatcher::resolve(QString const& word)
{
    QString target;
    (void)m_context.commands().lookup(word, target);
    // The search starts at index 1, so "htm" at the very front does not count; in "header.html" it
    // is found at 7. Another target is posted as a new command, so a page's word can stand for a
    // built-in one. A target equal to its word is not posted, since it would come back here
    // endlessly.
    if (target.indexOf("htm", 1) > 0)
        m_navigator.open_page(target);
    else if (!target.isEmpty() && target.compare(word, Qt::CaseInsensitive) != 0)
        m_context.post_command(target);
    else if (word == "general help")
        m_context.post_command("genhelp.html");
    else if (word.startsWith("popnode") || word.startsWith("cancel"))
        m_navigator.pop_to(word);
    else
        notify(word, "Missing Link");
}

void D::auto_advance(QString const&)
{
    EngineState const& state = m_context.state;
    if (state.reading_sequence && m_context.automatic_navigation()) {
        m_navigator.step_forward(1);
        return;
    }
    m_context.services.menus.use_normal_layout();
    m_context.services.menus.enable_halt_reply(false);
    // move_selection() returns true when the last message was already selected, so header.html
    // follows only a real move and the end of the list leads to navinbox.html. In a reading
    // sequence without automatic navigation the selection is not moved at all.
    QString destination = "navinbox.html";
    if (!state.reading_sequence && m_context.automatic_navigation()
        && !m_context.services.messages.move_selection(1))
        destination = "header.html";
    m_context.post_command(destination);
}

void D::auto_navigate(QString const&)
{
    bool const some = m_context.services.messages.count() > 0;
    m_context.post_command(m_context.automatic_navigation() && some ? "autonav.html" : "navinbox.html");
}

void D::listening_on(QString const&) { m_context.post_command("listenon.html"); }
void D::listening_off(QString const&) { m_context.post_command("listenoff.html"); }

void D::record_reply(QString const&)
{
    m_context.state.reply_recorded = false;
    m_context.services.voice.discard();
    m_context.queue.post(MSG_RECORD);
}

void D::play_reply(QString const&)
{
    // While the flag is set, a second play, or a later send or save, does not add the same
    // recording again.
    if (!m_context.state.reply_recorded) {
        m_context.services.voice.assemble();
        m_context.state.reply_recorded = true;
    }
    m_context.services.voice.play_reply();
}

void D::add_to_reply(QString const&)
{
    m_context.services.voice.assemble();
    m_context.queue.post(MSG_RECORD);
}

void D::send_reply(QString const&) { finish_reply("afterreplysend.html", true, true); }
void D::save_reply(QString const&) { finish_reply("afterreplysave.html", false, true); }
void D::cancel_reply(QString const&) { finish_reply("afterreplycancel.html", false, false); }

void Dispatcher::finish_reply(char const* page, bool send, bool hand_over)
{
    EngineServices const& services = m_context.services;
    if (!hand_over) {
        end_reply(page);
        return;
    }
    services.views.clear_display();
    if (!m_context.state.reply_recorded)
        services.voice.assemble();
    QString const wav = services.voice.convert_to_wav();
    // The page follows what the store says, which comes once a sending command has ended.
    bool const to_all = m_context.state.reply_to_all != 0;
    // The answer may come after this method has returned. The closure therefore holds `page` as a
    // pointer to a string literal, which stays valid, and reaches the services through `this`.
    services.sender.send_voice_reply(to_all, wav, send, [this, page](ReplyOutcome const& outcome) {
        switch (outcome.fate) {
        case ReplyOutcome::Fate::Done:
            end_reply(page);
            return;
        case ReplyOutcome::Fate::Held:
            m_context.services.speech.say("Your reply could not be sent. " + outcome.reason + "\n");
            end_reply(HELD_REPLY_PAGE);
            return;
        case ReplyOutcome::Fate::NotStored:
            end_reply(UNSTORED_REPLY_PAGE);
            return;
        }
    });
}

// The page is only posted here and opens later; by then the reply is marked as over and the menus
// are active again.
void Dispatcher::end_reply(char const* page)
{
    EngineServices const& services = m_context.services;
    m_context.post_command(page);
    m_context.state.reply_in_progress = false;
    services.menus.set_menus_active(true);
    services.menus.enable_halt_reply(false);
}

void D::read_message(QString const&)
{
    EngineServices const& services = m_context.services;
    m_context.state.reply_in_progress = false;
    if (services.messages.count() == 0) {
        services.speech.say("You have no messages");
        m_context.post_command("navinbox.html");
        return;
    }
    services.menus.enable_halt_reply(false);
    // Text left over selects duringread.html without asking about attachments; at the end of the
    // body a voice attachment selects MsgPlayQuery.html, otherwise afterread.html. reading_to_end
    // lets on_speech_done() report the body as finished before that page opens.
    services.reader.start_reading([this](bool remains) {
        m_context.state.reading_to_end = !remains;
        // The follow-up page opens when the queued text has been spoken.
        QString follow_up = "afterread.html";
        if (remains)
            follow_up = "duringread.html";
        else if (m_context.services.mailbox.has_voice_attachment())
            follow_up = "MsgPlayQuery.html";
        m_listener.set_deferred(follow_up);
    });
}

void D::refresh(QString const&) { m_navigator.refresh_top(); }

void D::advance(QString const& word)
{
    m_navigator.step_forward(scan_int(QStringView(word).mid(7)).value_or(1));
}

void D::back(QString const& word) { m_navigator.step_back(scan_int(QStringView(word).mid(4)).value_or(1)); }

void D::select(QString const& word)
{
    // Without a number the first message is selected.
    int const number = scan_int(QStringView(word).mid(6)).value_or(1);
    // The spoken number counts from one and the list from zero: "select 3" selects index 2.
    m_context.services.messages.select(number - 1);
    m_context.post_command("header.html");
}

void D::play_received(QString const&) { m_context.services.voice.play_received(); }
void D::read_non_audio(QString const&) { m_context.post_command("msgplaynonaudio.html"); }

void D::refuse_reply(QString const&)
{
    m_context.services.speech.say("Reply is not appropriate for messages in this folder.");
    // Listening waits for the refusal to be spoken; on_speech_done() then posts MSG_LISTEN.
    m_listener.set_after_speech(MSG_LISTEN);
}
void D::voice_setup(QString const&)
{
    m_context.services.window.run_menu_command(cmd::RECOGNITION_SETUP);
}
void D::forget_voice(QString const&)
{
    m_context.services.window.run_menu_command(cmd::FORGET_VOICE);
}

void D::help(QString const&) { m_help.help(); }
void D::exit(QString const&) { m_context.services.window.close_main_window(); }

} // namespace ambrel
