// Speech output figures: time from speak() to the first sample the audio device receives, and
// synthesis speed as a real-time factor (synthesis time over audio duration).

#include "AudioDevice.h"
#include "OptionsRecord.h"
#include "PlaybackQueue.h"
#include "SpeechOutput.h"
#include "TextRules.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

// Takes samples as fast as they come and notes when each utterance's first and last arrive.
class TimingDevice final : public AudioDevice {
public:
    // The queue pointer and the stop flag are set before the thread starts, because run() uses
    // both at once. Clearing m_stop lets the device be opened again after close().
    int open(PlaybackQueue& queue, int sample_rate) override
    {
        m_queue = &queue;
        m_sample_rate = sample_rate;
        m_stop = false;
        m_thread = std::thread([this] { run(); });
        return TTS_OK;
    }
    // Sets the flag and joins, which run() answers within about one 5 ms wait. The joinable() test
    // makes a second call harmless, as happens when the destructor follows an explicit close().
    void close() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    ~TimingDevice() override { close(); }

    struct Utterance {
        Clock::time_point first, last;
        size_t samples = 0;
        bool done = false;
    };
    // Blocks until run() has published a finished utterance, then empties the slot so that the
    // next call waits for the next one. The 200 µs polling does not distort the figures, since the
    // times were taken on the device thread. There is no time limit: if no utterance ends, this
    // does not return.
    Utterance wait_utterance()
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_finished.done) {
                    Utterance u = m_finished;
                    m_finished = {};
                    return u;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    int sample_rate() const { return m_sample_rate; }

private:
    void run()
    {
        std::vector<int16_t> buffer(2048);
        Utterance current;
        while (!m_stop) {
            PullInfo info;
            // The 5 ms limit brings the loop back to the m_stop test even when the queue has
            // nothing to deliver.
            size_t got = m_queue->pull_wait(buffer.data(), buffer.size(), info, std::chrono::milliseconds(5));
            auto now = Clock::now();
            // Only the first pull that brings samples sets the start; empty pulls before it leave
            // the count at 0 and are passed over.
            if (got && current.samples == 0)
                current.first = now;
            current.samples += got;
            // The slot holds one utterance, so a second one ending before wait_utterance() would
            // replace it. Callers therefore speak one text at a time and wait for it.
            if (info.ends) {
                current.last = now;
                current.done = true;
                std::lock_guard lock(m_mutex);
                m_finished = current;
                current = {};
            }
        }
    }
    PlaybackQueue* m_queue = nullptr;
    int m_sample_rate = 0;
    // Atomic because close() writes it on the caller's thread while run() reads it without the
    // mutex, which guards only m_finished.
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    std::mutex m_mutex;
    Utterance m_finished;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy so that sorting leaves the caller's order alone. The index is cut down to a whole
// number: of 50 values, p = 0.5 gives 24.5 and so index 24, 0.9 gives 44 and 1.0 the last, 49. The
// list must not be empty, as size() - 1 would wrap around.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1))];
}

// Body preparation of hostile texts of 100,000 characters, each prepared three times.
void print_preparation_figures()
{
    int const n = 100000;
    struct Input {
        char const* name;
        QString body;
    };
    // Repeat counts are divided by the length of the repeated piece, so that each body comes to
    // about n characters: "<x>" 33,333 times is 99,999, plus the final digit.
    Input const inputs[] = {
        { "leading spaces on one line", "a\n" + QString(n, ' ') + "b" },
        { "a run of quote markers", "a\n" + QString(n, '>') + " b" },
        { "nested spaced quote markers", "a\n" + QString("> > >").repeated(n / 5) + "b" },
        { "angle spans", QString("<x>").repeated(n / 3) + "1" },
        { "times", QString("1.1am ").repeated(n / 6) },
        { "telephone numbers", QString("Tel: 12 ").repeated(n / 8) },
        { "paragraphs without words", QString("1\n\t").repeated(n / 3) + "two" },
    };
    std::printf("body preparation and sectioning, 100,000 characters, best of 3 runs:\n");
    for (auto const& input : inputs) {
        double best = 1e300;
        for (int run = 0; run < 3; ++run) {
            auto start = Clock::now();
            // The timed span covers prepare_body and a single next_section call from the start of
            // the text, not a walk through all its sections.
            QString text = prepare_body(input.body);
            int position = 0;
            next_section(text, position);
            best = std::min(best, ms(Clock::now() - start));
        }
        std::printf("  %-28s %8.2f ms\n", input.name, best);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least one run, also for text that atoi reads as 0, because percentile() needs a value.
    int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    print_preparation_figures();
    OptionsRecord options;
    auto device = std::make_unique<TimingDevice>();
    // The plain pointer has to be taken before the move below empties device; the bench reads its
    // timings through it.
    TimingDevice* timing = device.get();
    SpeechOutput speech(options, MessageQueue(), std::move(device));
    if (!speech.start())
        return 1;

    QString const sentence = "Please read my three new messages from the office today.";
    QStringList long_words;
    for (int i = 0; i < 20; ++i)
        long_words << "This paragraph goes on for a while so that synthesis speed can be measured.";
    QString const long_text = long_words.join(' ');

    // The wait is needed as well as the warm-up itself: without it the first timed
    // wait_utterance() could return this utterance.
    speech.speak("Warm up.", SpeechStyle::help);
    timing->wait_utterance();

    std::vector<double> first_audio;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        speech.speak(sentence, SpeechStyle::message);
        auto u = timing->wait_utterance();
        first_audio.push_back(ms(u.first - start));
    }
    std::printf("speak to first sample at the device, ten-word sentence, %d runs:\n", runs);
    std::printf("  median %.2f ms, 90th percentile %.2f ms, worst %.2f ms\n", percentile(first_audio, 0.5),
        percentile(first_audio, 0.9), percentile(first_audio, 1.0));

    std::vector<double> factors;
    double audio_seconds = 0;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        speech.speak(long_text, SpeechStyle::message);
        auto u = timing->wait_utterance();
        // Samples over rate give the length of the audio, and the time from speak() to the last
        // sample over that length gives the factor. For example, 140 ms for 70 s of audio is 0.14
        // / 70 = 0.002, printed as 500 times faster than real time.
        audio_seconds = double(u.samples) / timing->sample_rate();
        factors.push_back(ms(u.last - start) / 1000.0 / audio_seconds);
    }
    std::printf("synthesis of %.1f s of speech (280 words), 5 runs:\n", audio_seconds);
    std::printf("  real-time factor median %.4f (%.0f times faster than real time)\n", percentile(factors, 0.5),
        1.0 / percentile(factors, 0.5));
    speech.shutdown();
    return 0;
}
