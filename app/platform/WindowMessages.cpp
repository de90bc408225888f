/*
 * Carries numbered messages to one window object through Qt's event system and counts the messages
 * that still own a text. A post gives a heap event to Qt, which deletes it after delivery or
 * removal; a send delivers a stack event before it returns. The constructor, the destructor and
 * take_text keep the count.
 */
#include "WindowMessages.h"

#include <QCoreApplication>

namespace ambrel {

std::atomic<int> WindowMessage::s_texts_alive { 0 };

char const* message_name(int number)
{
    static char const* const names[] = { "MSG_INIT", "MSG_WORD", "MSG_LISTEN", "MSG_DOCMD",
        "MSG_TTS_DONE", "MSG_RECORD", "MSG_REFRESH_STATUS", "MSG_REPLY_HALTED", "MSG_STOP_ALL",
        "MSG_RESTART", "MSG_NEW_MAIL", "MSG_TRAY" };
    // The table follows the order of the enum, so 1029 gives index 4, "MSG_TTS_DONE"; numbers
    // outside it must not reach the subtraction.
    if (number < MSG_INIT || number > MSG_TRAY)
        return "";
    return names[number - MSG_INIT];
}

WindowMessage::WindowMessage(int number, std::optional<QString> text, qintptr wparam, qintptr lparam)
    : QEvent(static_cast<QEvent::Type>(number))
    , m_text(std::move(text))
    , m_wparam(wparam)
    , m_lparam(lparam)
{
    if (m_text)
        ++s_texts_alive;
}

WindowMessage::~WindowMessage()
{
    if (m_text)
        --s_texts_alive;
}

QString WindowMessage::take_text()
{
    if (!m_text)
        return {};
    QString text = std::move(*m_text);
    // A moved-from optional still holds a value, so without the reset the destructor would lower
    // the count a second time.
    m_text.reset();
    --s_texts_alive;
    return text;
}

void MessageQueue::post(int number, qintptr wparam, qintptr lparam) const
{
    if (m_window)
        QCoreApplication::postEvent(m_window, new WindowMessage(number, std::nullopt, wparam, lparam));
}

void MessageQueue::post_text(int number, QString text) const
{
    if (m_window)
        QCoreApplication::postEvent(m_window, new WindowMessage(number, std::move(text)));
}

void MessageQueue::send(int number, qintptr wparam, qintptr lparam) const
{
    if (!m_window)
        return;
    WindowMessage message(number, std::nullopt, wparam, lparam);
    QCoreApplication::sendEvent(m_window, &message);
}

void MessageQueue::send_text(int number, QString text) const
{
    if (!m_window)
        return;
    WindowMessage message(number, std::move(text));
    QCoreApplication::sendEvent(m_window, &message);
}

void MessageQueue::remove_range(int first, int last) const
{
    if (!m_window)
        return;
    for (int number = first; number <= last; ++number)
        QCoreApplication::removePostedEvents(m_window, number);
}

} // namespace ambrel
