#pragma once

// Message boxes. Every box the system shows goes through notify(); the shell installs one that
// shows a real box, and tests install a RecordingNotifier so nothing waits for a click.

#include <QString>

#include <functional>
#include <vector>

namespace ambrel {

enum class NoticeIcon { None, Information, Warning, Error, Question };

struct Notice {
    QString text;
    QString caption;
    NoticeIcon icon = NoticeIcon::None;
    friend bool operator==(Notice const&, Notice const&) = default;
};

using NotifierFunction = std::function<void(Notice const&)>;

// Shows one message box (or whatever the installed notifier does with it). Without an installed
// notifier the box is written to standard error.
void notify(QString const& text, QString const& caption = {}, NoticeIcon icon = NoticeIcon::None);

// Why the program cannot go on, in more detail than its box gives (which file, what is wrong):
// written to standard error at once and kept until the next report, for the diagnostic log.
void report_failure(QString const& detail);
QString last_failure();
void clear_failure();

// Installs `notifier` and returns the one it replaces.
NotifierFunction set_notifier(NotifierFunction notifier);

// Records every box while it lives, then puts the previous notifier back.
class RecordingNotifier {
public:
    RecordingNotifier();
    ~RecordingNotifier();
    RecordingNotifier(RecordingNotifier const&) = delete;
    RecordingNotifier& operator=(RecordingNotifier const&) = delete;

    std::vector<Notice> const& notices() const { return m_notices; }
    std::vector<QString> texts() const;
    void clear() { m_notices.clear(); }

private:
    std::vector<Notice> m_notices;
    NotifierFunction m_previous;
};

} // namespace ambrel
