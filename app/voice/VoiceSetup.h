#pragma once

// The recognition set-up session, in which the recogniser learns its user's voice. For each word
// it says "Please say: read", records the user in the recogniser's voice-attachment mode (a beep,
// then capture until silence), checks the take and asks again when it is unusable, two takes a
// word. Then it adapts the installed models to the takes on a worker thread, puts the result in
// the user's voice folder and has the binding use it. Until then nothing of the models in use or
// the voice folder changes: the takes and the adapted files wait in a temporary folder beside it.
//
// Everything here runs on the user-interface thread; the recording and the adaptation report
// back through queued events. What the session says goes through SetupSpeech; the owner passes
// it the end of each utterance (on_speech_done) and each recognised word (on_word).

#include "Worker.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QTemporaryDir;

namespace ambrel::voice {

class RecogniserBinding;

// Speech in the help voice.
class SetupSpeech {
public:
    virtual ~SetupSpeech() = default;
    virtual void say(QString const& text) = 0;
    virtual void stop() = 0;
    virtual bool speaking() const = 0;
};

// What is wrong with a take, if anything.
enum class TakeProblem { None, NothingSaid, TooQuiet, Clipped };

struct TakeCheck {
    TakeProblem problem = TakeProblem::None;
    int peak = 0; // loudest sample, 0..32768
};

// Checks 16-bit mono samples at 11025 Hz as recorded for a take.
TakeCheck check_take(QByteArray const& samples);

// The words of the core vocabulary, as the pages write them ("reply all").
QStringList core_vocabulary();

class VoiceSetup final {
public:
    enum class Stage { Idle, Speaking, Recording, Choosing, Adapting, Done, Cancelled, Failed };

    // `words` defaults to the core vocabulary; the binding and speech outlive the session.
    VoiceSetup(RecogniserBinding& binding, SetupSpeech& speech, QStringList words = core_vocabulary());
    ~VoiceSetup();
    VoiceSetup(VoiceSetup const&) = delete;
    VoiceSetup& operator=(VoiceSetup const&) = delete;

    // Called after every change of what the session shows.
    void set_changed_handler(std::function<void()> handler) { m_changed = std::move(handler); }
    // Called once when the session has ended (done, cancelled or failed) and said so.
    void set_finished_handler(std::function<void(Stage)> handler) { m_finished = std::move(handler); }

    void start();
    // The buttons, and the spoken answers "skip", "repeat" and "cancel".
    void skip();
    void redo();
    void cancel();
    // The end of the session's last utterance (MSG_TTS_DONE).
    void on_speech_done();
    // A recognition result (MSG_WORD) while the session asked for an answer.
    void on_word(QString const& word);

    Stage stage() const { return m_stage; }
    bool active() const;
    QString word() const;
    int word_index() const { return m_word_index; }
    int word_count() const { return int(m_words.size()); }
    int take_number() const { return m_take + 1; }
    int last_peak() const { return m_last_peak; }
    int takes_kept() const { return int(m_takes.size()); }
    // A line for the screen: the last problem, or what happens now.
    QString status() const { return m_status; }

    // How many tries a take gets before the session asks what to do.
    static constexpr int TRIES = 3;
    static constexpr int TAKES_PER_WORD = 2;

private:
    enum class Next { Nothing, Record, Choose, Finish, NextWord };
    struct Take {
        QString word;
        QString wav;
    };
    struct AdaptReply {
        int code = -1;
        int bad_take = -1;
        QString message;
    };

    void say(QString const& text, Next next);
    void ask_for_word();
    void record_take();
    void on_take_recorded(int serial);
    void next_word();
    // `again` after a take was left out: nothing more is said.
    void adapt(bool again = false);
    void on_adapted(AdaptReply const& reply);
    bool install_models(QString const& adapted);
    void end(Stage stage, QString const& text);
    void finish();
    void restore_attachment_path();
    void stop_running();
    void changed();

    RecogniserBinding& m_binding;
    SetupSpeech& m_speech;
    std::vector<QString> m_words;
    std::function<void()> m_changed;
    std::function<void(Stage)> m_finished;
    Stage m_stage = Stage::Idle;
    Stage m_outcome = Stage::Idle;
    Next m_next = Next::Nothing;
    int m_word_index = 0;
    int m_take = 0;
    int m_tries = 0;
    int m_last_peak = 0;
    int m_serial = 0;
    QString m_status;
    std::vector<Take> m_takes;
    std::unique_ptr<QTemporaryDir> m_work;
    // The receiver of the recording thread's report.
    QObject m_receiver;
    // Last, so that it is destroyed first: its jobs end before the rest goes.
    std::unique_ptr<Worker> m_worker;
};

} // namespace ambrel::voice
