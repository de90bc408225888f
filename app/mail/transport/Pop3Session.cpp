/*
 * Downloads new POP3 messages into a local folder, remembering by UIDL which ones it already has.
 * Opening connects, applies TLS and logs in; synchronising then compares the server's list with
 * the state file, fetches what is missing, deletes on the server if asked and ends the session, so
 * another open is needed before the next run. A libetpan session talks through a NetStream, which
 * also records why a connection broke. Errors from libetpan pass through one function that builds
 * the fault and tears the session down.
 */
#include "Pop3Session.h"

#include "LocalFolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <libetpan/libetpan.h>
#include <set>

namespace ambrel::transport {

namespace {

constexpr char const STATE_FILE[] = "ambrel-pop3.state";

// UIDLs may hold any printable character, so file names carry a digest of them.
QByteArray uidl_tag(QByteArray const& uidl)
{
    // The tag is always 25 characters, "P" and 24 of the digest's 40 hex digits. Equal UIDLs give
    // equal tags, which lets find_tag() recognise a message already delivered.
    return "P" + QCryptographicHash::hash(uidl, QCryptographicHash::Sha1).toHex().left(24);
}

} // namespace

Pop3Session::Pop3Session(TransportAccount const& account, std::atomic<bool> const* abort, Progress progress)
    : m_account(account)
    , m_abort(abort)
    , m_progress(std::move(progress))
{
}

Pop3Session::~Pop3Session()
{
    close();
}

void Pop3Session::close()
{
    if (m_pop3) {
        // Without QUIT the server keeps every message, as a broken connection must.
        if (m_net && m_net->last_fault().status == ONESTOP_OK)
            mailpop3_quit(m_pop3);
        mailpop3_free(m_pop3);
        m_pop3 = nullptr;
    }
    // The stream goes last because the libetpan session reads and writes through it. Each step
    // checks for null, so closing twice is harmless.
    m_net.reset();
}

Fault Pop3Session::fail(int code, QString const& what)
{
    Fault result;
    // libetpan only says that the stream failed; the cause, such as a timeout or an abort, is
    // known to m_net and is preferred.
    if (code == MAILPOP3_ERROR_STREAM && m_net && m_net->last_fault())
        result = m_net->last_fault();
    else if (code == MAILPOP3_ERROR_STREAM)
        result = fault(
            ONESTOP_E_PROTOCOL, QString("The connection to %1 was lost.").arg(m_account.incoming.host));
    else if (code == MAILPOP3_ERROR_BAD_USER || code == MAILPOP3_ERROR_BAD_PASSWORD)
        result = fault(ONESTOP_E_LOGIN, QString("%1 failed.").arg(what));
    else
        result = fault(ONESTOP_E_PROTOCOL, QString("%1 failed.").arg(what));
    // The server's words are copied before the session that owns them is freed. After a stream
    // error they would belong to an earlier command, so they are left out.
    if (m_pop3 && m_pop3->pop3_response && code != MAILPOP3_ERROR_STREAM)
        result.detail += QString(" The server said: %1").arg(QString::fromUtf8(m_pop3->pop3_response));
    // A failed session ends without QUIT, so that no deletion takes effect.
    if (m_pop3) {
        mailpop3_free(m_pop3);
        m_pop3 = nullptr;
    }
    m_net.reset();
    return result;
}

Fault Pop3Session::open(QString const& user, QString const& password)
{
    close();
    Endpoint const& server = m_account.incoming;
    m_net = std::make_unique<NetStream>(m_account.timeout_ms, m_abort);
    if (Fault failed = m_net->connect_to(server.host, server.port)) {
        m_net.reset();
        return failed;
    }
    // With Security::Tls the handshake comes before the greeting is read. StartTls instead reads
    // the greeting in the clear and upgrades further down, before the login.
    if (server.security == Security::Tls)
        if (Fault failed = m_net->start_tls(server.host, m_account.ca_file)) {
            m_net.reset();
            return failed;
        }
    m_pop3 = mailpop3_new(0, nullptr);
    mailstream* stream = mailstream_new(m_net->etpan_low(), 8192);
    int code = mailpop3_connect(m_pop3, stream);
    if (code != MAILPOP3_NO_ERROR)
        return fail(code, QString("Connecting to %1").arg(server.host));
    if (server.security == Security::StartTls) {
        code = mailpop3_stls(m_pop3);
        if (code != MAILPOP3_NO_ERROR) {
            Fault failed = fail(code, QString("Starting TLS with %1").arg(server.host));
            // A server that refuses STLS counts as offering no secure connection, and the method
            // returns before the user name or password is sent. A timeout recorded by m_net keeps
            // its own status.
            if (failed.status == ONESTOP_E_PROTOCOL)
                failed.status = ONESTOP_E_INSECURE;
            return failed;
        }
        // Upgrades m_net in place, so the session keeps its mail stream and the commands that
        // follow travel through TLS.
        if (Fault failed = m_net->start_tls(server.host, m_account.ca_file)) {
            mailpop3_free(m_pop3);
            m_pop3 = nullptr;
            m_net.reset();
            return failed;
        }
    }
    code = mailpop3_user(m_pop3, user.toUtf8().constData());
    if (code == MAILPOP3_NO_ERROR)
        code = mailpop3_pass(m_pop3, password.toUtf8().constData());
    if (code != MAILPOP3_NO_ERROR)
        return fail(code == MAILPOP3_ERROR_BAD_USER ? MAILPOP3_ERROR_BAD_PASSWORD : code,
            QString("Logging in to %1").arg(server.host));
    return Fault::none();
}

Fault Pop3Session::synchronise(SyncCounts& counts)
{
    if (!m_pop3)
        return fault(ONESTOP_E_NOT_CONNECTED, "The mail server is not connected.");
    carray* list = nullptr;
    int code = mailpop3_list(m_pop3, &list);
    if (code != MAILPOP3_NO_ERROR)
        return fail(code, "Reading the message list");
    struct Item {
        unsigned index;
        uint32_t size;
        QByteArray uidl;
    };
    std::vector<Item> items;
    for (unsigned i = 0; i < carray_count(list); ++i) {
        auto* info = static_cast<mailpop3_msg_info*>(carray_get(list, i));
        if (!info || info->msg_deleted)
            continue;
        // Without a UIDL a message could not be recognised next time, so the run stops before
        // anything is fetched. The text ends in "reading" because fail() appends " failed."
        if (!info->msg_uidl)
            return fail(MAILPOP3_ERROR_UNAUTHORIZED,
                "The server gives no UIDL, so messages could be fetched twice; reading");
        items.push_back({ info->msg_index, info->msg_size, QByteArray(info->msg_uidl) });
    }

    LocalFolder inbox(m_account.maildir);
    if (Fault failed = inbox.open())
        return failed;
    QByteArrayList const lines = inbox.read_state(STATE_FILE);
    // Suppose the state file holds a and b, the server lists b, c and d, and the Inbox already has
    // a file tagged for c. Then a is forgotten, b and c are kept, and only d is fetched.
    std::set<QByteArray> known(lines.begin(), lines.end());
    std::set<QByteArray> on_server;
    for (auto const& item : items)
        on_server.insert(item.uidl);
    // UIDLs the server no longer has are forgotten.
    std::set<QByteArray> kept;
    for (auto const& uidl : known)
        if (on_server.count(uidl))
            kept.insert(uidl);
    auto save = [&] { return inbox.write_state(STATE_FILE, QByteArrayList(kept.begin(), kept.end())); };

    std::vector<Item> fresh;
    for (auto const& item : items) {
        if (kept.count(item.uidl))
            continue;
        if (inbox.find_tag(uidl_tag(item.uidl)))
            kept.insert(item.uidl); // delivered by a sync that was cut short
        else
            fresh.push_back(item);
    }
    uint32_t done = 0;
    // The setting counts units of 1024 bytes and zero means no limit. A value of 50 gives 51200: a
    // message of that size comes whole, one byte more brings only its header. The product is
    // 64-bit because 4194304 units would already wrap 32 bits to zero.
    uint64_t const limit = uint64_t(m_account.fetch_size) * 1024;
    for (auto const& item : fresh) {
        m_progress(QString("Receiving message %1 of %2").arg(done + 1).arg(fresh.size()), done,
            uint32_t(fresh.size()));
        char* content = nullptr;
        size_t length = 0;
        bool const whole = !limit || item.size <= limit;
        code = whole ? mailpop3_retr(m_pop3, item.index, &content, &length)
                     : mailpop3_header(m_pop3, item.index, &content, &length);
        // What was delivered so far is recorded first. The result of that save is ignored, since
        // the failed fetch is the error worth returning.
        if (code != MAILPOP3_NO_ERROR) {
            (void)save();
            return fail(code, "Fetching a message");
        }
        // The bytes are copied, so libetpan's buffer can go back at once, through the free
        // function that matches the call that made it.
        QByteArray const bytes(content, qsizetype(length));
        whole ? mailpop3_retr_free(content) : mailpop3_header_free(content);
        if (Fault failed = inbox.deliver(bytes, {}, uidl_tag(item.uidl), QDateTime::currentSecsSinceEpoch()))
            return failed;
        // Recorded only after delivery succeeded. If the run ends in between, the tag in the file
        // name tells the next run that the message is here.
        kept.insert(item.uidl);
        ++counts.received;
        ++done;
        // Saving in batches limits how much a broken run leaves to be found by tag: 120 messages
        // are saved after 50, after 100 and at the end.
        if (done % 50 == 0)
            if (Fault failed = save())
                return failed;
    }
    if (Fault failed = save())
        return failed;
    if (m_account.delete_action) {
        // Only messages whose local copies are written and recorded leave the server.
        for (auto const& item : items) {
            if (!kept.count(item.uidl))
                continue;
            code = mailpop3_dele(m_pop3, item.index);
            if (code != MAILPOP3_NO_ERROR)
                return fail(code, "Deleting a message on the server");
            ++counts.deleted_on_server;
        }
    }
    code = mailpop3_quit(m_pop3);
    // DELE only marks messages and the server removes them at QUIT, so a failure here counts as a
    // failure of the synchronisation.
    Fault result = code == MAILPOP3_NO_ERROR ? Fault::none() : fail(code, "Ending the session");
    close();
    return result;
}

} // namespace ambrel::transport
