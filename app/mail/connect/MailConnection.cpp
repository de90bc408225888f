/*
 * Connects an account to its mail server through a transport library loaded at run time, then
 * sends and fetches mail over it. A command or the poll timer starts on the user-interface thread,
 * copies what it needs and hands a job to the worker; the reply comes back to update the flags,
 * the host and the timers. Jobs share the TransportLink by pointer, so a running one keeps it
 * alive when the connection lets go. m_connected is what the user sees, while the link's own flag
 * lasts until the delayed logout after a disconnect.
 */
#include "MailConnection.h"

#include "MessageStoreSession.h"
#include "Notifier.h"
#include "OneStop.h"
#include "Paths.h"
#include "Product.h"
#include "TransportCallbackObject_p.h"
#include "Worker.h"

#include <QFileInfo>
#include <QLibrary>
#include <algorithm>
#include <mutex>

namespace ambrel {

using namespace transport;

namespace {

// The view borrows the string's buffer, so `text` must outlive it and stay unchanged meanwhile.
std::u16string_view utf16(QString const& text)
{
    return { reinterpret_cast<char16_t const*>(text.utf16()), size_t(text.size()) };
}

PropertyValue boolean_false()
{
    PropertyValue value {};
    value.type = ONESTOP_PT_BOOLEAN;
    value.value.boolean = 0;
    return value;
}

// What the user hears when a reply stays in the Outbox and the transport said nothing itself.
QString status_reason(OneStopStatus status)
{
    switch (status) {
    case ONESTOP_E_CONNECT:
        return "The mail server could not be reached.";
    case ONESTOP_E_TLS:
        return "The mail server's certificate could not be trusted.";
    case ONESTOP_E_LOGIN:
        return "The mail server refused the user name or password.";
    case ONESTOP_E_TIMEOUT:
        return "The mail server stopped answering.";
    case ONESTOP_E_INSECURE:
        return "The password would have been sent unencrypted.";
    case ONESTOP_E_SEND:
        return "The mail server did not accept the message.";
    default:
        return "The mail transport failed.";
    }
}

} // namespace

// Where the callback's texts go: the connection while it lives. The callback may outlive it on
// the worker, so it reaches the connection only through this.
struct TextRelay {
    // post() holds this while it queues an action, and the connection's destructor while it clears
    // the fields below, so the target cannot go between the check and the call.
    std::mutex mutex;
    QObject* target = nullptr;
    std::function<void(QString const&)> on_status;

    void post(std::function<void()> action)
    {
        std::lock_guard lock(mutex);
        if (target)
            QMetaObject::invokeMethod(target, std::move(action), Qt::QueuedConnection);
    }
};

// A loaded transport library with its handler and the callback object. Going releases them
// in that order; the connection's own calls on it run one at a time.
struct TransportLink {
    QLibrary library;
    TransportHandler* handler = nullptr;
    TransportCallbackObject* callback = nullptr;
    bool connected = false;

