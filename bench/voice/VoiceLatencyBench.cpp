// Latency of one spoken command through the real chain: the file capture device plays a spoken
// command at the pace of real time into the recogniser library; the listen thread posts
// MSG_WORD; the dialog engine echoes the word through speech output, whose audio device notes
// the first sample. The end of speech is counted on the capture's clock, which starts one frame
// before the first frame reaches the capture pipe. Printed per run: where the speech ends against
// the frame grid and the whole wait; then end of speech to MSG_WORD (recogniser), MSG_WORD to the
// echo's first sample (engine and synthesis), and the whole.
//
// Usage: bench_voice [runs] [word]   (defaults: 20 runs, "help", spoken by Flite's kal16 voice,
// which is kept for evaluation). Run it from the build tree: the installation and library
// folders default to <build>/share/ambrel and <build>/lib.

#include "AudioDevice.h"
#include "EngineWindow.h"
#include "NullServices.h"
#include "Notifier.h"
#include "OptionsRecord.h"
#include "PlaybackQueue.h"
#include "RecogniserBinding.h"
#include "SpeechOutput.h"
#include "WavFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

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
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_first.reset();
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
            size_t const got = m_queue->pull_wait(buffer.data(), buffer.size(), info, std::chrono::milliseconds(2));
            if (got) {
                auto const now = Clock::now();
                std::lock_guard lock(m_mutex);
                if (!m_first)
                    m_first = now;
            }
        }
    }
    PlaybackQueue* m_queue = nullptr;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_first;
};

// The engine's services: speech goes to the real speech output, listening to the real binding.
class BenchServices final : public NullServices {
public:
    BenchServices(SpeechOutput& speech, voice::RecogniserBinding& recogniser)
        : m_speech(speech)
        , m_recogniser(recogniser)
    {
    }
    void say(QString const& text) override { m_speech.speak(text, SpeechStyle::help); }
    void stop() override { m_speech.stop(); }
    void flush() override { m_speech.flush(); }
    void start_listening(QString const& list, int seconds) override { m_recogniser.start_listening(list, seconds); }
    void abort_listening() override { m_recogniser.abort_listening(); }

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
        if (auto* message = dynamic_cast<WindowMessage*>(event); message && message->number() == MSG_WORD && !word_time) {
            word_time = Clock::now();
            word = message->text();
        }
        return EngineWindow::event(event);
    }
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void default_folder(char const* variable, QString const& folder)
{
    if (qEnvironmentVariableIsEmpty(variable))
        qputenv(variable, QDir::cleanPath(folder).toUtf8());
}

// Where the speech ends in the samples: the last one louder than a whisper.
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
    size_t const period_samples = 5 * 512;
    size_t const spoken_end = speech_end(*samples);
    std::vector<size_t> shifts { 0 };
    for (int run = 0; run < runs; ++run)
        shifts.push_back(period_samples * size_t(run) / size_t(runs));
    QFile list(temp.path() + "/queue.txt");
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    for (size_t run = 0; run < shifts.size(); ++run) {
        std::vector<int16_t> shifted(shifts[run], 0);
        shifted.insert(shifted.end(), samples->begin(), samples->end());
        QString const name = QString("command-%1.wav").arg(run);
        harkwell::write_wav((temp.path() + "/" + name).toStdString(), shifted.data(), shifted.size());
        list.write((name + "\n").toUtf8());
    }
    list.close();
    qputenv("HARKWELL_CAPTURE_FILES", list.fileName().toUtf8());
    qputenv("HARKWELL_AUDIO_FAST", "0");
    qputenv("HARKWELL_PLAYBACK_DIR", (temp.path() + "/playback").toUtf8());
    // The capture pipe: the first frame reaches it one frame after capture begins.
    std::filesystem::path const pipe = (temp.path() + "/XDG_RUNTIME_DIR/harkwell/ZUREZE.pcm").toStdString();
    auto const frame_time = std::chrono::microseconds(512 * 1000000 / harkwell::CAPTURE_RATE);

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

    std::vector<double> start_up, recogniser, echo, whole;
    std::printf("shift  speech end: frame, ms into it  end of speech to echo\n");
    for (size_t run = 0; run < shifts.size(); ++run) {
        window.word_time.reset();
        first_sample->forget();
        std::error_code error;
        std::filesystem::remove(pipe, error);
        std::optional<Clock::time_point> capture_start;
        auto const started = Clock::now();
        // The list the engine hands over on a page offering the word.
        window.engine().listener().set_after_speech(0);
        binding.start_listening(word + ",help,listening off,general help", 10);
        auto const deadline = started + std::chrono::seconds(20);
        while (!first_sample->first() && Clock::now() < deadline) {
            if (!capture_start && std::filesystem::file_size(pipe, error) >= 1024 && !error)
                capture_start = Clock::now() - frame_time;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(100);
        }
        if (!window.word_time || !first_sample->first() || !capture_start) {
            std::fprintf(stderr, "run %zu: no echo (word \"%s\")\n", run, qPrintable(window.word));
            continue;
        }
        // The end of speech on the capture's own clock, which starts with the capture.
        size_t const end_sample = shifts[run] + spoken_end;
        double const end_ms = 1000.0 * double(end_sample) / harkwell::CAPTURE_RATE;
        auto const end_of_speech = *capture_start + std::chrono::microseconds(int64_t(end_ms * 1000));
        double const total = ms(*first_sample->first() - end_of_speech);
        if (run > 0) {
            start_up.push_back(ms(*capture_start - started));
            recogniser.push_back(ms(*window.word_time - end_of_speech));
            echo.push_back(ms(*first_sample->first() - *window.word_time));
            whole.push_back(total);
            std::printf("%4zu   %3zu, %4.1f                     %6.1f ms\n", shifts[run], end_sample / 512,
                1000.0 * double(end_sample % 512) / harkwell::CAPTURE_RATE, total);
        }
        window.engine().interrupt();
        QThread::msleep(300);
        QCoreApplication::processEvents();
    }
    binding.unbind_recogniser();
    speech.shutdown();
    if (whole.empty())
        return 1;
    std::printf("spoken command \"%s\" (Flite kal16), heard as \"%s\", %zu of %d runs at real-time pace:\n",
        qPrintable(word), qPrintable(window.word), whole.size(), runs);
    std::printf("  speech ends %.0f ms into the %.0f ms recording, shifted by 0 to %.0f ms over the runs\n",
        1000.0 * double(spoken_end) / harkwell::CAPTURE_RATE,
        1000.0 * double(samples->size()) / harkwell::CAPTURE_RATE,
        1000.0 * double(period_samples) / harkwell::CAPTURE_RATE);
    std::printf("  start of listening to capture     median %6.1f ms (not counted below)\n", median(start_up));
    std::printf("  end of speech to MSG_WORD         median %6.1f ms, worst %6.1f ms\n", median(recogniser),
        *std::max_element(recogniser.begin(), recogniser.end()));
    std::printf("  MSG_WORD to first echo sample     median %6.1f ms, worst %6.1f ms\n", median(echo),
        *std::max_element(echo.begin(), echo.end()));
    std::printf("  end of speech to first echo sample median %6.1f ms, best %6.1f ms, worst %6.1f ms (target 400 ms)\n",
        median(whole), *std::min_element(whole.begin(), whole.end()), *std::max_element(whole.begin(), whole.end()));
    return 0;
}
