#include "PageDirectives.h"

#include "EngineState.h"
#include "PageText.h"
#include "Scan_p.h"
#include "WindowMessages.h"

namespace ambrel {

using D = PageDirectives;

// Every tag with an action. Names compare ignoring case, except the two that match as a
// case-sensitive prefix.
PageDirectives::Directive const PageDirectives::s_table[] = {
    { QLatin1String("body"), Match::IgnoringCase, false, &D::body },
    { QLatin1String("/body"), Match::IgnoringCase, false, &D::end_body },
    { QLatin1String("!notalk"), Match::IgnoringCase, false, &D::no_talk },
    { QLatin1String("!talk"), Match::IgnoringCase, false, &D::talk },
    { QLatin1String("!nodisplay"), Match::IgnoringCase, false, &D::no_display },
    { QLatin1String("!display"), Match::IgnoringCase, false, &D::display },
    { QLatin1String("/a"), Match::IgnoringCase, false, &D::end_anchor },
    { QLatin1String("!prompt"), Match::IgnoringCase, true, &D::prompt },
    { QLatin1String("!setopt"), Match::ExactPrefix, true, &D::set_option },
    { QLatin1String("!listentime"), Match::IgnoringCase, true, &D::listen_time },
    { QLatin1String("!command"), Match::IgnoringCase, true, &D::command },
    { QLatin1String("!defer"), Match::IgnoringCase, true, &D::defer },
    { QLatin1String("!say_status"), Match::ExactPrefix, false, &D::say_status },
    { QLatin1String("!say_body"), Match::IgnoringCase, false, &D::say_body },
    { QLatin1String("!say_header"), Match::IgnoringCase, false, &D::say_header },
    { QLatin1String("!hdrreadall"), Match::IgnoringCase, false, &D::header_read_all },
    { QLatin1String("!say_connect"), Match::IgnoringCase, false, &D::say_connect },
    { QLatin1String("!open_inbox"), Match::IgnoringCase, false, &D::open_inbox },
    { QLatin1String("!upd_inbox"), Match::IgnoringCase, false, &D::update_inbox },
    { QLatin1String("!showmsg"), Match::IgnoringCase, false, &D::show_message },
    { QLatin1String("!markasread"), Match::IgnoringCase, false, &D::mark_as_read },
    { QLatin1String("!delete_msg"), Match::IgnoringCase, false, &D::delete_message },
    { QLatin1String("!new_mail"), Match::IgnoringCase, false, &D::new_mail },
    { QLatin1String("!refresh_messages"), Match::IgnoringCase, false, &D::refresh_messages },
    { QLatin1String("!rpcommandbar"), Match::IgnoringCase, false, &D::reply_command_bar },
    { QLatin1String("!nocontextmenu"), Match::IgnoringCase, false, &D::no_context_menu },
    { QLatin1String("!tap_and_hold_in_help"), Match::IgnoringCase, false, &D::tap_and_hold_in_help },
    { QLatin1String("!replystart"), Match::IgnoringCase, false, &D::reply_start },
    { QLatin1String("!replyoff"), Match::IgnoringCase, false, &D::reply_off },
    { QLatin1String("!haltreply"), Match::IgnoringCase, false, &D::halt_reply },
    { QLatin1String("!ReadAfterDelete"), Match::IgnoringCase, false, &D::read_after_delete },
    { QLatin1String("!navcomplete"), Match::IgnoringCase, false, &D::navigation_complete },
    { QLatin1String("!pushnode"), Match::IgnoringCase, false, &D::push_node },
};

PageDirectives::PageDirectives(
    EngineState& state, EngineServices const& services, MessageQueue const& queue, PageText& text)
    : m_state(state)
    , m_services(services)
    , m_queue(queue)
    , m_text(text)
{
}

// Returns the first entry that matches, or null for a tag without an action. An ignoring-case
// entry needs the full name, so "BODY" finds "body"; a prefix entry needs the exact case but
// accepts a longer name, so "!setopt2" finds "!setopt" while "!SETOPT" finds nothing.
PageDirectives::Directive const* PageDirectives::find(QLatin1String name) const
{
    for (auto const& directive : s_table) {
        bool const matches = directive.match == Match::IgnoringCase
            ? name.size() == directive.name.size() && name.compare(directive.name, Qt::CaseInsensitive) == 0
            : name.startsWith(directive.name);
        if (matches)
            return &directive;
    }
    return nullptr;
}

// Reports only names that begin with "!", so "body", "/body" and "/a" do not reach the observer.
// With no observer set, nothing happens.
void PageDirectives::observe(QLatin1String name, QString const& value)
{
    if (m_observer && name.startsWith('!'))
        m_observer->directive(QString(name), value);
}

// Text arriving while NO_TALK is set is dropped, not kept for a later "!talk".
void PageDirectives::speak(QString const& text)
{
    if (!m_text.has(NO_TALK))
        m_text.spoken += text;
}

void D::body(QString const&) { m_text.set(IN_BODY, true); }
void D::end_body(QString const&) { m_text.set(IN_BODY, false); }
void D::no_talk(QString const&) { m_text.set(NO_TALK, true); }
void D::talk(QString const&) { m_text.set(NO_TALK, false); }
void D::no_display(QString const&) { m_text.set(NO_DISPLAY, true); }
void D::display(QString const&) { m_text.set(NO_DISPLAY, false); }

// An anchor that already has a link word keeps it; otherwise the text gathered on the line serves
// as the word.
void D::end_anchor(QString const&)
{
    if (m_text.link_word.isEmpty())
        m_text.link_word = m_text.line_text();
}

void D::prompt(QString const& value) { m_state.page_prompt = value; }

// The value has the form "option,setting": "4,1" scans 4, finds the comma at position 1 and scans
// 1, which turns auto_navigation_allowed on. A missing number or comma leaves everything as it
// was, and an option outside 0 to 5 is ignored.
void D::set_option(QString const& value)
{
    qsizetype position = 0;
    auto const option = scan_int(value, position);
    if (!option || position >= value.size() || value[position] != ',')
        return;
    ++position;
    auto const setting = scan_int(value, position);
    if (!setting)
        return;
    int const v = *setting;
    switch (*option) {
    case 0:
        m_state.listening_on = v;
        // The reply item follows the listening switch, so both change together.
        m_services.menus.enable_reply_item(v != 0);
        break;
    case 1:
        m_services.options.set_header_option(v);
        break;
    case 2:
        m_services.options.set_navigation_option(v);
        break;
    case 3:
        m_services.options.set_playback_option(v);
        break;
    case 4:
        m_state.auto_navigation_allowed = v;
        break;
    case 5:
        m_state.reply_to_all = v;
        break;
    default:
        break;
    }
}

// A value that does not scan keeps the previous listen time.
void D::listen_time(QString const& value)
{
    if (auto const seconds = scan_int(value))
        m_state.listen_time = *seconds;
}

// Queues the value as a command of its own, whereas "!defer" stores it for the end of speech.
void D::command(QString const& value)
{
    if (!value.isEmpty())
        m_queue.post_text(MSG_DOCMD, value);
}

// Holds a single command: a later "!defer" or "!ReadAfterDelete" replaces it.
void D::defer(QString const& value)
{
    if (!value.isEmpty())
        m_state.deferred_command = value;
}

void D::say_status(QString const&)
{
    if (!m_text.has(NO_TALK))
        m_text.spoken += m_services.mailbox.status_text();
}

// Both tests run before body_text(), so the body is not fetched when muted or when the list is
// empty.
void D::say_body(QString const&)
{
    if (!m_text.has(NO_TALK) && m_services.messages.count() > 0)
        m_text.spoken += m_services.mailbox.body_text();
}

void D::say_header(QString const&)
{
    // The header is read once the mail can give it without holding the window; the page's
    // other directives go on meanwhile.
    if (!m_text.has(NO_TALK) && !m_services.mailbox.header_ready()) {
        m_text.pending_headers.push_back({ m_text.spoken.size(), m_text.full_header_requested });
        m_text.full_header_requested = false;
        return;
    }
    m_text.spoken += m_services.mailbox.header_text(m_text.has(NO_TALK), m_text.full_header_requested);
}

// Has to stand before "!say_header" in the page, which passes the flag on at the moment it runs.
void D::header_read_all(QString const&) { m_text.full_header_requested = true; }

void D::say_connect(QString const&)
{
    if (!m_text.has(NO_TALK) && m_services.store.can_probe()) {
        m_text.asks_connection = true;
        speak(m_text.connected.value_or(false) ? "You are connected.\n"
                                               : "You are not connected to the internet.\n");
    }
    m_state.connection_announced = true;
}

void D::open_inbox(QString const&)
{
    m_services.menus.set_menus_active(true);
    m_services.menus.enable_halt_reply(false);
    m_services.menus.enable_play_pause(true);
    m_services.messages.open_inbox();
    m_services.menus.use_normal_layout();
}

void D::update_inbox(QString const&) { m_services.views.show_inbox_list(); }
void D::show_message(QString const&) { m_services.views.show_message(); }
void D::mark_as_read(QString const&) { m_services.messages.mark_selected_read(); }
void D::delete_message(QString const&) { m_services.messages.delete_selected(); }
void D::new_mail(QString const&) { m_services.messages.new_mail(); }
void D::refresh_messages(QString const&) { m_services.messages.refresh_in_place(); }

void D::reply_command_bar(QString const&)
{
    m_services.views.hide_done_button();
    m_services.menus.use_normal_layout();
    m_services.menus.enable_halt_reply(false);
}

void D::no_context_menu(QString const&) { m_services.viewer.set_tap_and_hold(false); }

void D::tap_and_hold_in_help(QString const&)
{
    // Navigator::pop_to() clears this flag again.
    m_text.help_context_menu = true;
    m_services.viewer.set_tap_and_hold(true);
}

// While a reply runs, halting it is enabled and the menus are off; "!replyoff" sets the reverse.
void D::reply_start(QString const&)
{
    m_state.reply_in_progress = true;
    m_services.menus.set_menus_active(false);
    m_services.menus.enable_halt_reply(true);
}

void D::reply_off(QString const&)
{
    m_state.reply_in_progress = false;
    m_services.menus.set_menus_active(true);
    m_services.menus.enable_halt_reply(false);
}

void D::halt_reply(QString const&)
{
    // Aborted before the message is posted, so recognition has been told to stop by the time
    // MSG_REPLY_HALTED is handled.
    m_services.recognizer.abort_listening();
    m_queue.post(MSG_REPLY_HALTED);
}

// Picks where to go once speech ends. Within a reading sequence the direction stored by
// Navigator::step() decides, so reading forwards continues with readadvance.html; outside one the
// conversation returns to header.html.
void D::read_after_delete(QString const&)
{
    if (!m_state.reading_sequence)
        m_state.deferred_command = QString("header.html");
    else
        m_state.deferred_command = QString(m_state.reading_forwards ? "readadvance.html" : "readback.html");
}

// Lifts the guard that Navigator::step() sets and MenuCommands::step() tests; until this tag runs,
// later menu steps stay ignored.
void D::navigation_complete(QString const&) { m_state.navigation_in_progress = false; }

void D::push_node(QString const&) { m_state.node_stack.push(m_state.previous_page); }

} // namespace ambrel