    ~TransportLink()
    {
        // The callback forgets the handler first, so that an event or shutdown request arriving
        // late finds null instead of a released handler.
        if (callback)
            callback->set_handler(nullptr);
        if (handler)
            handler->release();
        if (callback)
            callback->release();
        // The handler's code lives in the library, so unloading comes after its release.
        if (library.isLoaded())
            library.unload();
    }
};

// Everything a connection attempt needs, copied on this thread for the worker.
struct MailConnection::Request {
    QString library;
    QString type;
    QString account;
    CallbackSettings settings;
    QString password_command;
    QString known_password;
    store::AccountConfig config;
    std::shared_ptr<TextRelay> relay;
    bool quiet = false;
};

namespace {

struct OpenReply {
    std::shared_ptr<TransportLink> link;
    OneStopStatus status = ONESTOP_OK;
    QString problem; // for the log and the Outbox, never a password
};

// The callback for one link; what it shows goes through `request`'s relay.
template<class Request> TransportCallbackObject* make_callback(Request const& request)
{
    // MailConnection::Request is private, so these helpers take it as a template parameter. The
    // two functions below capture the relay alone, so the callback does not hold on to the request
    // and its password.
    auto relay = request.relay;
    auto status = [relay](QString const& text) {
        relay->post([relay, text] {
            if (relay->on_status)
                relay->on_status(text);
        });
    };
    auto box = [relay](QString const& text) {
        relay->post([text] { notify(text, PRODUCT_NAME, NoticeIcon::Information); });
    };
    auto* callback = new TransportCallbackObject(request.settings, status, box);
    callback->set_quiet(request.quiet);
    return callback;
}

// Connects the initialised handler with the account's user and password; a failure shuts it
// down and says why in `problem`.
template<class Request> OneStopStatus log_in(Request const& request, TransportLink& link, QString& problem)
{
    QString password = request.known_password;
    if (!request.password_command.isEmpty()) {
        // A password command is read here, on the worker, so a slow one does not freeze the
        // window. Without a password the attempt ends as a login failure.
        auto read = read_password(request.config, &problem);
        if (!read) {
            (void)link.handler->shut_down(0);
            return ONESTOP_E_LOGIN;
        }
        password = *read;
    }
    OneStopStatus code;
    {
        CredentialsBlock credentials(utf16(request.settings.user_name), utf16(password));
        password.fill(QChar(0));
        code = link.handler->connect(0, credentials.record());
    }
    if (code != ONESTOP_OK) {
        (void)link.handler->shut_down(0);
        // The callback keeps an event only while quiet. In a quiet attempt the transport's own
        // words become the reason; otherwise they went to a box, last_event() is empty and the
        // status text stands in, as ONESTOP_E_TIMEOUT gives "The mail server stopped answering."
        QString const said = link.callback->last_event();
        problem = said.isEmpty() ? status_reason(code) : said;
    }
    return code;
}

// Loads the library, makes and initialises the handler and connects it. Runs on the worker.
template<class Request> OpenReply open_link(Request const& request)
{
    OpenReply reply;
    // A failed attempt returns with `reply.link` null; the local link then goes out of scope and
    // its destructor releases whatever was made so far.
    auto fail = [&](OneStopStatus status, QString const& problem) {
        reply.status = status;
        reply.problem = problem;
        return reply;
    };
    auto link = std::make_shared<TransportLink>();
    link->library.setFileName(request.library);
    if (!link->library.load())
        return fail(
            ONESTOP_E_CONFIG, "the transport library cannot be loaded: " + link->library.errorString());
    auto factory = reinterpret_cast<OneStopFactoryFunction>(link->library.resolve(ONESTOP_FACTORY_NAME));
    if (!factory)
        return fail(ONESTOP_E_CONFIG, "the transport library has no OneStopFactory");
    QString const type = request.type;
    // The factory writes straight into the link, so a later failure still releases the handler.
    // Success without a handler counts as a failure too.
    if (factory(reinterpret_cast<char16_t const*>(type.utf16()), &link->handler) != ONESTOP_OK
        || !link->handler)
        return fail(ONESTOP_E_CONFIG, "the transport library makes no handler for " + type);

    link->callback = make_callback(request);
    // The callback gets the handler before initialize(), because an event reported during that
    // call needs it to be decoded.
    link->callback->set_handler(link->handler);
    QString const account = request.account;
    if (OneStopStatus code = link->handler->initialize(
            link->callback, reinterpret_cast<char16_t const*>(account.utf16()), nullptr))
        return fail(code, "the transport refused the account");
    QString problem;
    if (OneStopStatus code = log_in(request, *link, problem))
        return fail(code, problem);
    for (char16_t const* name : { u"Folders", u"SyncHierarchy" }) {
        PropertyValue const value = boolean_false();
        (void)link->handler->set_capability(name, &value);
    }
    // Set after every step has succeeded: close_link() logs out only where this is true.
    link->connected = true;
    reply.link = std::move(link);
    return reply;
}

OneStopStatus synchronize_link(TransportLink& link)
{
    if (!link.handler || !link.connected)
        return ONESTOP_E_NOT_CONNECTED;
    SyncRequest const request;
    return link.handler->synchronize(&request);
}

// Logs out and lets the link go.
void close_link(std::shared_ptr<TransportLink> link)
{
    // The pointer comes by value, so a moved-in reference is dropped on return; if it was the
    // last, ~TransportLink() releases and unloads. Clearing `connected` keeps a second call from
    // logging out twice.
    if (link && link->handler && link->connected)
        (void)link->handler->disconnect(0);
    if (link)
        link->connected = false;
}

// `reason` is filled in after a success as well, so it is worth reading only when `sent` is false.
struct SendReply {
    bool sent = false;
    QString reason;
};

} // namespace

QString transport_library_path(QString const& dll)
{
    QString const name = dll.isEmpty() ? QString(store::DEFAULT_TRANSPORT_LIBRARY) : dll;
    if (QFileInfo(name).isAbsolute())
        return name;
    QString const installed = library_dir() + "/" + name;
    return QFileInfo::exists(installed) ? installed : name;
}

// Text that is no number, an empty one included, and negative numbers fall back to the default of
// 5 minutes, or 300000 ms. Fractions work: "0.5" gives 30000. "0.001" would be 60 ms and is raised
// to 100, while "2000" is cut to a day, 86400000.
int poll_interval_ms(QString const& poll_minutes)
{
    bool ok = false;
    double minutes = poll_minutes.trimmed().toDouble(&ok);
    if (!ok || minutes < 0)
        minutes = DEFAULT_POLL_MINUTES;
    // Zero is answered before the clamp, which would raise it to 100 ms and turn polling on.
    if (minutes == 0)
        return 0;
    // A day at most, so that the interval fits; never so often that it hammers the server.
    return int(std::clamp(minutes * 60000.0, 100.0, 24 * 60 * 60000.0));
}

MailConnection::MailConnection(MessageStoreSession& session, Worker& worker)
    : m_session(session)
    , m_worker(worker)
    , m_relay(std::make_shared<TextRelay>())
{
    m_relay->target = this;
    m_relay->on_status = [this](QString const& text) { host().status_text(text); };
    m_status_timer.setObjectName("timer6");
    m_status_timer.setSingleShot(true);
    m_status_timer.setInterval(STATUS_REFRESH_MS);
    QObject::connect(&m_status_timer, &QTimer::timeout, this, [this] { host().refresh_status(); });
    m_release_timer.setObjectName("timer7");
    m_release_timer.setSingleShot(true);
    m_release_timer.setInterval(TRANSPORT_RELEASE_MS);
    QObject::connect(&m_release_timer, &QTimer::timeout, this, &MailConnection::release_transport);
    m_poll_timer.setObjectName("poll");
    m_poll_timer.setSingleShot(true);
    QObject::connect(&m_poll_timer, &QTimer::timeout, this, &MailConnection::poll);
}

MailConnection::~MailConnection()
{
    *m_alive = false;
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->target = nullptr;
        m_relay->on_status = nullptr;
    }
    if (!m_link)
        return;
    // A call still running on the worker stops at its next wait and lets the link go itself.
    if (m_link->handler)
        (void)m_link->handler->shut_down(0);
    // With no job or poll running the link is closed here, on this thread. Otherwise the job holds
    // its own pointer, and the reset below leaves the link to it.
    if (!m_job_running && !m_poll_running)
        close_link(m_link);
    m_link.reset();
}

