#pragma once

// SIGTERM, SIGINT and SIGHUP as a close message from the system. The handler only writes the
// signal's number into a pipe; a socket notifier reads it on the user-interface thread, where the
// orderly shutdown can run.

#include <QObject>

class QSocketNotifier;

namespace ambrel {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance at a time. The default actions come back when it goes.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    bool installed() const { return m_notifier != nullptr; }

Q_SIGNALS:
    // On the user-interface thread, once per signal delivered.
    void received(int number);

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace ambrel
