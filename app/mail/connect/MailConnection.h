#pragma once

// The connection of an internet account to its mail server through the account's transport
// library: connect, send and receive, disconnect, with the spoken progress and status-bar texts
// of each step. The library is loaded by the account's DLL setting and driven through its
// OneStopFactory handler. Every transport call runs on the worker, one at a time; what the
// callback shows and every reply come back to this thread in the order they were made.

#include "ConnectionHost.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace ambrel {

class MessageStoreSession;
class Worker;
struct TransportLink;
struct TextRelay;

// The library an account's DLL setting names: an absolute path as it is, a bare name in the
// library folder when it is there, else as the system finds it. Empty means the installed
// transport.
QString transport_library_path(QString const& dll);

inline constexpr int STATUS_REFRESH_MS = 5000; // timer 6
inline constexpr int TRANSPORT_RELEASE_MS = 2000; // timer 7
// How often a connected account looks for new mail unless its poll_minutes says otherwise.
inline constexpr double DEFAULT_POLL_MINUTES = 5;

// The account's poll_minutes as an interval: 0 when it turns polling off.
int poll_interval_ms(QString const& poll_minutes);

class MailConnection : public QObject {
    Q_OBJECT
public:
    // `session` gives the selected account's settings; both must outlive the connection.
    MailConnection(MessageStoreSession& session, Worker& worker);
    ~MailConnection() override;

    // The application around the connection; it must outlive it.
    void set_host(ConnectionHost& host) { m_host = &host; }

    // The Connect command: disconnects when connected, else connects and synchronises.
    void connect_command();
    // The Send/Receive command: synchronises, connecting and disconnecting around it when not
    // connected, so that the connection is left as it was.
    void send_receive_command();
    // Sends the Outbox without a word or a box, for a reply just put there: `done` hears whether
    // the transport took everything, and if not the transport's reason.
    void send_outbox(std::function<void(bool sent, QString const& reason)> done);

    // The user-visible state: true between "Connected." and "Disconnected.".
    bool is_connected() const { return m_connected; }
    // A handler is initialised and connected (until timer 7 releases it after a disconnect).
    bool transport_connected() const;
    // The selected account is an internet account whose transport library loads.
    bool transport_available();
    // A command or a transport call is running; a quiet poll for new mail does not count.
    bool busy() const { return m_in_command || m_job_running; }
    // A quiet synchronise started by the poll timer is running.
    bool polling() const { return m_poll_running; }

    QTimer& status_timer() { return m_status_timer; }
    QTimer& release_timer() { return m_release_timer; }
    // Runs while connected: each time it fires, new mail is fetched without a word.
    QTimer& poll_timer() { return m_poll_timer; }

private:
    struct Request;
    ConnectionHost& host();
    Request make_request();
    void connect(std::function<void(bool)> done);
    void synchronise(std::function<void()> done);
    void disconnect();
    void release_transport();
    void poll();
    void begin_command();
    void end_command();
    // Runs `job` on the worker and its reply here, unless the connection has gone.
    template<class Reply> void run(std::function<Reply()> job, std::function<void(Reply)> on_reply);

    MessageStoreSession& m_session;
    Worker& m_worker;
    ConnectionHost* m_host = nullptr;
    std::shared_ptr<TextRelay> m_relay;
    std::shared_ptr<TransportLink> m_link;
    bool m_connected = false;
    bool m_in_command = false;
    bool m_job_running = false;
    bool m_poll_running = false;
    QTimer m_status_timer;
    QTimer m_release_timer;
    QTimer m_poll_timer;
    QString m_checked_library;
    bool m_library_loads = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ambrel
