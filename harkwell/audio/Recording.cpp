#include "Recording.h"

#include "DiagnosticLog.h"
#include "WavFile.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace harkwell {

namespace {

constexpr size_t CHUNK = 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Copies chunk by chunk until a chunk comes back short.
void copy_chunks(std::FILE* from, std::FILE* to)
{
    char buffer[CHUNK];
    size_t got;
    do {
        got = std::fread(buffer, 1, CHUNK, from);
        std::fwrite(buffer, 1, got, to);
    } while (got == CHUNK);
}

// A WAV file in another format than the recorder's own (another rate, stereo, 8 bits), as
// received voice messages may be, is written to `to` as 16-bit mono samples at the capture rate,
// so that it plays at its own speed and pitch. False for the recorder's format, which is copied.
bool convert_foreign_wave(std::string const& from, std::string const& to)
{
    auto wav = read_wav(from);
    if (!wav || (wav->rate == CAPTURE_RATE && wav->channels == 1 && wav->bits == 16))
        return false;
    auto samples = read_wav_mono_11025(from);
    if (!samples)
        return false;
    File out(std::fopen(to.c_str(), "wb"));
    if (out && !samples->empty())
        std::fwrite(samples->data(), sizeof(int16_t), samples->size(), out.get());
    return true;
}

} // namespace

bool copy_file_from(std::string const& from, std::string const& to, size_t offset)
{
    File in(std::fopen(from.c_str(), "rb"));
    if (!in)
        return false;
    File out(std::fopen(to.c_str(), "wb"));
    if (!out)
        return false;
    if (std::fseek(in.get(), static_cast<long>(offset), SEEK_SET) == 0)
        copy_chunks(in.get(), out.get());
    return true;
}

void convert_pcm_to_wave(std::string const& pcm_path, std::string const& wav_path, std::string const& scratch_path)
{
    long size;
    {
        File pcm(std::fopen(pcm_path.c_str(), "rb"));
        if (!pcm || std::fseek(pcm.get(), 0, SEEK_END) != 0 || (size = std::ftell(pcm.get())) < 0)
            return;
    }
    copy_file_from(pcm_path, scratch_path, 0);
    std::remove(pcm_path.c_str());
    std::remove(wav_path.c_str());
    File wav(std::fopen(wav_path.c_str(), "wb"));
    if (!wav)
        return; // the samples now live only in the scratch file
    File scratch(std::fopen(scratch_path.c_str(), "rb"));
    if (scratch) {
        std::string const header = wav_header(static_cast<uint32_t>(size & ~1L));
        std::fwrite(header.data(), 1, header.size(), wav.get());
        copy_chunks(scratch.get(), wav.get());
        scratch.reset();
        std::remove(scratch_path.c_str());
    }
}

Playback::Playback(WaveOutput& output, std::string scratch_path)
    : m_output(output)
    , m_scratch_path(std::move(scratch_path))
{
}

Playback::~Playback()
{
    if (m_thread.joinable())
        m_thread.join();
}

int Playback::start(std::string const& path, int is_wave, int reserved)
{
    std::lock_guard lock(m_mutex);
    // The previous playback shares the path and the scratch file: let it finish.
    if (m_thread.joinable())
        m_thread.join();
    m_event = std::make_shared<CompletionEvent>();
    int const handle = m_event->duplicate();
    log_text("\n=== Playback Recording called, handle = %8x", static_cast<unsigned>(handle));
    m_path.clear();
    if (is_wave != 0) {
        if (!convert_foreign_wave(path, m_scratch_path))
            copy_file_from(path, m_scratch_path, WAV_PLAYBACK_SKIP);
        m_path = m_scratch_path;
    } else {
        m_path = path;
    }
    m_is_wave = is_wave;
    m_reserved = reserved;
    m_thread = std::thread(&Playback::run, this, m_path, m_event);
    return handle;
}

void Playback::run(std::string path, std::shared_ptr<CompletionEvent> event)
{
    log_text("\n*** PLAYBACK Thread start\n");
    if (File file {std::fopen(path.c_str(), "rb")}) {
        log_text("\n--- OPENED %s FILE FOR PLAYBACK", path.c_str());
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        if (!bytes.empty())
            m_output.play(bytes.data(), bytes.size());
    }
    // Removed before the event is set: a caller may reuse the scratch file at once.
    std::remove(m_scratch_path.c_str());
    event->set();
    log_text("\n*** PLAYBACK Thread end\n");
}

} // namespace harkwell
