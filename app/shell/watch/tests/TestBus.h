#pragma once

// A private session bus for one test: a dbus-daemon of its own, with a notification service and
// a screen saver served from a connection of the test's own.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>

namespace ambrel::testing {

// A notification service that remembers what it was asked to show.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id;
        QString summary;
        QString body;
        int timeout;
    };
    QList<Shown> shown;
    QSet<uint> open;

    // Closes a notification as the user or the timeout does (2 dismissed, 1 expired).
    void close(uint id, uint reason);

public Q_SLOTS:
    uint Notify(QString const& application, uint replaces, QString const& icon, QString const& summary,
        QString const& body, QStringList const& actions, QVariantMap const& hints, int timeout);
    QStringList GetCapabilities();

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
};

// A screen saver that counts the inhibitions it holds.
class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QSet<uint> held;
    int requests = 0;

public Q_SLOTS:
    uint Inhibit(QString const& application, QString const& reason);
    void UnInhibit(uint cookie);
};

class TestBus {
public:
    enum Services { WITH_SERVICES, NO_SERVICES };
    // Needs a QCoreApplication.
    explicit TestBus(Services services = WITH_SERVICES);
    ~TestBus();
    bool running() const { return m_services && m_services->isConnected(); }
    QString const& address() const { return m_address; }
    // The connection a test's code under test uses.
    QDBusConnection client() const;

    NotificationServer notifications;
    ScreenSaver screen_saver;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_services;
};

} // namespace ambrel::testing
