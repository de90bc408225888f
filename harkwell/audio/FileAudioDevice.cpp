/*
 * Stands in for sound hardware with WAV files. A capture takes the next file of a process-wide
 * queue when it starts and feeds it to the sink from its own thread in blocks of 512 samples, then
 * goes on with silence until it is stopped. The stop flag is guarded by a mutex and paired with a
 * condition variable, so stopping cuts a timed wait short before the thread is joined. Playback
 * finds its file number by looking at what the folder already holds.
 */
#include "FileAudioDevice.h"

#include "WavFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace harkwell {

namespace fs = std::filesystem;

namespace {

constexpr size_t CHUNK_SAMPLES = 512;

bool is_wav_name(fs::path const& path)
{
    std::string ext = path.extension().string();
    // Takes unsigned char because std::tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".wav";
}

// The folder test comes first, so a folder whose name ends in .wav is still listed. Directory
// order is unspecified, hence the sort. A source that cannot be read gives an empty queue.
std::vector<std::string> queue_files(std::string const& source)
{
    std::vector<std::string> files;
    std::error_code error;
    if (fs::is_directory(source, error)) {
        for (auto const& entry : fs::directory_iterator(source, error)) {
            if (entry.is_regular_file(error) && is_wav_name(entry.path()))
                files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
    } else if (is_wav_name(source)) {
        files.push_back(source);
    } else {
        std::ifstream list(source);
        fs::path const base = fs::path(source).parent_path();
        for (std::string line; std::getline(list, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            fs::path const path(line);
            files.push_back(path.is_absolute() ? line : (base / path).string());
        }
    }
    return files;
}

// One queue per process: each capture takes the next file. Naming another source restarts it.
// Never destroyed, so a capture still running while the process exits finds it intact.
struct CaptureQueue {
    std::mutex mutex;
    std::string source;
    std::vector<std::string> files;
    size_t next = 0;
};

std::vector<int16_t> next_recording(std::string const& source)
{
    static CaptureQueue& queue = *new CaptureQueue;
    std::string path;
    {
        std::lock_guard lock(queue.mutex);
        // Compared by name only: a list rewritten under the same name is not read again and the
        // queue goes on where it was.
        if (source != queue.source) {
            queue.source = source;
            queue.files = queue_files(source);
            queue.next = 0;
        }
        if (queue.next < queue.files.size())
            path = queue.files[queue.next++];
    }
    if (path.empty())
        return {};
    auto samples = read_wav_mono_11025(path);
    // An unreadable file has still used up its turn and is heard as silence.
    return samples ? std::move(*samples) : std::vector<int16_t> {};
}

class FileCaptureDevice final : public CaptureDevice {
public:
    FileCaptureDevice(std::string source, bool fast)
        : m_source(std::move(source))
        , m_fast(fast)
    {
    }
    ~FileCaptureDevice() override { stop(); }

    int start(SampleSink sink) override
    {
        stop();
        {
            std::lock_guard lock(m_mutex);
            m_stopping = false;
        }
        // next_recording() runs here on the caller's thread, so files are handed out in the order
        // of the start() calls, not in the order the threads get going.
        m_thread = std::thread([this, sink = std::move(sink), recording = next_recording(m_source)] {
            run(sink, recording);
        });
        return 0;
    }

    void set_reader_wait(std::function<void()> wait) override { m_reader_wait = std::move(wait); }

    // Joins the capture thread, so it must not be called from the sink or the reader wait, and a
    // reader wait in progress has to return before this can.
    void stop() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run(SampleSink const& sink, std::vector<int16_t> const& recording)
    {
        // 512 * 1000000 / 11025 = 46439 microseconds a block.
        auto const chunk_time = std::chrono::microseconds(CHUNK_SAMPLES * 1000000 / CAPTURE_RATE);
        auto deadline = std::chrono::steady_clock::now();
        std::vector<int16_t> chunk(CHUNK_SAMPLES);
        bool wanted = true;
        for (size_t position = 0;; position += CHUNK_SAMPLES) {
            std::unique_lock lock(m_mutex);
            // Once the sink has declined, the thread sleeps until stop() and does not call it
            // again. Otherwise the deadline advances by a fixed step from the last deadline, not
            // from now, so time spent in the sink does not add up to drift.
            if (!wanted)
                m_wake.wait(lock, [this] { return m_stopping; });
            else if (!m_fast)
                m_wake.wait_until(lock, deadline += chunk_time, [this] { return m_stopping; });
            if (m_stopping)
                return;
            // Released before the calls out, so that stop() can set its flag while they run.
            lock.unlock();
            if (m_fast && wanted && m_reader_wait)
                m_reader_wait();
            std::fill(chunk.begin(), chunk.end(), int16_t {0});
            // The last block is padded with zeros: of 1000 samples the second block carries 488,
            // then 24 zeros. Past the end it is all zeros.
            if (position < recording.size())
                std::copy_n(recording.begin() + position, std::min(CHUNK_SAMPLES, recording.size() - position), chunk.begin());
            wanted = sink(chunk.data(), chunk.size());
        }
    }

    std::string m_source;
    bool m_fast;
    std::function<void()> m_reader_wait;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

class FilePlaybackDevice final : public PlaybackDevice {
public:
    explicit FilePlaybackDevice(std::string dir)
        : m_dir(std::move(dir))
    {
    }

    int play(int16_t const* samples, size_t count) override
    {
        // Shared by all playback devices, so two of them cannot settle on the same free number.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        std::error_code error;
        fs::create_directories(m_dir, error);
        for (int number = 1; number < 100000; ++number) {
            char name[32];
            std::snprintf(name, sizeof name, "playback-%04d.wav", number);
            fs::path const path = fs::path(m_dir) / name;
            if (!fs::exists(path, error))
                return write_wav(path.string(), samples, count) ? 0 : 1;
        }
        return 1;
    }

private:
    std::string m_dir;
};

} // namespace

std::unique_ptr<CaptureDevice> make_file_capture_device(std::string const& source, bool fast)
{
    return std::make_unique<FileCaptureDevice>(source, fast);
}

std::unique_ptr<PlaybackDevice> make_file_playback_device(std::string const& dir)
{
    return std::make_unique<FilePlaybackDevice>(dir);
}

} // namespace harkwell
