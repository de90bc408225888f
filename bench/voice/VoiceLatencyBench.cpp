// Latency of one spoken command through the real chain: the file capture device plays a spoken
// command at the pace of real time into the recogniser library; the listen thread posts
// MSG_WORD; the dialog engine echoes the word through speech output, whose audio device notes
// the first sample. The end of speech is counted on the capture's clock, which starts one frame
// before the first frame reaches the capture pipe. Printed per run: where the speech ends against
// the frame grid, the frames the decision waited for and the whole wait; then each stage of the
// road (the frames the recogniser waits for, replayed off the clock with the same models, and the
// times measured live), and the whole.
//
// Usage: bench_voice [runs] [word]   (defaults: 20 runs, "help", spoken by Flite's kal16 voice,
// which is kept for evaluation). Run it from the build tree: the installation and library
// folders default to <build>/share/ambrel and <build>/lib.

#include "AudioDevice.h"
#include "EngineWindow.h"
#include "Listener.h"
#include "Notifier.h"
#include "NullServices.h"
#include "OptionsRecord.h"
#include "PlaybackQueue.h"
#include "RecogniserBinding.h"
#include "RecogniserWordList.h"
#include "SessionReplay.h"
#include "SpeechOutput.h"
#include "WavFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int EXIT_LIMIT = 5; // the recogniser's default trailing-silence limit
constexpr double FRAME_MS = 1000.0 * harkwell::SAMPLES_PER_FRAME / harkwell::CAPTURE_RATE;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes synthesised samples as they come and notes when an utterance's first one arrives.
class FirstSampleDevice final : public AudioDevice {
public:
    ~FirstSampleDevice() override { close(); }
    int open(PlaybackQueue& queue, int) override
    {
        m_queue = &queue;
        m_stop = false;
        m_thread = std::thread([this] { run(); });
        return TTS_OK;
    }
    void close() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // `on_first` runs on the device's thread when the next utterance's first sample comes.
    void forget(std::function<void()> on_first)
    {
        std::lock_guard lock(m_mutex);
        m_first.reset();
        m_on_first = std::move(on_first);
    }
    std::optional<Clock::time_point> first() const
    {
        std::lock_guard lock(m_mutex);
        return m_first;
    }

private:
    void run()
    {
        std::vector<int16_t> buffer(512);
        while (!m_stop) {
            PullInfo info;
            // The wait ends as soon as samples are appended; the timeout only lets close() in.
            size_t const got
                = m_queue->pull_wait(buffer.data(), buffer.size(), info, std::chrono::milliseconds(20));
            if (!got)
                continue;
            auto const now = Clock::now();
            std::function<void()> on_first;
            {
                std::lock_guard lock(m_mutex);
                if (m_first)
                    continue;
                m_first = now;
                on_first = std::move(m_on_first);
            }
            if (on_first)
                on_first();
        }
    }
    PlaybackQueue* m_queue = nullptr;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_first;
    std::function<void()> m_on_first;
};