ConnectionHost& MailConnection::host()
{
    static ConnectionHost none;
    return m_host ? *m_host : none;
}

template<class Reply>
void MailConnection::run(std::function<Reply()> job, std::function<void(Reply)> on_reply)
{
    m_job_running = true;
    m_worker.run<Reply>(std::move(job), [this, alive = m_alive, on_reply = std::move(on_reply)](Reply reply) {
        // The flag is captured by shared pointer and not read through `this`, which may be gone
        // when the reply arrives.
        if (!*alive)
            return;
        // Cleared before on_reply, because the reply may start the next job, as connect_command()
        // does with synchronise(); clearing it afterwards would mark that job as finished.
        m_job_running = false;
        on_reply(std::move(reply));
    });
}

bool MailConnection::transport_connected() const
{
    return m_link && m_link->connected;
}

bool MailConnection::transport_available()
{
    if (!m_session.is_internet_account())
        return false;
    QString const path = transport_library_path(m_session.account_settings().transport_library);
    // The result is remembered for the last path, so asking again does not load the library again.
    // A QLibrary going out of scope does not unload, so the library stays in the process after the
    // check.
    if (path != m_checked_library) {
        QLibrary library(path);
        m_library_loads = library.load() && library.resolve(ONESTOP_FACTORY_NAME);
        m_checked_library = path;
    }
    return m_library_loads;
}

