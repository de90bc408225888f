#pragma once

// Keeps the desktop from blanking the screen or suspending while a conversation runs, through
// the session bus's screen saver service. Without a session bus or the service it does nothing.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace ambrel {

class IdleInhibitor : public QObject {
    Q_OBJECT
public:
    IdleInhibitor(QDBusConnection bus, QString application, QString reason, QObject* parent = nullptr);
    // Releases a held inhibition.
    ~IdleInhibitor() override;

    // Asks for the inhibition to be held or released; calls go out only when this changes.
    void set_held(bool held);
    bool held() const { return m_state->wanted; }

private:
    // Shared with a request on its way, whose answer may outlive this object.
    struct State {
        bool wanted = false;
        bool pending = false;
        std::optional<uint> cookie;
    };

    QDBusConnection m_bus;
    QString m_application;
    QString m_reason;
    std::shared_ptr<State> m_state;
};

} // namespace ambrel