// Notes when each frame (1024 bytes) of the session reaches the capture pipe, from beside it.
class PipeWatch {
public:
    explicit PipeWatch(std::filesystem::path path)
        : m_path(std::move(path))
        , m_thread([this] { run(); })
    {
    }
    ~PipeWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<Clock::time_point> arrivals() const
    {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

private:
    void run()
    {
        while (!m_stop) {
            std::error_code error;
            auto const size = std::filesystem::file_size(m_path, error);
            auto const now = Clock::now();
            if (!error) {
                std::lock_guard lock(m_mutex);
                while (m_arrivals.size() < size / 1024)
                    m_arrivals.push_back(now);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    std::filesystem::path m_path;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_arrivals;
    std::thread m_thread;
};

// The engine's services: speech goes to the real speech output, listening to the real binding.
class BenchServices final : public NullServices {
public:
    BenchServices(SpeechOutput& speech, voice::RecogniserBinding& recogniser)
        : m_speech(speech)
        , m_recogniser(recogniser)
    {
    }
    void say(QString const& text) override
    {
        if (!said)
            said = Clock::now();
        m_speech.speak(text, SpeechStyle::help);
    }
    void stop() override { m_speech.stop(); }
    void flush() override { m_speech.flush(); }
    void prepare(QStringList const& texts) override { m_speech.prepare(texts, SpeechStyle::help); }
    void start_listening(QString const& list, int seconds) override
    {
        m_recogniser.start_listening(list, seconds);
    }
    void abort_listening() override { m_recogniser.abort_listening(); }

    std::optional<Clock::time_point> said;

private:
    SpeechOutput& m_speech;
    voice::RecogniserBinding& m_recogniser;
};

class TimedWindow final : public EngineWindow {
public:
    using EngineWindow::EngineWindow;
    std::optional<Clock::time_point> word_time;
    QString word;

protected:
    bool event(QEvent* event) override
    {
        if (auto* message = dynamic_cast<WindowMessage*>(event);
            message && message->number() == MSG_WORD && !word_time) {
            word_time = Clock::now();
            word = message->text();
        }
        return EngineWindow::event(event);
    }
};

struct Stage {
    char const* name;
    std::vector<double> values;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void print_stage(Stage const& stage)
{
    if (stage.values.empty())
        return;
    std::printf("  %-62s %7.2f %7.2f %7.2f\n", stage.name, median(stage.values),
        *std::min_element(stage.values.begin(), stage.values.end()),
        *std::max_element(stage.values.begin(), stage.values.end()));
}

void default_folder(char const* variable, QString const& folder)
{
    if (qEnvironmentVariableIsEmpty(variable))
        qputenv(variable, QDir::cleanPath(folder).toUtf8());
}

// Where the speech ends in the samples: after the last one louder than a whisper.
size_t speech_end(std::vector<int16_t> const& samples)
{
    for (size_t n = samples.size(); n > 0; --n) {
        if (std::abs(samples[n - 1]) > 300)
            return n;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QString const word = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString("help");
    QString const build = QCoreApplication::applicationDirPath() + "/..";
    default_folder("AMBREL_INSTALL_DIR", build + "/share/ambrel");
    default_folder("AMBREL_LIB_DIR", build + "/lib");
    QTemporaryDir temp;
    for (char const* variable : { "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" }) {
        QString const folder = temp.path() + "/" + variable;
        QDir().mkpath(folder);
        qputenv(variable, folder.toUtf8());
    }
    set_notifier([](Notice const& notice) { std::fprintf(stderr, "box: %s\n", qPrintable(notice.text)); });

    // The command as the capture device will play it, at the recogniser's rate.
    QString const spoken = temp.path() + "/spoken.wav";
    if (QProcess::execute("flite", { "-voice", "kal16", "-t", word, "-o", spoken }) != 0) {
        std::fprintf(stderr, "flite with the kal16 voice is needed\n");
        return 1;
    }
    auto samples = harkwell::read_wav_mono_11025(spoken.toStdString());
    if (!samples || samples->empty())
        return 1;
    // The recogniser takes a decision only when a whole frame (512 samples) has come, and never
    // on a frame whose number is one less than a multiple of 5, so the wait after the speech
    // depends on where it ends against that grid, which repeats every 5 frames. Each run shifts
    // the command by another share of those 5 frames, so the figures cover every position
    // instead of one lucky or unlucky one. One more run first warms up the chain, uncounted.
    size_t const period_samples = 5 * harkwell::SAMPLES_PER_FRAME;
    size_t const spoken_end = speech_end(*samples);
    std::vector<size_t> shifts { 0 };
    for (int run = 0; run < runs; ++run)
        shifts.push_back(period_samples * size_t(run) / size_t(runs));
    std::vector<std::vector<int16_t>> recordings;
    QFile list(temp.path() + "/queue.txt");
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    for (size_t run = 0; run < shifts.size(); ++run) {
        std::vector<int16_t> shifted(shifts[run], 0);
        shifted.insert(shifted.end(), samples->begin(), samples->end());
        QString const name = QString("command-%1.wav").arg(run);
        if (!harkwell::write_wav((temp.path() + "/" + name).toStdString(), shifted.data(), shifted.size()))
            return 1;
        list.write((name + "\n").toUtf8());
        recordings.push_back(std::move(shifted));
    }
    list.close();
    qputenv("HARKWELL_CAPTURE_FILES", list.fileName().toUtf8());
    qputenv("HARKWELL_AUDIO_FAST", "0");
    qputenv("HARKWELL_PLAYBACK_DIR", (temp.path() + "/playback").toUtf8());
    std::filesystem::path const pipe = (temp.path() + "/XDG_RUNTIME_DIR/harkwell/ZUREZE.pcm").toStdString();
    auto const frame_time = std::chrono::microseconds(int64_t(FRAME_MS * 1000));

    OptionsRecord options;
    auto device = std::make_unique<FirstSampleDevice>();
    FirstSampleDevice* first_sample = device.get();
    SpeechOutput speech(options, MessageQueue(), std::move(device));
    if (!speech.start())
        return 1;
    voice::RecogniserBinding binding { MessageQueue() };
    binding.set_listen_beep_source([] { return false; });
    BenchServices services(speech, binding);
    TimedWindow window(services.services());
    binding.set_window(&window);
    if (!binding.bind_recogniser())
        return 1;
    auto const models = binding.installed_models();
    auto replay = models ? SessionReplay::load(models->model.toStdString(), models->transform.toStdString())
                         : nullptr;
    if (!replay) {
        std::fprintf(stderr, "the installed models cannot be read for the replay\n");
        return 1;
    }
    // The list the engine hands over on a page offering the word.
    QString const command_list = word + ",help,listening off,general help";
    std::vector<std::string> const model_words = voice::RecogniserWordList(command_list).words();

    Stage rest { "rest of the frame the speech ends in", {} };
    Stage heard { "frames after it the models still take as the word", {} };
    Stage trailing { "trailing silence the exit rule waits for (> 5 frames)", {} };
    Stage held { "decision held off the frame before every 5th", {} };
    Stage ahead { "next frame, for the differences (look-ahead)", {} };
    Stage grid { "= capture clock when the deciding frame is complete", {} };
    Stage pacing { "capture device to the pipe (late pacing, watch lag)", {} };
    Stage frontend { "front end of that frame (replayed)", {} };
    Stage search { "search step and decision (replayed)", {} };
    Stage posting { "stop capture, completion event, listen thread, MSG_WORD", {} };
    Stage engine { "dialog engine: MSG_WORD to speaking the echo", {} };
    Stage synthesis { "echo (made ahead by espeak-ng) to the device's first sample", {} };
    Stage whole { "= end of speech to the first echo sample", {} };
    Stage start_up { "start of listening to capture (not counted above)", {} };
    int replay_differs = 0;

    std::printf("shift  speech end: frame, ms into it  frames waited  end of speech to echo\n");
    for (size_t run = 0; run < shifts.size(); ++run) {
        window.word_time.reset();
        services.said.reset();
        std::error_code error;
        std::filesystem::remove(pipe, error);
        QEventLoop loop;
        first_sample->forget(
            [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        auto const started = Clock::now();
        std::optional<std::vector<Clock::time_point>> arrivals;
        {
            PipeWatch watch(pipe);
            window.engine().listener().set_after_speech(0);
            binding.start_listening(command_list, 10);
            // The echoes made ahead, as the dialog engine does when it starts listening.
            QStringList echoes;
            for (QString const& listed : command_list.split(','))
                if (auto echo = Listener::spoken_echo(listed))
                    echoes << *echo;
            services.prepare(echoes);
            loop.exec();
            arrivals = watch.arrivals();
        }
        window.engine().interrupt();
        QThread::msleep(300);
        QCoreApplication::processEvents();
        if (!window.word_time || !first_sample->first() || !services.said || arrivals->empty()) {
            std::fprintf(stderr, "run %zu: no echo (word \"%s\")\n", run, qPrintable(window.word));
            continue;
        }
        // The end of speech on the capture's own clock, which starts with the capture. Frame k
        // is complete k + 1 frames after the start and reaches the pipe then or later, so the
        // earliest such start of all frames is the clock's.
        auto capture_start = arrivals->front() - frame_time;
        for (size_t k = 1; k < arrivals->size(); ++k)
            capture_start = std::min(capture_start, (*arrivals)[k] - frame_time * int64_t(k + 1));
        size_t const end_sample = shifts[run] + spoken_end;
        double const end_ms = 1000.0 * double(end_sample) / harkwell::CAPTURE_RATE;
        auto const end_of_speech = capture_start + std::chrono::microseconds(int64_t(end_ms * 1000));
        double const total = ms(*first_sample->first() - end_of_speech);
        auto const session = replay->replay(recordings[run], model_words, EXIT_LIMIT);
        int const end_frame = int((end_sample - 1) / harkwell::SAMPLES_PER_FRAME);
        // Feature frame i is audio frame i + 1 with the difference to frame i + 2.
        bool const same = session && QString::fromStdString(session->word).replace('_', ' ') == window.word
            && size_t(session->decision_frame + 2) < arrivals->size();
        if (run == 0)
            continue;
        whole.values.push_back(total);
        start_up.values.push_back(ms(capture_start - started));
        engine.values.push_back(ms(*services.said - *window.word_time));
        synthesis.values.push_back(ms(*first_sample->first() - *services.said));
        if (!same) {
            ++replay_differs;
            std::printf("%4zu   %3d, %4.1f                   (replay differs)  %6.1f ms\n", shifts[run],
                end_frame, end_ms - end_frame * FRAME_MS, total);
            continue;
        }
        int const decision = session->decision_frame;
        int const needed = decision + 2;
        rest.values.push_back((end_frame + 1) * FRAME_MS - end_ms);
        heard.values.push_back((session->trailing_start - end_frame) * FRAME_MS);
        trailing.values.push_back((EXIT_LIMIT + 1) * FRAME_MS);
        held.values.push_back((decision - session->trailing_start - EXIT_LIMIT) * FRAME_MS);
        ahead.values.push_back(FRAME_MS);
        grid.values.push_back((needed + 1) * FRAME_MS - end_ms);
        auto const complete
            = capture_start + std::chrono::microseconds(int64_t((needed + 1) * FRAME_MS * 1000));
        pacing.values.push_back(ms((*arrivals)[size_t(needed)] - complete));
        frontend.values.push_back(session->frontend_ms);
        search.values.push_back(session->search_ms);
        posting.values.push_back(
            ms(*window.word_time - (*arrivals)[size_t(needed)]) - session->frontend_ms - session->search_ms);
        std::printf("%4zu   %3d, %4.1f                   %3d            %6.1f ms\n", shifts[run], end_frame,
            end_ms - end_frame * FRAME_MS, needed - end_frame, total);
    }
    binding.unbind_recogniser();
    speech.shutdown();
    if (whole.values.empty())
        return 1;
    std::printf("spoken command \"%s\" (Flite kal16), heard as \"%s\", %zu of %d runs at real-time pace:\n",
        qPrintable(word), qPrintable(window.word), whole.values.size(), runs);
    std::printf("  speech ends %.0f ms into the %.0f ms recording, shifted by 0 to %.0f ms over the runs\n",
        1000.0 * double(spoken_end) / harkwell::CAPTURE_RATE,
        1000.0 * double(samples->size()) / harkwell::CAPTURE_RATE,
        1000.0 * double(period_samples) / harkwell::CAPTURE_RATE);
    if (replay_differs)
        std::printf(
            "  %d runs where the replay decided otherwise are left out of the stages\n", replay_differs);
    std::printf("  %-62s %7s %7s %7s\n", "stage (ms; each column taken over the runs on its own)", "median",
        "best", "worst");
    for (Stage const* stage : { &rest, &heard, &trailing, &held, &ahead, &grid, &pacing, &frontend, &search,
             &posting, &engine, &synthesis, &whole, &start_up })
        print_stage(*stage);
    std::printf("  target: median at most 400 ms, worst at most 500 ms\n");
    return 0;
}
