#pragma once

// A main window stand-in that counts the window messages speech posts to it, and a wait that
// runs the event loop until they arrive.

#include "TestFiles.h"
#include "WindowMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QThread>

#include <chrono>
#include <functional>

namespace ambrel::testing {

class MessageCounter : public QObject {
public:
    MessageCounter() { ensure_application(); }
    int done = 0;
    std::function<void()> on_done;
    bool event(QEvent* event) override
    {
        if (int(event->type()) != MSG_TTS_DONE)
            return QObject::event(event);
        ++done;
        if (on_done)
            on_done();
        return true;
    }
    // Runs the event loop until `count` MSG_TTS_DONE have arrived or 30 s have passed.
    bool wait_done(int count)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done < count && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        return done >= count;
    }
    // Runs the event loop a little longer, for messages that should not come.
    void settle(int milliseconds = 100)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
    }
};

inline QString read_text(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The time in front of each entry of the diagnostic log.
inline QString const LOG_TIME_PATTERN = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");

// The diagnostic log without the times, where an entry's text spans lines.
inline QString read_log_entries(QString const& path)
{
    QString text = read_text(path);
    text.replace(QRegularExpression("(^|\n)" + LOG_TIME_PATTERN), "\\1");
    return text;
}

inline QStringList wav_files(QString const& folder)
{
    QStringList names = QDir(folder).entryList({ "speech-*.wav" }, QDir::Files, QDir::Name);
    for (QString& name : names)
        name = folder + "/" + name;
    return names;
}

} // namespace ambrel::testing
