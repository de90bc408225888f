/*
 * Opens a non-blocking TCP connection, can put it under TLS, and carries bytes over it for direct
 * callers and for libetpan. The usual order is connect_to, then start_tls if wanted, then read and
 * write, which go through OpenSSL once m_ssl is set and straight to the socket before that. When a
 * socket operation cannot proceed, control passes to wait, which polls until the socket is ready,
 * the deadline passes or the abort flag is set. A failed wait leaves its reason in m_fault, as do
 * failed reads and writes, while the connect and TLS steps return their Fault directly.
 */
#include "NetStream.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libetpan/libetpan.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ambrel::transport {

namespace {

// How often a wait looks at the abort flag.
constexpr int ABORT_CHECK_MS = 100;

// inet_pton accepts bare addresses only, so an IPv6 address in square brackets counts as a name.
// The buffer is sized for IPv6 and so also holds the shorter IPv4 form.
bool is_ip_literal(QByteArray const& host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.constData(), address) == 1
        || inet_pton(AF_INET6, host.constData(), address) == 1;
}

// Empties OpenSSL's error queue for this thread, oldest entry first, and joins the entries with
// semicolons. The result is empty when nothing was queued.
QString openssl_errors()
{
    QString text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += (text.isEmpty() ? "" : "; ") + QString::fromUtf8(buffer);
    }
    return text;
}

NetStream* net_of(mailstream_low* low)
{
    return static_cast<NetStream*>(low->data);
}

ssize_t etpan_read(mailstream_low* low, void* buffer, size_t size)
{
    return net_of(low)->read(buffer, size);
}
ssize_t etpan_write(mailstream_low* low, void const* buffer, size_t size)
{
    return net_of(low)->write(buffer, size);
}
int etpan_close(mailstream_low* low)
{
    net_of(low)->close();
    return 0;
}
// No descriptor is handed out, so libetpan cannot wait on the socket itself and bypass the
// deadline and abort flag.
int etpan_get_fd(mailstream_low*)
{
    return -1;
}
// The NetStream belongs to its session, not to libetpan.
void etpan_free(mailstream_low* low)
{
    ::free(low);
}
void etpan_cancel(mailstream_low*) { }
struct mailstream_cancel* etpan_get_cancel(mailstream_low*)
{
    return nullptr;
}
carray* etpan_certificates(mailstream_low*)
{
    return nullptr;
}

// The entries are matched by position, so their order must follow libetpan's struct. The read and
// write entries pass on NetStream's results unchanged: a count, 0 or -1.
mailstream_low_driver ETPAN_DRIVER = { etpan_read, etpan_write, etpan_close, etpan_get_fd, etpan_free,
    etpan_cancel, etpan_get_cancel, etpan_certificates, nullptr, nullptr, nullptr };

} // namespace

NetStream::NetStream(int timeout_ms, std::atomic<bool> const* abort)
    : m_timeout_ms(timeout_ms)
    , m_abort(abort)
{
}

NetStream::~NetStream()
{
    close();
}

