/*
 * Routes message boxes to one replaceable process-wide function and keeps the latest failure text,
 * both guarded by a single mutex.
 */
#include "Notifier.h"

#include <cstdio>
#include <mutex>

namespace ambrel {

namespace {

std::mutex s_mutex;
NotifierFunction s_notifier;
QString s_failure;

} // namespace

void notify(QString const& text, QString const& caption, NoticeIcon icon)
{
    // Copied under the lock and called after its release, so a notifier may itself call notify()
    // or set_notifier() without deadlocking.
    NotifierFunction notifier;
    {
        std::lock_guard lock(s_mutex);
        notifier = s_notifier;
    }
    Notice notice { text, caption, icon };
    if (notifier) {
        notifier(notice);
        return;
    }
    std::fprintf(stderr, "[%s] %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
}

void report_failure(QString const& detail)
{
    {
        std::lock_guard lock(s_mutex);
        s_failure = detail;
    }
    std::fprintf(stderr, "ambrel: %s\n", detail.toUtf8().constData());
}

QString last_failure()
{
    std::lock_guard lock(s_mutex);
    return s_failure;
}

void clear_failure()
{
    std::lock_guard lock(s_mutex);
    s_failure.clear();
}

NotifierFunction set_notifier(NotifierFunction notifier)
{
    std::lock_guard lock(s_mutex);
    // After the swap the parameter holds the replaced function, ready to be returned.
    std::swap(s_notifier, notifier);
    return notifier;
}

RecordingNotifier::RecordingNotifier()
{
    // The function captures this, so it is valid only while the recorder lives. Nested recorders
    // must end in reverse order for each to restore the right predecessor.
    m_previous = set_notifier([this](Notice const& notice) { m_notices.push_back(notice); });
}

RecordingNotifier::~RecordingNotifier()
{
    set_notifier(std::move(m_previous));
}

std::vector<QString> RecordingNotifier::texts() const
{
    std::vector<QString> texts;
    for (auto const& notice : m_notices)
        texts.push_back(notice.text);
    return texts;
}

} // namespace ambrel