MailConnection::Request MailConnection::make_request()
{
    AccountSettings const& settings = m_session.account_settings();
    Request request;
    request.library = transport_library_path(settings.transport_library);
    request.type = settings.transport_type;
    request.account = settings.account_name;
    request.settings = CallbackSettings::from(settings);
    request.known_password = settings.password;
    store::Session* store_session = m_session.session();
    if (auto const* config = store_session ? store_session->account(settings.account_name) : nullptr) {
        request.config = *config;
        request.password_command = config->password_command;
    }
    request.relay = m_relay;
    return request;
}

void MailConnection::begin_command()
{
    // Covers the whole command, including the moment between its jobs when m_job_running is false,
    // so a second command is ignored throughout.
    m_in_command = true;
    host().pause_conversation();
    host().busy(true);
}

void MailConnection::end_command()
{
    m_in_command = false;
    host().busy(false);
}

void MailConnection::connect_command()
{
    if (busy())
        return;
    begin_command();
    if (m_connected) {
        disconnect();
        host().refresh_status();
        end_command();
        return;
    }
    connect([this](bool connected) {
        if (connected) {
            // The command ends in the innermost callback. Every path must reach end_command(), or
            // busy() stays true and later commands are ignored.
            synchronise([this] { end_command(); });
            return;
        }
        host().connection_changed();
        host().refresh_status();
        end_command();
    });
}

void MailConnection::send_receive_command()
{
    if (busy())
        return;
    begin_command();
    if (m_connected) {
        synchronise([this] { end_command(); });
        return;
    }
    connect([this](bool connected) {
        if (!connected) {
            end_command();
            return;
        }
        // The disconnect follows whether or not synchronising succeeded; the link itself is logged
        // out TRANSPORT_RELEASE_MS later.
        synchronise([this] {
            disconnect();
            host().connection_changed();
            end_command();
        });
    });
}

void MailConnection::connect(std::function<void(bool)> done)
{
    host().status_text("Connecting...");
    host().say("Connecting to mail server.");
    // A link still waiting for timer 7 goes before the new one is made.
    m_release_timer.stop();
    // Moving the link out makes transport_connected() false at once. The job closes the old link
    // before it opens another, so the two logins do not overlap.
    std::shared_ptr<TransportLink> old = std::move(m_link);
    Request request = make_request();
    int const poll_ms = poll_interval_ms(request.config.other.value("poll_minutes"));
    run<OpenReply>(
        [request = std::move(request), old]() mutable {
            close_link(std::move(old));
            return open_link(request);
        },
        [this, poll_ms, done = std::move(done)](OpenReply reply) {
            m_link = std::move(reply.link);
            m_connected = m_link != nullptr;
            if (m_connected) {
                host().say("Connected.");
                host().connection_changed();
                m_poll_timer.setInterval(poll_ms);
                if (poll_ms > 0)
                    m_poll_timer.start();
            } else {
                host().log("Transport", reply.problem);
                host().connection_changed();
                host().say("Could not connect to mail server.");
                m_status_timer.start();
            }
            done(m_connected);
        });
}

void MailConnection::synchronise(std::function<void()> done)
{
    host().status_text("Sending and Receiving...");
    host().say("Sending and receiving email messages.");
    run<OneStopStatus>([link = m_link] { return link ? synchronize_link(*link) : ONESTOP_E_NOT_CONNECTED; },
        [this, done = std::move(done)](OneStopStatus status) {
            if (status == ONESTOP_OK) {
                host().refresh_to_newest();
                host().say("Done.");
            } else {
                host().log("Transport",
                    QString("synchronising failed with 0x%1").arg(uint32_t(status), 8, 16, QChar('0')));
                host().say("Unable to synchronise.");
            }
            m_status_timer.start();
            done();
        });
}

