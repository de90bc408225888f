#pragma once

// Runs the real dialog engine over the dialog pages with a sample Inbox, playing the user's
// side from a script, and writes down what each side says as Markdown.

#include "EngineWindow.h"
#include "Notifier.h"
#include "NullServices.h"
#include "OptionsRecord.h"
#include "SampleMailbox.h"

#include <QStringList>
#include <memory>

namespace ambrel {

// Speech, listening, recording and playing as the conversation needs them, recorded instead of
// heard. The mail store's parts come from the sample mailbox.
class RecordingServices : public NullServices {
public:
    explicit RecordingServices(SampleMailbox& mailbox, OptionsRecord& options)
        : m_mailbox(mailbox)
        , m_options(options)
    {
    }
    EngineServices services();

    std::function<void(QString const&)> on_speech;
    std::function<void(QString const&)> on_event;

    bool speaking = false;
    bool listening = false;
    bool closed = false;

    // The engine's log goes to standard error when AMBREL_TRANSCRIPT_LOG is set.
    bool enabled() const override { return qEnvironmentVariableIsSet("AMBREL_TRANSCRIPT_LOG"); }
    void write(QString const& label, QString const& text) override;
    void say(QString const& text) override;
    void stop() override { speaking = false; }
    void start_listening(QString const& list, int seconds) override;
    void abort_listening() override { listening = false; }

    bool inbox_view_showing() override { return m_inbox_view; }
    bool message_view_showing() override { return m_message_view; }
    void leave_views() override { m_inbox_view = m_message_view = false; }
    void set_message_view_off() override { m_message_view = false; }
    void show_inbox_list() override
    {
        m_inbox_view = true;
        m_message_view = false;
    }
    void show_message() override
    {
        m_message_view = true;
        m_inbox_view = false;
    }

    void play_reply() override;
    void play_received() override;
    void send_voice_reply(bool reply_to_all, QString const& wav_path, bool send_now,
        std::function<void(ReplyOutcome const&)> done) override;

    void set_header_option(int value) override { m_options.set_header_option(uint32_t(value)); }
    void set_navigation_option(int value) override { m_options.set_navigation_option(uint32_t(value)); }
    void set_playback_option(int value) override { m_options.set_playback_option(uint32_t(value)); }
    int navigation_option() override { return int(m_options.navigation_option()); }
    void close_main_window() override;

    // Set by the driver; posts what finished playing leads to.
    std::function<void(QString const&)> post_page;

private:
    SampleMailbox& m_mailbox;
    OptionsRecord& m_options;
    bool m_inbox_view = false;
    bool m_message_view = false;
};

class Conversation : public QObject {
public:
    explicit Conversation(std::vector<SampleMessage> messages);
    ~Conversation() override;

    OptionsRecord& options() { return m_options; }

    void heading(QString const& title, QString const& introduction = {});
    // The application starts: the welcome sentence and the first page.
    void start();
    // The user says a word while Ambrel listens.
    void user_says(QString const& word);
    // Speech the recogniser cannot match to any of the words.
    void user_mumbles();
    // The user says nothing until the listening time runs out.
    void user_waits();
    void press_listen_button();
    void mail_arrives(SampleMessage message);

    // The transcript so far, and the steps that could not be played (Ambrel was not listening).
    QString markdown() const { return m_lines.join("\n\n") + "\n"; }
    QStringList const& problems() const { return m_problems; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Delivers queued window messages; true when there were any.
    bool deliver_posted();
    void note_page();
    void run_until_waiting();
    bool expect_listening(QString const& step);
    void other_message(WindowMessage& message);

    OptionsRecord m_options;
    std::unique_ptr<SampleMailbox> m_mailbox;
    std::unique_ptr<RecordingServices> m_services;
    std::unique_ptr<EngineWindow> m_window;
    int m_delivered = 0;
    bool m_recording = false;
    std::optional<QString> m_after_playing;
    QString m_page_shown;
    NotifierFunction m_previous_notifier;
    QStringList m_lines;
    QStringList m_problems;
};

} // namespace ambrel
