/*
 * Runs one mail account's transport and answers its caller with status codes. The exported factory
 * hands out a handler holding one reference; initialize must then succeed before connect, and
 * connect before synchronize. Initialize loads the account and takes the callback through which
 * settings, events, progress and memory pass. Connect logs in to the receiving server and keeps
 * the credentials, because synchronize needs them again for SMTP and for reopening a receiving
 * session that has ended. Synchronize sends the Outbox first and receives afterwards. The sessions
 * and the sender all watch one abort flag, which shut_down sets and connect clears.
 */
#include "OneStopHandler.h"

#include "SmtpSender.h"

#include <csignal>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <new>
#include <optional>

namespace ambrel::transport {

namespace {

QString from_utf16(char16_t const* text)
{
    // A null pointer becomes an empty string. Other text must end in a zero unit, since no length
    // is passed.
    return text ? QString::fromUtf16(text) : QString();
}

// The user's first sentence for each failure; the event's detail follows it.
struct Explanation {
    OneStopStatus status;
    char const* text;
};
constexpr Explanation EXPLANATIONS[] = {
    { ONESTOP_E_CONFIG, "The account's settings cannot be used." },
    { ONESTOP_E_CONNECT, "The mail server cannot be reached." },
    { ONESTOP_E_TLS, "The mail server's identity cannot be verified, so nothing was sent to it." },
    { ONESTOP_E_LOGIN, "The mail server refused the user name or password." },
    { ONESTOP_E_TIMEOUT, "The mail server stopped answering." },
    { ONESTOP_E_PROTOCOL, "The mail server's answer was not as expected." },
    { ONESTOP_E_INSECURE, "The mail server offers no secure connection, so the password was not sent." },
    { ONESTOP_E_STORE, "The mail on this computer cannot be written." },
    { ONESTOP_E_SEND, "Some messages were not sent and wait in the Outbox." },
    { ONESTOP_E_NOT_CONNECTED, "The mail server is not connected." },
    { ONESTOP_E_ABORTED, "The transfer was stopped." },
    { ONESTOP_E_OUTOFMEMORY, "There is not enough memory." },
};

// Reads a number the application answered; `untouched` when it left the record alone.
std::optional<int32_t> number_setting(TransportCallback* callback, char16_t const* name)
{
    // The record starts zeroed, so a setting the application leaves alone ends in the default
    // branch and the value from load_account stands.
    PropertyValue value {};
    callback->get_setting(name, &value);
    switch (value.type) {
    case ONESTOP_PT_LONG:
        return value.value.i32;
    // Booleans travel in the 16-bit member. Callers compare the result with zero, so both 1 and -1
    // count as true.
    case ONESTOP_PT_I2:
    case ONESTOP_PT_BOOLEAN:
        return value.value.i16;
    default:
        return std::nullopt;
    }
}

void global_setup()
{
    // Handlers may be created on several threads, but this setup belongs to the whole process and
    // must run once, before the first curl handle exists.
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // A server that drops the connection must be an error code, not the end of the program.
        struct sigaction current { };
        // The current disposition is only queried first, so a SIGPIPE handler installed by the
        // host program stays in place; just the default action, which ends the process, is
        // replaced.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    });
}

} // namespace

OneStopHandler::OneStopHandler(QString type)
    : m_type(std::move(type))
{
}

OneStopHandler::~OneStopHandler()
{
    // The sessions go first: they hold a reference to m_account, a pointer to m_abort and a
    // progress function that captures this object, and that function still uses m_callback.
    close_sessions();
    m_password.fill(QChar(0));
    if (m_callback)
        m_callback->release();
}

OneStopStatus OneStopHandler::query_interface(InterfaceId const& id, void** object)
{
    return answer_base_interface(this, id, object);
}

uint32_t OneStopHandler::add_ref()
{
    return ++m_references;
}

uint32_t OneStopHandler::release()
{
    // The count is kept in a local because m_references no longer exists after the delete.
    uint32_t const left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

OneStopStatus OneStopHandler::initialize_work(
    TransportCallback* callback, char16_t const* account_name, void*)
{
    if (!callback || !account_name)
        return ONESTOP_E_INVALIDARG;
    // A handler serves one account for its lifetime, so a second call is refused once the first
    // has succeeded. A failed call resets m_callback below and may be repeated.
    if (m_callback)
        return ONESTOP_E_UNEXPECTED;
    TransportAccount account;
    Fault const failed = load_account(from_utf16(account_name), m_type, account);
    callback->add_ref();
    // The callback is stored even when loading failed, because report() can only deliver the event
    // through m_callback. The failure branch then gives the reference back.
    m_callback = callback;
    if (failed) {
        report(failed);
        m_callback->release();
        m_callback = nullptr;
        return failed.status;
    }
    m_account = std::move(account);
    // Must follow the assignment of m_account, which would otherwise overwrite the application's
    // answers with the loaded values.
    read_settings();
    return ONESTOP_OK;
}

void OneStopHandler::read_settings()
{
    if (auto value = number_setting(m_callback, u"FetchSize"))
        m_account.fetch_size = uint32_t(*value);
    // Only the low byte is kept: 261 (0x0105) becomes 5.
    if (auto value = number_setting(m_callback, u"AgeFilter"))
        m_account.age_filter = uint16_t(*value & 0xFF);
    if (auto value = number_setting(m_callback, u"SMTPAuthenticate"))
        m_account.smtp_authenticate = *value != 0;
    if (auto value = number_setting(m_callback, u"DeleteAction"))
        m_account.delete_action = *value != 0;
    if (auto value = number_setting(m_callback, u"TrashMoves"))
        m_account.trash_moves = *value != 0;
    PropertyValue address {};
    m_callback->get_setting(u"ReturnAddress", &address);
    // The text is copied before it is handed back to the callback's free(). An answer of another
    // type, or a null text, leaves the loaded return address as it was.
    if (address.type == ONESTOP_PT_UNICODE && address.value.text) {
        m_account.return_address = QString::fromUtf16(address.value.text);
        m_callback->free(address.value.text);
    }
}

OneStopStatus OneStopHandler::shut_down(uint32_t)
{
    // Only raises the flag; a running transfer notices it at its next check. The flag stays up, so
    // synchronize reports an abort until connect clears it.
    m_abort = true;
    return ONESTOP_OK;
}

OneStopStatus OneStopHandler::set_capability(char16_t const* name, PropertyValue const*)
{
    QString const capability = from_utf16(name);
    return capability == "Folders" || capability == "SyncHierarchy" ? ONESTOP_OK : ONESTOP_E_NOTIMPL;
}

OneStopStatus OneStopHandler::decode_event_work(TransportEvent const* event, char16_t** text)
{
    if (!event || !text || !m_callback)
        return ONESTOP_E_INVALIDARG;
    // This general sentence remains for a status that has no entry in the table. With an entry,
    // ONESTOP_E_TIMEOUT and detail "x" give "The mail server stopped answering. x".
    QString message = "The mail transport failed.";
    for (auto const& explanation : EXPLANATIONS)
        if (explanation.status == event->status)
            message = explanation.text;
    if (event->detail && *event->detail)
        message += " " + QString::fromUtf16(event->detail);
    // The size counts the closing zero, which utf16() supplies: a two-character message takes (2 +
    // 1) * 2 = 6 bytes.
    auto const bytes = uint32_t((message.size() + 1) * sizeof(char16_t));
    void* block = nullptr;
    // The text leaves the library, so it is placed in memory from the application's own allocator
    // and belongs to the caller on success.
    if (m_callback->allocate(bytes, &block) != ONESTOP_OK || !block)
        return ONESTOP_E_OUTOFMEMORY;
    memcpy(block, message.utf16(), bytes);
    *text = static_cast<char16_t*>(block);
    return ONESTOP_OK;
}

OneStopStatus OneStopHandler::report(Fault const& failure)
{
    // The status comes back whether or not an event could be delivered, so callers can write
    // "return report(...)" and lose only the explanation when there is no callback or no memory.
    if (!m_callback)
        return failure.status;
    QString const detail = failure.detail;
    uint32_t const header = sizeof(TransportEvent);
    // Header and text share one block, so a single release covers both. The detail "abc" needs the
    // header plus (3 + 1) * 2 = 8 bytes.
    auto const size = uint32_t(header + (detail.size() + 1) * sizeof(char16_t));
    void* block = nullptr;
    if (m_callback->allocate(size, &block) == ONESTOP_OK && block) {
        auto* event = static_cast<TransportEvent*>(block);
        auto* text = reinterpret_cast<char16_t*>(static_cast<unsigned char*>(block) + header);
        memcpy(text, detail.utf16(), (detail.size() + 1) * sizeof(char16_t));
        event->size = size;
        event->status = failure.status;
        // Points into the same block, just behind the header, and so is valid exactly as long as
        // the event is.
        event->detail = text;
        m_callback->report_event(event);
    }
    return failure.status;
}

void OneStopHandler::progress(QString const& text, uint32_t done, uint32_t total)
{
    if (!m_callback)
        return;
    ProgressItem item;
    item.flags = ONESTOP_PROGRESS_STATUS_TEXT;
    // Both texts are lent straight from QString buffers. They are only guaranteed for the duration
    // of the callback.
    item.text = reinterpret_cast<char16_t const*>(text.utf16());
    item.done = done;
    item.total = total;
    m_callback->progress(reinterpret_cast<char16_t const*>(m_account.name.utf16()), &item);
}

void OneStopHandler::close_sessions()
{
    m_imap.reset();
    m_pop3.reset();
}

Fault OneStopHandler::open_session()
{
    auto report_progress
        = [this](QString const& text, uint32_t done, uint32_t total) { progress(text, done, total); };
    // Anything but IMAP4 is treated as POP3 here, which holds because the factory admits just
    // these two names.
    if (m_type == "IMAP4") {
        m_imap = std::make_unique<ImapSession>(m_account, &m_abort, report_progress);
        Fault failed = m_imap->open(m_user, m_password);
        // A session that failed to open is dropped, so that a non-null pointer means a session
        // whose login succeeded at least once.
        if (failed)
            m_imap.reset();
        return failed;
    }
    m_pop3 = std::make_unique<Pop3Session>(m_account, &m_abort, report_progress);
    Fault failed = m_pop3->open(m_user, m_password);
    if (failed)
        m_pop3.reset();
    return failed;
}

OneStopStatus OneStopHandler::connect_work(uint32_t, Credentials const* credentials)
{
    if (!m_callback)
        return ONESTOP_E_UNEXPECTED;
    // The offsets read below are relative to this structure, so a caller built with another layout
    // is turned away by its size.
    if (!credentials || credentials->size != sizeof(Credentials))
        return ONESTOP_E_INVALIDARG;
    close_sessions();
    // This is the one place that lowers the flag, which makes a handler usable again after
    // shut_down. It must happen before open_session(), whose session watches the flag.
    m_abort = false;
    m_user = QString::fromUtf16(credentials_text(credentials, credentials->user_offset));
    // Credentials without a user name fall back to the one in the account. An empty password has
    // no such fallback.
    if (m_user.isEmpty())
        m_user = m_account.user;
    m_password = QString::fromUtf16(credentials_text(credentials, credentials->password_offset));
    progress(QString("Connecting to %1...").arg(m_account.incoming.host), 0, 0);
    if (Fault failed = open_session()) {
        // The characters are overwritten before the string is cleared, so the password does not
        // linger in the released buffer.
        m_password.fill(QChar(0));
        m_password.clear();
        return report(failed);
    }
    // Records that a login succeeded, not that a socket is open: a POP3 session ends with each
    // synchronisation while this stays true.
    m_connected = true;
    return ONESTOP_OK;
}

Fault OneStopHandler::receive(SyncCounts& counts)
{
    // A session may have ended since connect, through an error or, for POP3, through the previous
    // synchronisation. It is then reopened with the stored user name and password.
    bool const open = m_imap ? m_imap->is_open() : m_pop3 && m_pop3->is_open();
    if (!open)
        if (Fault failed = open_session())
            return failed;
    if (m_imap)
        return m_imap->synchronise(counts);
    Fault result = m_pop3->synchronise(counts);
    // POP3 works on a mailbox snapshot taken at login, so new mail needs a new session. Dropping
    // this one makes the next call log in again.
    m_pop3.reset();
    return result;
}

OneStopStatus OneStopHandler::synchronize_work(SyncRequest const* request)
{
    if (!request || request->size != sizeof(SyncRequest))
        return ONESTOP_E_INVALIDARG;
    if (!m_connected)
        return report(fault(ONESTOP_E_NOT_CONNECTED, {}));
    if (m_abort)
        return report(fault(ONESTOP_E_ABORTED, {}));
    SyncCounts counts;
    auto report_progress
        = [this](QString const& text, uint32_t done, uint32_t total) { progress(text, done, total); };
    // Sending uses its own SMTP connection and does not depend on the receiving session, so
    // messages can go out even if that session has to be reopened.
    Fault const sending
        = SmtpSender(m_account, &m_abort, report_progress).send_outbox(m_user, m_password, counts);
    if (sending)
        report(sending);
    Fault receiving;
    // A refused message or an unreachable SMTP server does not keep mail from arriving; only a
    // requested stop skips the receiving half.
    if (sending.status != ONESTOP_E_ABORTED) {
        receiving = receive(counts);
        if (receiving)
            report(receiving);
    }
    QString summary = QString("Received %1, sent %2").arg(counts.received).arg(counts.sent);
    if (counts.not_sent)
        summary += QString(", %1 left in the Outbox").arg(counts.not_sent);
    // Parts with a zero count are left out. Three received, one sent and two flag changes read
    // "Received 3, sent 1, 2 flag changes."
    if (counts.flags_to_server + counts.flags_from_server)
        summary += QString(", %1 flag changes").arg(counts.flags_to_server + counts.flags_from_server);
    if (counts.deleted_here + counts.deleted_on_server)
        summary += QString(", %1 deleted here and %2 on the server")
                       .arg(counts.deleted_here)
                       .arg(counts.deleted_on_server);
    progress(summary + ".", 0, 0);
    // One status must stand for both halves, and a receiving failure takes precedence. A sending
    // failure hidden by it has already been reported as an event.
    if (receiving)
        return receiving.status;
    return sending.status;
}

OneStopStatus OneStopHandler::disconnect(uint32_t)
{
    close_sessions();
    m_connected = false;
    // The password is kept between synchronisations for reopening sessions and for SMTP, and is
    // wiped here once neither can follow.
    m_password.fill(QChar(0));
    m_password.clear();
    return ONESTOP_OK;
}

// The operations cross the library's boundary: nothing may be thrown out of them.
template<typename Work> OneStopStatus shielded(Work const& work)
{
    // Running out of memory keeps its own status; any other exception becomes the general failure.
    try {
        return work();
    } catch (std::bad_alloc const&) {
        return ONESTOP_E_OUTOFMEMORY;
    } catch (...) {
        return ONESTOP_E_FAIL;
    }
}

OneStopStatus OneStopHandler::initialize(
    TransportCallback* callback, char16_t const* account_name, void* message_store)
{
    return shielded([&] { return initialize_work(callback, account_name, message_store); });
}

OneStopStatus OneStopHandler::synchronize(SyncRequest const* request)
{
    return shielded([&] { return synchronize_work(request); });
}

OneStopStatus OneStopHandler::decode_event(TransportEvent const* event, char16_t** text)
{
    return shielded([&] { return decode_event_work(event, text); });
}

OneStopStatus OneStopHandler::connect(uint32_t flags, Credentials const* credentials)
{
    return shielded([&] { return connect_work(flags, credentials); });
}

} // namespace ambrel::transport

using namespace ambrel::transport;

extern "C" __attribute__((visibility("default"))) OneStopStatus OneStopFactory(
    char16_t const* transport_type, TransportHandler** handler)
{
    // Without a place for the result nothing can be returned. Past this check the result is nulled
    // at once, so every failure below leaves the caller with a null handler.
    if (!handler)
        return ONESTOP_E_INVALIDARG;
    *handler = nullptr;
    QString const type = transport_type ? QString::fromUtf16(transport_type) : QString();
    if (type != "IMAP4" && type != "POP3")
        return ONESTOP_E_INVALIDARG;
    try {
        // Must come before the handler exists, since its synchronisation uses curl and relies on
        // the SIGPIPE setting.
        global_setup();
        *handler = new OneStopHandler(type);
        return ONESTOP_OK;
    } catch (std::bad_alloc const&) {
        return ONESTOP_E_OUTOFMEMORY;
    } catch (...) {
        return ONESTOP_E_FAIL;
    }
}