void MailConnection::disconnect()
{
    // Cleared first: a poll that finishes later checks this and does not start its timer again.
    m_connected = false;
    m_poll_timer.stop();
    if (transport_connected()) {
        (void)m_link->handler->shut_down(0);
        // The logout waits 2000 ms for this timer; until then transport_connected() stays true
        // while is_connected() is already false.
        m_release_timer.start();
    }
    host().say("Disconnected.");
    host().connection_changed();
}

void MailConnection::release_transport()
{
    m_release_timer.stop();
    if (!m_link)
        return;
    // The transport is busy with a reply being sent or a poll; it is let go a little later.
    if (m_job_running || m_poll_running) {
        m_release_timer.start();
        return;
    }
    // The link is moved out before the job is queued, so transport_connected() is false from now
    // on although the logout is still to come.
    run<int>(
        [link = std::move(m_link)]() mutable {
            close_link(std::move(link));
            return 0;
        },
        [this](int) { host().refresh_status(); });
}

// Fetches new mail while connected, saying nothing and showing no box: the message list's own
// new-mail tracking tells the user when the conversation allows. The next poll is timed from the
// end of this one, so that a slow server never has two running.
void MailConnection::poll()
{
    if (!m_connected || !transport_connected())
        return;
    // A command has the transport now and synchronises itself when it needs to.
    if (busy()) {
        m_poll_timer.start();
        return;
    }
    // A poll sets its own flag and not m_job_running, so commands stay possible during it and
    // their jobs wait behind it on the worker.
    m_poll_running = true;
    m_worker.run<OneStopStatus>(
        [link = m_link] {
            // Quiet holds back the event boxes but not the progress texts, which still reach the
            // status bar.
            link->callback->set_quiet(true);
            OneStopStatus const status = synchronize_link(*link);
            link->callback->set_quiet(false);
            return status;
        },
        [this, alive = m_alive](OneStopStatus status) {
            if (!*alive)
                return;
            m_poll_running = false;
            if (status != ONESTOP_OK)
                host().log("Transport",
                    QString("looking for new mail failed with 0x%1")
                        .arg(uint32_t(status), 8, 16, QChar('0')));
            // The transport's progress texts are replaced by the folder's own after a while.
            m_status_timer.start();
            // The user may have disconnected while the poll ran, so the state is checked again. A
            // failed poll is followed by another all the same.
            if (m_connected && transport_connected() && m_poll_timer.interval() > 0)
                m_poll_timer.start();
        });
}

void MailConnection::send_outbox(std::function<void(bool sent, QString const& reason)> done)
{
    if (busy()) {
        // Here `done` is called before send_outbox() returns; in the other cases it comes later,
        // with the worker's reply.
        done(false, "The mail connection is busy.");
        return;
    }
    auto finish = [this, done = std::move(done)](SendReply reply) {
        m_status_timer.start();
        done(reply.sent, reply.reason);
    };
    // Both must hold: shortly after a disconnect the link still counts as connected but its
    // handler has been shut down, so a new link is made below.
    if (m_connected && transport_connected()) {
        run<SendReply>(
            [link = m_link] {
                link->callback->set_quiet(true);
                OneStopStatus const status = synchronize_link(*link);
                QString const said = link->callback->last_event();
                link->callback->set_quiet(false);
                return SendReply { status == ONESTOP_OK, said.isEmpty() ? status_reason(status) : said };
            },
            finish);
        return;
    }
    m_release_timer.stop();
    Request request = make_request();
    request.quiet = true;
    run<SendReply>(
        [request, old = std::move(m_link)]() mutable {
            close_link(std::move(old));
            OpenReply opened = open_link(request);
            if (!opened.link)
                return SendReply { false, opened.problem };
            // This temporary link does not reach m_link, so the user-visible state stays as it was
            // and no poll is started.
            OneStopStatus const status = synchronize_link(*opened.link);
            QString const said = opened.link->callback->last_event();
            (void)opened.link->handler->shut_down(0);
            close_link(opened.link);
            return SendReply { status == ONESTOP_OK, said.isEmpty() ? status_reason(status) : said };
        },
        finish);
}

} // namespace ambrel
