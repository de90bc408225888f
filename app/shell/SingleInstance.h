#pragma once

// One running Ambrel per user. The first instance listens on a local socket in the runtime
// folder; a later one connects, asks it to come forward and ends.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace ambrel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    SingleInstance();
    ~SingleInstance() override;

    // The socket's path, under runtime_dir().
    static QString socket_path();

    // True when this is the only instance (it now listens). False when another runs: it has
    // been asked to bring its window forward.
    bool claim();

Q_SIGNALS:
    // Another start asked this instance to bring its window forward.
    void raise_requested();

private:
    void on_connection();
    QLocalServer m_server;
};

} // namespace ambrel