// May be called repeatedly, since each handle is reset once released. SSL_set_fd leaves ownership
// of the descriptor here, so SSL_free does not close it and the socket needs its own close.
// m_fault is left alone, so the reason for a failure survives.
void NetStream::close()
{
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_context) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Drops any earlier connection, then tries the resolved addresses in turn until one accepts. Each
// attempt gets the full timeout: with 30000 ms and three silent addresses, the call can take about
// 90 seconds. If none accepts, the last recorded failure is returned.
Fault NetStream::connect_to(QString const& host, int port)
{
    close();
    m_host = host;
    QString const where = QString("%1 port %2").arg(host).arg(port);
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    QByteArray const service = QByteArray::number(port);
    if (int code = getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found))
        return fault(ONESTOP_E_CONNECT, QString("%1 cannot be found: %2").arg(host, gai_strerror(code)));
    Fault result = fault(ONESTOP_E_CONNECT, where + " cannot be reached.");
    for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        m_fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
            candidate->ai_protocol);
        if (m_fd < 0)
            continue;
        int rc = ::connect(m_fd, candidate->ai_addr, candidate->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            if (wait(POLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                // Writability only says that the attempt has ended; SO_ERROR tells whether it
                // succeeded.
                getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
                rc = error == 0 ? 0 : -1;
                errno = error;
            } else {
                // An abort ends the search, whereas a timeout moves on to the next address.
                // Setting errno to ETIMEDOUT keeps the check below from replacing this more
                // precise message.
                result = m_fault;
                result.detail = where + ": " + result.detail;
                if (result.status == ONESTOP_E_ABORTED)
                    break;
                rc = -1;
                errno = ETIMEDOUT;
            }
        }
        if (rc == 0) {
            int on = 1;
            setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            freeaddrinfo(found);
            // An earlier address may have left a timeout here, which must not pass for a fault of
            // the working connection.
            m_fault = {};
            return Fault::none();
        }
        if (errno != ETIMEDOUT)
            result
                = fault(ONESTOP_E_CONNECT, QString("%1 cannot be reached: %2").arg(where, strerror(errno)));
        ::close(m_fd);
        m_fd = -1;
    }
    freeaddrinfo(found);
    return result;
}

// Returns true when poll reports anything, including an error or hang-up, which the caller's next
// socket call then reveals. The clock starts afresh on each call, so the timeout limits one
// silence and not a whole transfer.
bool NetStream::wait(short events)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (m_abort && m_abort->load()) {
            m_fault = fault(ONESTOP_E_ABORTED, "The transfer was stopped.");
            return false;
        }
        qint64 const left = m_timeout_ms - clock.elapsed();
        if (left <= 0) {
            m_fault = fault(ONESTOP_E_TIMEOUT,
                QString("%1 did not answer within %2 seconds.").arg(m_host).arg(m_timeout_ms / 1000.0));
            return false;
        }
        pollfd entry { m_fd, events, 0 };
        // Sleeps in short slices so that an abort is noticed within about 100 ms. With 40 ms left,
        // the slice is 40 ms, so the deadline is not overrun by a full slice.
        int rc = poll(&entry, 1, int(std::min<qint64>(left, ABORT_CHECK_MS)));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR) {
            m_fault = fault(
                ONESTOP_E_PROTOCOL, QString("Waiting for %1 failed: %2").arg(m_host, strerror(errno)));
            return false;
        }
    }
}

// The verification result and the error queue must be read before close frees m_ssl. A certificate
// problem takes precedence over the queued errors, as it tells the user more.
Fault NetStream::tls_fault(QString const& what)
{
    long verify = m_ssl ? SSL_get_verify_result(m_ssl) : X509_V_OK;
    QString detail = what;
    if (verify != X509_V_OK)
        detail += QString(": the certificate of %1 is not trusted (%2)")
                      .arg(m_host, X509_verify_cert_error_string(verify));
    else if (QString errors = openssl_errors(); !errors.isEmpty())
        detail += ": " + errors;
    close();
    return fault(ONESTOP_E_TLS, detail);
}

