#pragma once

// The application's event queue: numbered window messages posted to the main window object.
// A message that carries text owns it; removing a queued message frees its text.

#include <QEvent>
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>

namespace ambrel {

enum WindowMessageNumber : int {
    MSG_INIT = 1025,
    MSG_WORD = 1026,
    MSG_LISTEN = 1027,
    MSG_DOCMD = 1028,
    MSG_TTS_DONE = 1029,
    MSG_RECORD = 1030,
    MSG_REFRESH_STATUS = 1031,
    MSG_REPLY_HALTED = 1032,
    MSG_STOP_ALL = 1033,
    MSG_RESTART = 1034,
    MSG_NEW_MAIL = 1035,
    MSG_TRAY = 1036,
};

// True for the events that carry one of the numbers above.
inline bool is_window_message(QEvent const* event)
{
    int number = static_cast<int>(event->type());
    return number >= MSG_INIT && number <= MSG_TRAY;
}

// Returns the name of a message number ("MSG_WORD"), or "" for other numbers.
char const* message_name(int number);

class WindowMessage final : public QEvent {
public:
    WindowMessage(int number, std::optional<QString> text, qintptr wparam = 0, qintptr lparam = 0);
    ~WindowMessage() override;

    int number() const { return static_cast<int>(type()); }
    bool has_text() const { return m_text.has_value(); }
    QString const& text() const { return *m_text; }
    // Hands the text on (for example to a follow-up message); the message no longer has it.
    QString take_text();
    qintptr wparam() const { return m_wparam; }
    qintptr lparam() const { return m_lparam; }

    // Messages alive now that still own a text; tests use it to see that removal frees them.
    static int texts_alive() { return s_texts_alive.load(); }

private:
    std::optional<QString> m_text;
    qintptr m_wparam;
    qintptr m_lparam;
    static std::atomic<int> s_texts_alive;
};

// Posts and sends window messages to one receiver (the main window object). Posting is safe
// from any thread; sending and removal run on the receiver's thread.
class MessageQueue {
public:
    explicit MessageQueue(QObject* window = nullptr)
        : m_window(window)
    {
    }
    void set_window(QObject* window) { m_window = window; }
    QObject* window() const { return m_window; }

    void post(int number, qintptr wparam = 0, qintptr lparam = 0) const;
    void post_text(int number, QString text) const;
    // Delivers at once, bypassing the queue (the handler runs before this returns).
    void send(int number, qintptr wparam = 0, qintptr lparam = 0) const;
    void send_text(int number, QString text) const;
    // Drops every queued message numbered first..last for the window; their texts are freed.
    void remove_range(int first = MSG_INIT, int last = MSG_TRAY) const;

private:
    QObject* m_window;
};

} // namespace ambrel
