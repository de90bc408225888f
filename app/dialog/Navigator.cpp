#include "Navigator.h"

#include "EngineContext.h"
#include "Listener.h"
#include "Notifier.h"
#include "NullServices.h"
#include "Paths.h"
#include "Scan_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ambrel {

namespace {

// Reads a page as the real parse would, against services and a state of its own that have no
// effect, to learn before the real parse whether it will speak of the connection.
class ProbeScan final : public NullServices {
public:
    bool asks_connection(QString const& path)
    {
        (void)m_parser.parse(path);
        return m_parser.text().asks_connection;
    }

private:
    EngineServices m_services = services();
    EngineState m_state { *this };
    MessageQueue m_queue;
    PageParser m_parser { m_state, m_services, m_queue };
};

} // namespace

QString Navigator::page_path(QString const& name)
{
    if (!is_plain_name(name))
        return {};
    QString const path = full_path(name);
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;
    // Pages are named in mixed case ("MsgPlayQuery.html") but words arrive lower-cased.
    for (QString const& folder : pages_dirs()) {
        // The name filter is a wildcard match, so the whole name is compared again before a file
        // is accepted.
        for (QString const& file : QDir(folder).entryList({ name }, QDir::Files)) {
            if (file.compare(name, Qt::CaseInsensitive) == 0)
                return folder + "/" + file;
        }
    }
    // No file matches in any case; the path of the missing file is returned, so that opening it
    // fails and send_to_viewer() reports it.
    return path;
}

void Navigator::open_page(QString target)
{
    EngineState& state = m_context.state;
    if (target.startsWith("file://", Qt::CaseInsensitive))
        target.remove(0, 7);
    if (target != state.current_page) {
        state.previous_page = state.current_page;
        state.current_page = target;
    }
    QString const path = page_path(target);
    // The probe may take seconds: the page is read when its answer comes back.
    if (m_context.services.store.can_probe() && ProbeScan().asks_connection(path)) {
        m_context.hold.begin();
        m_context.services.store.probe([this, alive = std::weak_ptr(m_alive), target, path](bool connected) {
            if (alive.expired())
                return;
            // A page still waiting for its header ends the hold itself.
            if (open_parsed(target, path, connected))
                m_context.hold.end();
        });
        return;
    }
    (void)open_parsed(target, path, std::nullopt);
}

bool Navigator::open_parsed(QString const& target, QString const& path, std::optional<bool> connected)
{
    PageResult page = m_context.parser.parse(path, connected);
    m_context.state.current_page = target;
    if (page.pending_headers.empty()) {
        finish_page(target, page);
        return true;
    }
    // The page is spoken once its header is in, as if the engine had waited for it.
    if (!m_context.hold.holding())
        m_context.hold.begin();
    m_context.services.mailbox.when_header_ready(
        [this, alive = std::weak_ptr(m_alive), target, page]() mutable {
            if (alive.expired())
                return;
            MailboxPort& mailbox = m_context.services.mailbox;
            for (auto it = page.pending_headers.rbegin(); it != page.pending_headers.rend(); ++it) {
                bool full = it->full;
                page.spoken.insert(it->position, mailbox.header_text(false, full));
            }
            finish_page(target, page);
            m_context.hold.end();
        });
    return false;
}

void Navigator::finish_page(QString const& target, PageResult const& page)
{
    speak_or_listen(page.spoken);
    if (page.display)
        show_page(target);
    // With listening off nothing will be heard: the menus and the Listen button stay usable.
    if (!m_context.state.listening_on)
        m_context.services.menus.set_menus_active(true);
}

void Navigator::speak_or_listen(QString const& spoken)
{
    EngineState& state = m_context.state;
    bool const has_commands = m_context.commands().count() > 0;
    if (!spoken.isEmpty()) {
        if (state.page_prompt.isEmpty())
            state.page_prompt = spoken;
        m_context.services.speech.say(spoken);
        // An action already set for the end of speech takes precedence over listening.
        if (!m_listener.after_speech_pending() && has_commands)
            m_listener.set_after_speech(MSG_LISTEN);
    } else if (m_listener.after_speech_pending()) {
        // Nothing to say: run what waits for the end of speech now.
        m_context.queue.post(MSG_TTS_DONE);
    } else if (has_commands) {
        m_context.queue.post(MSG_LISTEN);
    } else if (state.listen_time != 0 && state.page_prompt.startsWith('#')) {
        // A prompt "#next" with a listen time of 10 becomes the word "next", delivered after 10 *
        // 4 = 40 ticks of 250 ms, which is 10 seconds.
        state.page_prompt.remove(0, 1);
        m_listener.set_pending_word(state.page_prompt, state.listen_time * 4);
    }
}