Fault NetStream::start_tls(QString const& host, QString const& ca_file)
{
    // Stale errors from earlier OpenSSL calls on this thread would otherwise show up in this
    // handshake's results.
    ERR_clear_error();
    m_context = SSL_CTX_new(TLS_client_method());
    if (!m_context)
        return tls_fault("TLS cannot be set up");
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    if (!ca_file.isEmpty()) {
        if (SSL_CTX_load_verify_locations(m_context, ca_file.toLocal8Bit().constData(), nullptr) != 1)
            return tls_fault(QString("The certificate file %1 cannot be read").arg(ca_file));
    } else if (SSL_CTX_set_default_verify_paths(m_context) != 1) {
        return tls_fault("The system's certificates cannot be read");
    }
    m_ssl = SSL_new(m_context);
    if (!m_ssl)
        return tls_fault("TLS cannot be set up");
    QByteArray const name = host.toUtf8();
    // The host name (or address) must match the certificate; OpenSSL checks it in the handshake.
    if (is_ip_literal(name)) {
        // An address is checked against the certificate's IP entries and is not sent as SNI, which
        // carries host names only.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.constData());
    } else {
        SSL_set_tlsext_host_name(m_ssl, name.constData());
        SSL_set1_host(m_ssl, name.constData());
    }
    SSL_set_fd(m_ssl, m_fd);
    for (;;) {
        int rc = SSL_connect(m_ssl);
        if (rc == 1)
            break;
        int error = SSL_get_error(m_ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
                Fault failed = m_fault;
                close();
                return failed;
            }
            continue;
        }
        return tls_fault(QString("The secure connection to %1 failed").arg(host));
    }
    // OpenSSL also reports X509_V_OK when the peer sent no certificate, so its presence is tested
    // separately.
    if (SSL_get_verify_result(m_ssl) != X509_V_OK || !SSL_get0_peer_certificate(m_ssl))
        return tls_fault(QString("The secure connection to %1 failed").arg(host));
    return Fault::none();
}

long NetStream::read(void* buffer, size_t size)
{
    if (m_fd < 0) {
        m_fault = fault(ONESTOP_E_PROTOCOL, "The connection is closed.");
        return -1;
    }
    for (;;) {
        if (m_ssl) {
            // SSL_read takes an int length, so one call asks for at most 1073741824 bytes; a short
            // count is normal.
            int rc = SSL_read(m_ssl, buffer, int(std::min<size_t>(size, 1 << 30)));
            if (rc > 0)
                return rc;
            int error = SSL_get_error(m_ssl, rc);
            // The peer ended TLS properly, which is the only end of stream reported as 0 under
            // TLS. A connection that merely drops gives -1, so cut-off data is not taken for
            // complete.
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                    return -1;
                continue;
            }
            if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                m_fault = fault(ONESTOP_E_PROTOCOL, QString("%1 closed the connection.").arg(m_host));
                return -1;
            }
        } else {
            ssize_t rc = recv(m_fd, buffer, size, MSG_DONTWAIT);
            if (rc >= 0)
                return rc;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (!wait(POLLIN))
                    return -1;
                continue;
            }
        }
        m_fault = fault(ONESTOP_E_PROTOCOL, QString("The connection to %1 was lost.").arg(m_host));
        return -1;
    }
}

// Loops until everything is sent: 5000 bytes may go out as 3000 and then 2000, and the result is
// 5000. A failure midway returns -1 without saying how much had gone out. An empty write returns 0
// even when the connection is closed.
long NetStream::write(void const* buffer, size_t size)
{
    auto const* bytes = static_cast<char const*>(buffer);
    size_t done = 0;
    while (done < size) {
        if (m_fd < 0) {
            m_fault = fault(ONESTOP_E_PROTOCOL, "The connection is closed.");
            return -1;
        }
        if (m_ssl) {
            int rc = SSL_write(m_ssl, bytes + done, int(std::min<size_t>(size - done, 1 << 30)));
            if (rc > 0) {
                done += size_t(rc);
                continue;
            }
            int error = SSL_get_error(m_ssl, rc);
            // Since done has not moved, the retry passes the same pointer and length, as OpenSSL
            // requires. TLS may need to read before it can write, hence the choice of event.
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                    return -1;
                continue;
            }
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an error here; otherwise SIGPIPE
            // could end the process.
            ssize_t rc = send(m_fd, bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (rc >= 0) {
                done += size_t(rc);
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (!wait(POLLOUT))
                    return -1;
                continue;
            }
        }
        m_fault = fault(ONESTOP_E_PROTOCOL, QString("The connection to %1 was lost.").arg(m_host));
        return -1;
    }
    return long(done);
}

_mailstream_low* NetStream::etpan_low()
{
    // Clears old failures so that last_fault speaks only of libetpan's use of the stream. The
    // returned object points back to this NetStream, which must outlive it.
    m_fault = {};
    return mailstream_low_new(this, &ETPAN_DRIVER);
}

} // namespace ambrel::transport
