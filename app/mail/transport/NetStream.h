#pragma once

// One TCP connection, optionally under TLS through OpenSSL, with a deadline on every wait and a
// flag that aborts it from another thread. The certificate chain and the host name are checked
// before the handshake counts as done. libetpan reads and writes through it (etpan_low()).

#include "Fault.h"

#include <QByteArray>
#include <QString>
#include <atomic>

struct ssl_ctx_st;
struct ssl_st;
struct _mailstream_low;

namespace ambrel::transport {

class NetStream {
public:
    // `timeout_ms` bounds each wait for the server; `abort` (may be null) stops any wait soon.
    NetStream(int timeout_ms, std::atomic<bool> const* abort);
    ~NetStream();
    NetStream(NetStream const&) = delete;
    NetStream& operator=(NetStream const&) = delete;

    Fault connect_to(QString const& host, int port);
    // Starts TLS on the open connection and verifies the server's certificate for `host`
    // against `ca_file` (empty: the system's store).
    Fault start_tls(QString const& host, QString const& ca_file);

    // Return the byte count, 0 at the end of the stream, -1 on failure (see last_fault()).
    long read(void* buffer, size_t size);
    long write(void const* buffer, size_t size);
    void close();

    bool is_tls() const { return m_ssl != nullptr; }
    // Why the last read or write failed.
    Fault const& last_fault() const { return m_fault; }
    QString const& host() const { return m_host; }

    // A libetpan stream driver over this object; libetpan's free of it leaves this object alone.
    _mailstream_low* etpan_low();

private:
    bool wait(short events);
    Fault tls_fault(QString const& what);

    int m_fd = -1;
    int m_timeout_ms;
    std::atomic<bool> const* m_abort;
    ssl_ctx_st* m_context = nullptr;
    ssl_st* m_ssl = nullptr;
    QString m_host;
    Fault m_fault;
};

} // namespace ambrel::transport
