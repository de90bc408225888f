/*
 * Turns queued speech into numbered WAV files in a folder, and picks the device that speech plays
 * through. open() starts one thread that pulls samples from the PlaybackQueue in short chunks,
 * starts a file when an utterance begins and finishes it when the utterance ends. Unless the fast
 * flag is set, the thread takes samples at their real playing speed. It uses the queue until
 * close() joins it, so the queue must outlive that call.
 */
#include "AudioDevice.h"

#include "PlaybackQueue.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace ambrel {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A 16-bit mono PCM WAV file whose sizes are filled in when it is finished.
class WavFile {
public:
    ~WavFile() { finish(); }

    bool open(QString const& path, int sample_rate)
    {
        // Closing the previous file through reset() alone would leave it with the zero sizes of
        // its first header.
        finish();
        m_file.reset(std::fopen(QFile::encodeName(path).constData(), "wb"));
        m_sample_rate = sample_rate;
        m_samples = 0;
        return m_file && write_header();
    }
    void write(int16_t const* samples, size_t count)
    {
        if (!m_file)
            return;
        // Counts what fwrite accepted, not what was asked for, so the header sizes still match the
        // data after a short write.
        m_samples += std::fwrite(samples, sizeof(int16_t), count, m_file.get());
    }
    void finish()
    {
        if (!m_file)
            return;
        // The header has a fixed 44 bytes, so writing it again at the start leaves the samples
        // alone.
        std::fseek(m_file.get(), 0, SEEK_SET);
        write_header();
        m_file.reset();
    }
    bool is_open() const { return m_file != nullptr; }

private:
    // Runs twice per file: with no samples at opening, then with the final count. The RIFF size
    // leaves out its first 8 bytes, so 100 samples give 200 data bytes and 236 at offset 4.
    bool write_header()
    {
        uint32_t data_bytes = uint32_t(m_samples * 2);
        uint32_t rate = uint32_t(m_sample_rate);
        unsigned char h[44] = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
            16, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a' };
        auto put32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                h[at + i] = (unsigned char)(v >> (8 * i));
        };
        put32(4, 36 + data_bytes);
        put32(24, rate);
        put32(28, rate * 2);
        put32(40, data_bytes);
        return std::fwrite(h, 1, sizeof h, m_file.get()) == sizeof h;
    }
    FileHandle m_file;
    int m_sample_rate = 0;
    size_t m_samples = 0;
};

class FileAudioDevice final : public AudioDevice {
public:
    FileAudioDevice(QString folder, bool fast)
        : m_folder(std::move(folder))
        , m_fast(fast)
    {
    }
    ~FileAudioDevice() override { close(); }

    int open(PlaybackQueue& queue, int sample_rate) override
    {
        if (m_thread.joinable())
            return TTS_DEVICE_BUSY;
        if (m_folder.isEmpty() || !QDir().mkpath(m_folder))
            return TTS_BAD_DEVICE;
        m_next_number = first_free_number();
        m_queue = &queue;
        m_sample_rate = sample_rate;
        // close() leaves this flag true, and run() would end at once if it were still set when the
        // thread starts.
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

private:
    // Gaps are not refilled: speech-0001.wav and speech-0007.wav give 8, an empty folder 1.
    int first_free_number() const
    {
        static QRegularExpression const pattern("^speech-(\\d+)\\.wav$");
        int highest = 0;
        for (QString const& name : QDir(m_folder).entryList(QDir::Files)) {
            auto match = pattern.match(name);
            if (match.hasMatch())
                highest = std::max(highest, match.captured(1).toInt());
        }
        return highest + 1;
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        // A hundredth of a second: 220 samples at 22050 Hz.
        size_t const chunk = size_t(m_sample_rate / 100);
        std::vector<int16_t> buffer(chunk);
        WavFile wav;
        Clock::time_point paced_from = Clock::now();
        size_t paced_samples = 0;
        while (!m_stop) {
            PullInfo info;
            size_t got = m_queue->pull_wait(buffer.data(), chunk, info, std::chrono::milliseconds(20));
            // An utterance that begins and ends without a sample gets no file and uses up no
            // number.
            if (info.begins && !(info.ends && got == 0)) {
                wav.open(QString("%1/speech-%2.wav").arg(m_folder).arg(m_next_number++, 4, 10, QChar('0')),
                    m_sample_rate);
            }
            wav.write(buffer.data(), got);
            if (info.ends)
                wav.finish();
            if (got == 0) {
                // Idle or paused: real time starts again from here.
                paced_from = Clock::now();
                paced_samples = 0;
                continue;
            }
            if (m_fast)
                continue;
            // The deadline counts from paced_from, not from the last chunk, so late wake-ups do
            // not add up: 2205 samples at 22050 Hz are due 100 ms after it.
            paced_samples += got;
            std::this_thread::sleep_until(paced_from
                + std::chrono::microseconds(int64_t(paced_samples) * 1000000 / m_sample_rate));
        }
        wav.finish();
    }

    QString m_folder;
    bool m_fast;
    PlaybackQueue* m_queue = nullptr;
    int m_sample_rate = 0;
    int m_next_number = 1;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace

std::unique_ptr<AudioDevice> make_file_audio_device(QString const& folder, bool fast)
{
    return std::make_unique<FileAudioDevice>(folder, fast);
}

// The environment wins over the user's settings, and PortAudio is used when neither names a
// folder. The fast flag is read from the same source as the folder.
std::unique_ptr<AudioDevice> make_speech_audio_device()
{
    QString folder = qEnvironmentVariable("AMBREL_SPEECH_OUT");
    if (!folder.isEmpty())
        return make_file_audio_device(folder, qEnvironmentVariable("AMBREL_AUDIO_FAST") == "1");
    Settings& settings = Settings::user();
    auto setting = settings.read_string("Speech", "OutputFolder");
    if (setting && !setting->isEmpty())
        return make_file_audio_device(*setting, settings.read_dword("Speech", "FastOutput").value_or(0) == 1);
    return make_portaudio_device();
}

} // namespace ambrel
