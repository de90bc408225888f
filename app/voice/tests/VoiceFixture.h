#pragma once

// What the speech input client's tests share: a Qt event loop, a window object that records the
// window messages it receives, temporary folders, the recogniser's file sound devices, and
// spoken words synthesised for the test.

#include "Notifier.h"
#include "Paths.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "WindowMessages.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ambrel::testing {

struct Received {
    int number = 0;
    QString text;
};

// The main window as far as the listen and reply threads see it.
class RecordingWindow final : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (auto* message = dynamic_cast<WindowMessage*>(event)) {
            m_received.push_back({ message->number(), message->has_text() ? message->text() : QString() });
            return true;
        }
        return QObject::event(event);
    }
    // Runs the event loop until `count` messages have arrived (or a minute has gone by).
    bool wait_for(size_t count, int seconds = 60)
    {
        QDeadlineTimer deadline(seconds * 1000);
        while (m_received.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return m_received.size() >= count;
    }
    // Lets queued events arrive for a moment.
    void settle()
    {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    }
    std::vector<Received> const& received() const { return m_received; }

private:
    std::vector<Received> m_received;
};

// Bytes that differ from their neighbours, so a misplaced slice shows.
inline QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed * 31 + i / 251) & 0xFF);
    return bytes;
}

// Synthesises `text` into a WAV file in `voice`: "espeak" (espeak-ng's en-us) or "espeak:VOICE"
// (e.g. "espeak:en-029+f4"), "flite:NAME"
// (a Flite voice, e.g. "flite:kal16") or "festival:NAME" (a Festival voice by its voice
// function, e.g. "festival:ked_diphone"). False when the synthesiser or voice is not installed.
inline bool synthesise(QString const& voice, QString const& text, QString const& wav)
{
    QString const engine = voice.section(':', 0, 0);
    QString const name = voice.section(':', 1);
    QProcess process;
    if (engine == "flite") {
        if (QStandardPaths::findExecutable("flite").isEmpty())
            return false;
        process.start("flite", { "-voice", name, "-t", text, "-o", wav });
    } else if (engine == "festival") {
        if (QStandardPaths::findExecutable("text2wave").isEmpty())
            return false;
        process.start("text2wave", { "-eval", "(voice_" + name + ")", "-o", wav });
        process.write(text.toUtf8() + "\n");
        process.closeWriteChannel();
    } else {
        if (QStandardPaths::findExecutable("espeak-ng").isEmpty())
            return false;
        process.start("espeak-ng", { "-v", name.isEmpty() ? QString("en-us") : name, "-w", wav, text });
    }
    return process.waitForFinished(30000) && process.exitCode() == 0 && QFile(wav).size() > 44;
}

// The recogniser's file sound devices: `capture` is the queue (a WAV file, a folder or a list
// file; empty for silence only), playback goes to numbered files in `playback_dir`.
inline void use_file_devices(QString const& capture, QString const& playback_dir, bool fast)
{
    qputenv("HARKWELL_CAPTURE_FILES", capture.isEmpty() ? QByteArray("none.wav") : capture.toUtf8());
    qputenv("HARKWELL_PLAYBACK_DIR", playback_dir.toUtf8());
    qputenv("HARKWELL_AUDIO_FAST", fast ? "1" : "0");
}

inline QStringList playback_files(QString const& dir)
{
    QStringList files = QDir(dir).entryList({ "playback-*.wav" }, QDir::Files, QDir::Name);
    for (QString& file : files)
        file = dir + "/" + file;
    return files;
}

// The samples of a 16-bit WAV file written by the playback device, without its header.
inline QByteArray wav_samples(QString const& path)
{
    return read_file(path).mid(44);
}

} // namespace ambrel::testing
