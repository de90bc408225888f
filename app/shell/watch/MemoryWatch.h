#pragma once

// Warns once through the desktop's notification service when available memory runs low, and
// then asks for the conversation to stop. The warning is not repeated while its notification
// is still shown; without a session bus or a notification service nothing happens.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace ambrel {

// MemAvailable of a meminfo file, in bytes; nothing when the file or the line is missing.
std::optional<uint64_t> available_memory(QString const& meminfo_file = "/proc/meminfo");

class MemoryWatch : public QObject {
    Q_OBJECT
public:
    // A threshold that leaves room for the speech engine, the recogniser and the window.
    static constexpr uint32_t DEFAULT_THRESHOLD_KB = 128 * 1024;
    static constexpr int SHOWN_MS = 20 * 1000;

    // `stop_all` runs after each warning has been shown.
    MemoryWatch(QDBusConnection bus, std::function<void()> stop_all, QObject* parent = nullptr);

    void set_threshold_kb(uint32_t kilobytes) { m_threshold_kb = kilobytes; }
    uint32_t threshold_kb() const { return m_threshold_kb; }
    void set_meminfo_file(QString const& file) { m_meminfo_file = file; }

    // Shows the warning when less than the threshold is available and no warning is shown yet.
    void check_memory();
    // True from the request of a warning until its notification is closed.
    bool warning_shown() const { return m_state != State::None; }

private Q_SLOTS:
    void on_notification_closed(uint id, uint reason);

private:
    enum class State { None, Requested, Shown };
    QString warning_text() const;

    QDBusConnection m_bus;
    std::function<void()> m_stop_all;
    QString m_meminfo_file = "/proc/meminfo";
    uint32_t m_threshold_kb = DEFAULT_THRESHOLD_KB;
    State m_state = State::None;
    uint m_id = 0;
};

} // namespace ambrel