void Navigator::show_page(QString const& name)
{
    EngineServices const& services = m_context.services;
    services.menus.destroy_context_menu();
    services.views.leave_views();
    services.menus.grey_close_inbox();
    services.menus.set_menus_active(false);
    m_context.state.dialogue_active = true;
    services.reader.stop_reading_countdown();
    QString const path = page_path(name);
    // The first page with a usable path is loaded by navigation; later ones replace the viewer's
    // text through send_to_viewer().
    if (!m_context.state.viewer_ready && !path.isEmpty()) {
        services.viewer.navigate("file://" + path);
        m_context.state.viewer_ready = true;
        return;
    }
    send_to_viewer(name, path);
}

void Navigator::send_to_viewer(QString const& name, QString const& path)
{
    QFile file(path);
    // Checked before clear(), so a page that cannot be opened leaves the earlier content in the
    // viewer.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        notify(name, "File not found");
        return;
    }
    ViewerPort& viewer = m_context.services.viewer;
    viewer.clear();
    for (;;) {
        QByteArray const chunk = file.read(CHUNK);
        if (!chunk.isEmpty())
            viewer.add_text(chunk);
        // A short read marks the end. A file of 2046 bytes gives two full chunks and then an empty
        // one, which ends the loop without being forwarded.
        if (chunk.size() < CHUNK)
            break;
    }
    viewer.end_source();
}

void Navigator::pop_to(QString const& word)
{
    EngineState& state = m_context.state;
    m_context.parser.text().help_context_menu = false;
    state.dialogue_active = true;
    m_context.services.menus.set_menus_active(true);
    int count = 1;
    // "cancel 3" has its digit at index 7 and gives 3; a bare "popnode" or "cancel" is too short
    // and keeps 1, as does a tail with no number.
    if (word.size() > 7)
        count = scan_int(QStringView(word).mid(7)).value_or(1);
    NodeStack& stack = state.node_stack;
    // A count outside the stack is refused like one past its filled slots.
    if (count < 1 || count > NodeStack::DEPTH || stack.slot(count - 1).isEmpty()) {
        notify("Node stack underflow", "Error");
        return;
    }
    QString destination;
    for (int popped = 0; popped < count; ++popped)
        destination = stack.pop();
    // If the pop lands on the page already open, one more is taken: with A open and A, B on the
    // stack, "popnode" goes to B.
    if (destination.compare(state.current_page, Qt::CaseInsensitive) == 0 && !stack.empty())
        destination = stack.pop();
    state.current_page = destination;
    state.previous_page = stack.empty() ? destination : stack.slot(0);
    m_context.post_command(destination);
}

void Navigator::refresh_top() { m_context.post_command(m_context.state.node_stack.slot(0)); }

void Navigator::step(int delta, bool forwards)
{
    EngineState& state = m_context.state;
    EngineServices const& services = m_context.services;
    QString destination;
    // A true result leads to noadvance.html or noback.html and leaves the reading state untouched.
    if (services.messages.move_selection(delta)) {
        destination = forwards ? "noadvance.html" : "noback.html";
        state.dialogue_active = true;
    } else if (services.views.message_view_showing()) {
        services.views.set_message_view_off();
        services.reader.reset_position();
        destination = forwards ? "readadvance.html" : "readback.html";
        state.reading_sequence = true;
        state.reading_forwards = forwards;
        state.navigation_in_progress = true;
    } else {
        destination = "header.html";
    }
    m_context.post_command(destination);
}

void Navigator::restart_header()
{
    if (!m_context.state.dialogue_active) {
        m_context.post_command("header.html");
        m_context.state.dialogue_active = true;
    }
    m_context.services.menus.press_play();
}

void Navigator::on_link_tapped(QString const& target)
{
    // Must precede the post, as it empties the queue that the tapped word goes into.
    m_listener.interrupt();
    QString const word = target.left(TARGET_LIMIT);
    m_context.log("Hyperlink", word);
    if (word.contains("advance") || word.contains("back"))
        m_context.state.link_navigation = true;
    m_context.queue.post_text(MSG_WORD, word);
}

} // namespace ambrel
