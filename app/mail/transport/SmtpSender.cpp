#include "SmtpSender.h"

#include "LocalFolder.h"
#include "MimeReader.h"

#include <QFile>
#include <curl/curl.h>
#include <map>
#include <memory>

namespace ambrel::transport {

namespace {

constexpr char const STATE_FILE[] = "ambrel-outbox.state";

struct CurlDeleter {
    // The overloads let one deleter serve both the handle and the recipient list; the pointer's
    // type selects the function.
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Upload {
    QByteArray bytes;
    qsizetype position = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* data)
{
    auto* upload = static_cast<Upload*>(data);
    // Never copies beyond the remaining bytes, and returns zero at the end, which curl takes as
    // the end of the upload. With a 16384-byte buffer, 20000 bytes go as 16384, 3616 and 0.
    size_t const n = std::min(size * count, size_t(upload->bytes.size() - upload->position));
    memcpy(buffer, upload->bytes.constData() + upload->position, n);
    upload->position += qsizetype(n);
    return n;
}

struct Exchange {
    std::atomic<bool> const* abort = nullptr;
    QByteArray last_reply; // the server's last refusal; the client's lines are never kept
};

int watch_abort(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* exchange = static_cast<Exchange*>(data);
    // A non-zero answer makes curl give up with CURLE_ABORTED_BY_CALLBACK, which send_outbox()
    // turns into ONESTOP_E_ABORTED.
    return exchange->abort && exchange->abort->load() ? 1 : 0;
}

int watch_replies(CURL*, curl_infotype type, char* text, size_t size, void* data)
{
    // Only refusals are kept: after one, curl closes with QUIT and its "221" would hide it.
    if (type == CURLINFO_HEADER_IN && size > 0 && (text[0] == '4' || text[0] == '5'))
        static_cast<Exchange*>(data)->last_reply = QByteArray(text, qsizetype(size)).trimmed();
    return 0;
}

QByteArray bracketed(QString const& address)
{
    return "<" + address.toUtf8() + ">";
}

} // namespace

SmtpSender::SmtpSender(TransportAccount const& account, std::atomic<bool> const* abort, Progress progress)
    : m_account(account)
    , m_abort(abort)
    , m_progress(std::move(progress))
{
}

QByteArray SmtpSender::wire_form(QByteArray const& bytes)
{
    // Gives every line a CRLF ending and drops Bcc headers with their folded continuation lines,
    // so recipients do not see the hidden ones. "A: b\nBcc: x\n y\n\nhi" becomes "A:
    // b\r\n\r\nhi\r\n". A body line that starts with "bcc:" stays, because the filter ends at the
    // first empty line.
    QByteArray out;
    // Leaves room for one added CR per 40 bytes, so 4000 bytes reserve 4100; shorter lines merely
    // cause a reallocation.
    out.reserve(bytes.size() + bytes.size() / 40);
    bool in_header = true;
    bool skipping = false;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        // A last line without a line feed is still taken, and start then passes the end of the
        // data, which finishes the loop.
        if (end < 0)
            end = bytes.size();
        QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (in_header) {
            if (line.isEmpty()) {
                in_header = false;
                skipping = false;
            } else if (line.front() == ' ' || line.front() == '\t') {
                if (skipping)
                    continue;
            } else {
                // Each line that is not a continuation decides anew, so skipping ends at the next
                // header.
                skipping = line.toLower().startsWith("bcc:");
                if (skipping)
                    continue;
            }
        }
        out += line;
        out += "\r\n";
    }
    return out;
}

QString SmtpSender::kept_reason(QByteArray const& outbox, QByteArray const& unique)
{
    LocalFolder folder(outbox);
    for (QByteArray const& line : folder.read_state(STATE_FILE))
        if (line.startsWith(unique + '\t'))
            return QString::fromUtf8(line.mid(unique.size() + 1));
    return {};
}

// Long because one curl handle is set up once for all the Outbox's messages and each outcome
// is sorted out where it happens.
Fault SmtpSender::send_outbox(QString const& user, QString const& password, SyncCounts& counts)
{
    LocalFolder outbox(role_folder(m_account.maildir, m_account.outbox_folder, "Outbox"));
    if (Fault failed = outbox.open())
        return failed;
    if (outbox.files().empty())
        return outbox.write_state(STATE_FILE, {});
    QByteArray const sent = role_folder(m_account.maildir, m_account.sent_folder, "Sent");

    Endpoint const& server = m_account.outgoing;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return fault(ONESTOP_E_OUTOFMEMORY, "Sending cannot be set up.");
    QByteArray const url = (server.security == Security::Tls ? "smtps://" : "smtp://") + server.host.toUtf8()
        + ":" + QByteArray::number(server.port);
    QByteArray const user_bytes = user.toUtf8();
    QByteArray password_bytes = password.toUtf8();
    QByteArray const ca = QFile::encodeName(m_account.ca_file);
    Exchange exchange { m_abort, {} };
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(
        c, CURLOPT_USE_SSL, server.security == Security::None ? CURLUSESSL_NONE : CURLUSESSL_ALL);
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    if (m_account.smtp_authenticate) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user_bytes.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password_bytes.constData());
    }
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(m_account.timeout_ms));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(std::max(1, m_account.timeout_ms / 1000)));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, m_account.timeout_ms / 1000)));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_abort);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watch_replies);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);

    std::map<QByteArray, QByteArray> reasons;
    for (QByteArray const& line : outbox.read_state(STATE_FILE))
        if (qsizetype tab = line.indexOf('\t'); tab > 0)
            reasons[line.left(tab)] = line.mid(tab + 1);
    auto save = [&] {
        QByteArrayList lines;
        for (auto const& [unique, reason] : reasons)
            if (outbox.files().count(unique))
                lines << unique + '\t' + reason;
        return outbox.write_state(STATE_FILE, lines);
    };

    Fault stopped;
    uint32_t done = 0;
    uint32_t const total = uint32_t(outbox.files().size());
    std::vector<LocalFolder::File> const files = [&] {
        std::vector<LocalFolder::File> list;
        for (auto const& [unique, file] : outbox.files())
            list.push_back(file);
        return list;
    }();
    for (auto const& file : files) {
        m_progress(QString("Sending message %1 of %2").arg(done + 1).arg(total), done, total);
        ++done;
        QFile input(QFile::decodeName(outbox.path() + (file.in_new ? "/new/" : "/cur/") + file.name));
        if (!input.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        QByteArray const bytes = input.readAll();
        auto summary = read_mime_summary(bytes);
        QString from = summary ? summary->from_address : QString();
        for (QString const& fallback : { m_account.address, m_account.return_address, m_account.user })
            if (from.isEmpty() && fallback.contains('@'))
                from = fallback;
        std::unique_ptr<curl_slist, CurlDeleter> recipients;
        if (summary)
            for (auto const* list : { &summary->to, &summary->cc, &summary->bcc })
                for (auto const& address : *list)
                    if (!address.address.isEmpty())
                        recipients.reset(
                            curl_slist_append(recipients.release(), bracketed(address.address).constData()));
        if (!recipients || from.isEmpty()) {
            reasons[file.unique]
                = recipients ? "The message says nobody sent it." : "The message has no recipients.";
            ++counts.not_sent;
            continue;
        }
        Upload upload { wire_form(bytes), 0 };
        QByteArray const envelope_from = bracketed(from);
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, envelope_from.constData());
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
        curl_easy_setopt(c, CURLOPT_READDATA, &upload);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.bytes.size()));
        exchange.last_reply.clear();
        error_text[0] = 0;
        CURLcode const code = curl_easy_perform(c);
        long reply = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
        QString const said = exchange.last_reply.isEmpty()
            ? QString::fromUtf8(error_text[0] ? error_text : curl_easy_strerror(code))
            : QString::fromUtf8(exchange.last_reply);
        if (code == CURLE_OK) {
            if (Fault failed = outbox.move_to(file, sent, "S"))
                return failed;
            reasons.erase(file.unique);
            ++counts.sent;
            // The IMAP sync that follows copies it to the server's Sent folder.
            if (m_account.type == "IMAP4") {
                LocalFolder const sent_folder(sent);
                if (Fault failed = sent_folder.write_state(
                        APPEND_FILE, sent_folder.read_state(APPEND_FILE) << file.unique))
                    return failed;
            }
            continue;
        }
        QString const where = QString("%1 port %2").arg(server.host).arg(server.port);
        switch (code) {
        case CURLE_LOGIN_DENIED:
            stopped = fault(ONESTOP_E_LOGIN,
                QString("%1 refused the user name or password for sending (%2).").arg(server.host, said));
            break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            stopped
                = fault(ONESTOP_E_CONNECT, QString("%1 cannot be reached for sending: %2").arg(where, said));
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            stopped = fault(
                ONESTOP_E_TLS, QString("The secure connection to %1 failed: %2").arg(server.host, said));
            break;
        case CURLE_USE_SSL_FAILED:
            stopped = fault(ONESTOP_E_INSECURE,
                QString("%1 does not offer a secure connection for sending.").arg(server.host));
            break;
        case CURLE_OPERATION_TIMEDOUT:
            stopped = fault(
                ONESTOP_E_TIMEOUT, QString("%1 did not answer in time while sending.").arg(server.host));
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            stopped = fault(ONESTOP_E_ABORTED, "The transfer was stopped.");
            break;
        default:
            if (reply >= 500 && reply < 600) {
                // The server refused this message; the others may still go.
                reasons[file.unique] = said.toUtf8().replace('\t', ' ').replace('\n', ' ');
                ++counts.not_sent;
                continue;
            }
            stopped = fault(ONESTOP_E_PROTOCOL, QString("Sending through %1 failed: %2").arg(where, said));
        }
        break;
    }
    password_bytes.fill(0);
    if (Fault failed = save())
        return failed;
    if (stopped)
        return stopped;
    if (counts.not_sent) {
        QStringList texts;
        for (auto const& [unique, reason] : reasons)
            if (outbox.files().count(unique))
                texts << QString::fromUtf8(reason);
        return fault(ONESTOP_E_SEND,
            QString("%1 message(s) stay in the Outbox: %2").arg(counts.not_sent).arg(texts.join("; ")));
    }
    return Fault::none();
}

} // namespace ambrel::transport
