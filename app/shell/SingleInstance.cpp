#include "SingleInstance.h"

#include "Paths.h"

#include <QLocalSocket>

namespace ambrel {

namespace {

constexpr int CONNECT_TIMEOUT_MS = 1000;
constexpr char RAISE_REQUEST[] = "raise\n";

} // namespace

SingleInstance::SingleInstance()
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::on_connection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::socket_path()
{
    return runtime_dir() + "/ambrel.instance";
}

bool SingleInstance::claim()
{
    QString const path = socket_path();
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(CONNECT_TIMEOUT_MS)) {
        socket.write(RAISE_REQUEST);
        socket.waitForBytesWritten(CONNECT_TIMEOUT_MS);
        socket.disconnectFromServer();
        return false;
    }
    // Nobody answers: a socket file left by an instance that did not end cleanly is stale.
    QLocalServer::removeServer(path);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // Without the socket a later start cannot find this one, but this one still runs.
    if (!m_server.listen(path))
        qWarning("single instance: cannot listen on %s", qPrintable(path));
    return true;
}

void SingleInstance::on_connection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->readAll().contains("raise"))
                Q_EMIT raise_requested();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace ambrel
