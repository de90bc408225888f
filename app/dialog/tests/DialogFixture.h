#pragma once

// Helpers shared by the dialog tests: a Qt application for the event queue, page files in a
// temporary folder, a window object that records posted messages, and services that record
// what the engine asked of them.

#include "NullServices.h"
#include "Paths.h"
#include "QtPrinters.h"
#include "TestEnvironment.h"
#include "WindowMessages.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace ambrel::testing {

// Built on the first call and shared from then on, as Qt allows one application object per
// process. The arguments are static too, because QCoreApplication refers to them for as long as it
// lives.
inline QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "dialog_tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication application(argc, argv);
    return application;
}

// Writes `bytes` as a page file and returns its path.
inline QString write_file(QString const& path, QByteArray const& bytes)
{
    // Opening for writing empties a file that already exists. The file is closed when the function
    // returns, so the caller can read it at once.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

struct Posted {
    int number;
    QString text;
    friend bool operator==(Posted const&, Posted const&) = default;
};

// Records the window messages it receives, without acting on them.
class RecordingWindow : public QObject {
public:
    // Emptied at the start of each drain, so a test sees each batch of messages once.
    std::vector<Posted> seen;

    // Delivers what is queued and returns it.
    std::vector<Posted> drain()
    {
        seen.clear();
        QCoreApplication::sendPostedEvents(this);
        return seen;
    }

protected:
    bool event(QEvent* event) override
    {
        if (!is_window_message(event))
            return QObject::event(event);
        auto* message = static_cast<WindowMessage*>(event);
        // A message without text is recorded with an empty string, which is why tests compare with
        // { MSG_RECORD, "" }.
        seen.push_back({ message->number(), message->has_text() ? message->take_text() : QString() });
        return true;
    }
};

// Services with a small mailbox and a record of what was spoken and asked.
class FakeServices : public NullServices {
public:
    QStringList spoken;
    // What the sender says became of a reply.
    ReplyOutcome reply_outcome;
    QStringList listened;
    QList<QStringList> prepared;
    QStringList log_lines;
    QStringList calls;
    QStringList titles;
    bool logging = false;
    QString status = "You have 2 new messages.\n";
    QString header = "Message from Ann.\n";
    bool replies = true;
    int message_count = 0;
    int selection = 0;
    bool message_view = false;
    bool inbox_view = false;
    bool text_remains = false;
    bool voice_attachment = false;
    bool connected = false;
    bool probing = true;
    bool probe_later = false;
    bool header_later = false;
    std::function<void()> header_in;
    int probes = 0;
    std::function<void(bool)> probe_answer;
    int navigation = 0;
    QByteArray viewer_source;

    bool enabled() const override { return logging; }
    void write(QString const& label, QString const& text) override { log_lines << label + " - " + text; }
    void say(QString const& text) override { spoken << text; }
    void prepare(QStringList const& texts) override { prepared << texts; }
    void stop() override { calls << "stop"; }
    void start_listening(QString const& list, int seconds) override
    {
        listened << list + " @" + QString::number(seconds);
    }
    void abort_listening() override { calls << "abort_listening"; }
    QString status_text() override { return status; }
    QString header_text(bool no_talk, bool& full) override
    {
        QString text = no_talk ? QString() : (full ? "Full " : "") + header;
        full = false;
        return text;
    }
    // With `header_later` the header waits until the test calls the kept `header_in`.
    bool header_ready() override { return !header_later; }
    void when_header_ready(std::function<void()> ready) override
    {
        header_later = false;
        header_in = std::move(ready);
    }
    QString body_text() override { return "The body.\n"; }
    bool has_voice_attachment() override { return voice_attachment; }
    int count() override { return message_count; }
    bool move_selection(int delta) override
    {
        int const last = message_count - 1;
        if ((delta < 0 && selection <= 0) || (delta > 0 && selection >= last))
            return true;
        selection = std::clamp(selection + delta, 0, std::max(last, 0));
        return false;
    }
    void select(int index) override
    {
        selection = (index < 0 || index >= message_count) ? message_count - 1 : index;
    }
    void mark_selected_read() override { calls << "mark_read"; }
    void start_reading(std::function<void(bool)> started) override
    {
        calls << "start_reading";
        started(text_remains);
    }
    void reset_position() override { calls << "reset_position"; }
    void reading_finished() override { calls << "reading_finished"; }
    bool inbox_view_showing() override { return inbox_view; }
    bool message_view_showing() override { return message_view; }
    void set_message_view_off() override { message_view = false; }
    void set_title(QString const& title) override { titles << title; }
    void clear() override
    {
        viewer_source.clear();
        calls << "viewer_clear";
    }
    void add_text(QByteArray const& bytes) override { viewer_source += bytes; }
    void end_source() override { calls << "end_source"; }
    void navigate(QString const& url) override { calls << "navigate " + url; }
    void assemble() override { calls << "assemble"; }
    void play_reply() override { calls << "play_reply"; }
    void play_received() override { calls << "play_received"; }
    // As the voice reply does, the recordings so far go.
    void discard() override
    {
        calls << "discard";
        QFile::remove(full_path("Voice.Pcm"));
        QFile::remove(full_path("Record.Pcm"));
    }
    QString convert_to_wav() override
    {
        calls << "convert_to_wav";
        return full_path("Voice.wav");
    }
    void send_voice_reply(
        bool all, QString const& path, bool now, std::function<void(ReplyOutcome const&)> done) override
    {
        calls << QString("send %1 %2 %3").arg(all).arg(path.section('/', -1)).arg(now);
        done(reply_outcome);
    }
    bool replies_allowed() override { return replies; }
    // Answers at once, or with `probe_later` when the test calls the kept answer.
    void probe(std::function<void(bool)> answer) override
    {
        ++probes;
        if (probe_later)
            probe_answer = std::move(answer);
        else
            answer(connected);
    }
    bool can_probe() override { return probing; }
    int navigation_option() override { return navigation; }
    void set_navigation_option(int value) override { navigation = value; }
    void set_header_option(int value) override { calls << QString("header_option %1").arg(value); }
    void close_main_window() override { calls << "close"; }
};

} // namespace ambrel::testing
