/*
 * Runs one recognition session at a time on a background thread and keeps the resulting word for
 * the caller. start_listening records the settings in m_state, loads default models if none are
 * loaded and starts listen_thread, where recognise passes captured audio from m_pipe through
 * m_frontend to the decoder. The thread stores the word before it sets the completion event, so a
 * caller waits for the event and then asks for the word. m_session_mutex guards starting, aborting
 * and model loading; the listen thread must not take it, since it is held while that thread is
 * joined.
 */
#include "Engine.h"

#include "DecodeLoop.h"
#include "DiagnosticLog.h"
#include "HarkwellPaths.h"
#include "ModelFile.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/statvfs.h>

namespace harkwell {

namespace {

constexpr char const* PIPE_FILE = "ZUREZE.pcm";
constexpr char const* SCRATCH_FILE = "TempPCMPlaybackFile.pcm";
constexpr char const* LOG_FILE = "Harkwelllog.txt";
constexpr char const* BEEP_FILE = "HMMBeep.pcm";
constexpr char const* DEFAULT_TRANSFORM = "transf_i19_i38_mod_3.bin";
constexpr size_t ATTACHMENT_LIMIT_BYTES = 1323000; // 60 s
constexpr int BYTES_PER_SECOND = 22050;
constexpr int BEAM = -500;

// Prefers UKdecoder.hmm where it exists. The fallback path is returned unchecked, because
// load_models tests that it can be read.
std::string default_model_path()
{
    std::string const model = data_file("UKdecoder.hmm");
    return std::filesystem::exists(model) ? model : data_file("Decoder.hmb");
}

bool readable(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return static_cast<bool>(file);
}

// Looks up a /proc/meminfo key, which must include its colon, and turns KiB into MiB: "MemTotal:
// 2048 kB" gives 2.0. An absent key or unreadable file gives 0.
double meminfo_mib(char const* key)
{
    std::ifstream file("/proc/meminfo");
    for (std::string name; file >> name;) {
        long long kib = 0;
        file >> kib;
        if (name == key)
            return kib / 1024.0;
        file.ignore(64, '\n');
    }
    return 0.0;
}

void copy_replacing(std::string const& from, std::string const& to)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

} // namespace

char const* status_to_string(int status)
{
    switch (status) {
    case STATUS_OK:
        return "success";
    case STATUS_ALREADY_LISTENING:
        return "already listening";
    case STATUS_NOT_LISTENING:
        return "not listening";
    case STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case STATUS_BAD_FILE:
        return "model or transform file missing or invalid";
    default:
        return "unknown status";
    }
}

// The engine is built on the first call, once even if several threads arrive together, and
// destroyed at program exit.
Engine& Engine::instance()
{
    static Engine engine;
    return engine;
}

// The log is truncated when the engine starts, before anything can write to it.
std::string open_log_and_name_pipe()
{
    log_open(state_file(LOG_FILE));
    return runtime_file(PIPE_FILE);
}

// Members are initialised in the order the class declares them, not in the order of this list. The
// log is opened while the argument for m_pipe is worked out, so a member that logs while being
// built must be declared after m_pipe.
Engine::Engine()
    : m_pipe(open_log_and_name_pipe())
    , m_wave_input(m_pipe)
    , m_playback(m_wave_output, runtime_file(SCRATCH_FILE))
{
}

// Ends a running session as abort_listening does, then waits for the thread before closing the
// pipe it reads. The log closes last because the thread's final act is to write to it.
Engine::~Engine()
{
    {
        std::lock_guard lock(m_session_mutex);
        if (m_state.listening.exchange(false)) {
            m_state.abort_requested = true;
            m_pipe.cancel();
        }
    }
    if (m_listen_thread.joinable())
        m_listen_thread.join();
    m_pipe.close();
    log_close();
}

void Engine::put_message_box_handler(MessageBoxHandler handler, void* context)
{
    std::lock_guard lock(m_handler_mutex);
    m_handler = handler;
    m_handler_context = context;
}

// The handler is copied under the lock but called outside it, so it may itself call
// put_message_box_handler without deadlock. With no handler the text goes to stderr as "caption:
// text", or just the text when the caption is empty.
void Engine::message_box(char const* text, char const* caption)
{
    MessageBoxHandler handler;
    void* context;
    {
        std::lock_guard lock(m_handler_mutex);
        handler = m_handler;
        context = m_handler_context;
    }
    if (handler)
        handler(text, caption, context);
    else
        std::fprintf(stderr, "%s%s%s\n", caption, *caption ? ": " : "", text);
}

void Engine::put_detailed_logging(bool enabled)
{
    m_state.detailed_logging = enabled;
    log_enable(enabled);
}

void Engine::log_memory_report()
{
    struct statvfs disk {};
    double free_storage = 0.0, total_storage = 0.0;
    if (::statvfs(state_dir().c_str(), &disk) == 0) {
        // Blocks times block size, in MiB: 262144 free blocks of 4096 bytes give 1024. If statvfs
        // fails, both storage figures stay 0.
        free_storage = double(disk.f_bavail) * disk.f_frsize / 1048576.0;
        total_storage = double(disk.f_blocks) * disk.f_frsize / 1048576.0;
    }
    log_text("\n******************************************************");
    log_text("\n<<< Memory: Program %4.2f/%4.2f Storage %4.2f/%4.2f >>>", meminfo_mib("MemAvailable:"),
        meminfo_mib("MemTotal:"), free_storage, total_storage);
    log_text("\n******************************************************\n");
}

int Engine::start_listening(char const* const* words, int max_length_seconds, int* completion_event)
{
    // Set before anything can fail, so that a refused start leaves the caller with -1 and no stale
    // handle.
    if (completion_event)
        *completion_event = -1;
    if (m_state.detailed_logging)
        log_memory_report();
    std::unique_lock lock(m_session_mutex);
    if (m_state.listening) {
        // Unlocked before the message box, as the handler is caller code and may call back into
        // the engine.
        lock.unlock();
        message_box("Engine already listening!", "");
        return STATUS_ALREADY_LISTENING;
    }
    // An aborted session may still be finishing: it must not share the device, pipe or decoder.
    if (m_listen_thread.joinable())
        m_listen_thread.join();
    m_state.listening = true;
    m_state.abort_requested = false;
    // Null words select attachment mode only together with a length of zero. Null words with
    // another length start an ordinary session with an empty word list.
    m_state.attachment_mode = words == nullptr && max_length_seconds == 0;
    m_state.word_list.clear();
    if (m_state.attachment_mode) {
        log_text("\n--- Starting to listen, voice attachment mode");
    } else {
        log_text("\nStarting to listen, MaxLength = %d. Words are:\n", max_length_seconds);
        for (; words && *words; ++words) {
            log_text("%s ", *words);
            m_state.word_list.emplace_back(*words);
        }
    }
    m_state.completion_event = std::make_shared<CompletionEvent>();
    if (completion_event)
        *completion_event = m_state.completion_event->duplicate();
    m_state.max_length_seconds = max_length_seconds;
    // The session keeps its own copy of the path, so put_attachment_file_path during a recording
    // affects the next session and not this one.
    m_session_attachment_path = m_state.attachment_path;
    // A failure here does not refuse the session: without a decoder recognise returns null and the
    // session ends as "Timed Out".
    if (m_state.model_path.empty())
        (void)load_models(default_model_path(), data_file(DEFAULT_TRANSFORM));
    try {
        m_listen_thread = std::thread(&Engine::listen_thread, this);
    } catch (...) {
        // Without this reset a failed thread start would leave the engine refusing later sessions
        // as already listening.
        m_state.listening = false;
        return STATUS_OUT_OF_MEMORY;
    }
    return STATUS_OK;
}

int Engine::abort_listening()
{
    std::lock_guard lock(m_session_mutex);
    // The exchange lets just one caller end a session; a second abort finds the flag clear and
    // gets STATUS_NOT_LISTENING.
    if (m_state.listening.exchange(false)) {
        // The flag must be set before the pipe is cancelled. If recognise resets the pipe after
        // the cancel and so undoes it, it then sees the flag and cancels again.
        m_state.abort_requested = true;
        m_pipe.cancel();
        return STATUS_OK;
    }
    if (m_state.debug_mode)
        message_box("AbortListening() called but engine is NOT listening!", "");
    return STATUS_NOT_LISTENING;
}

// Gives null until a first session has finished. After that the word stays until a later session
// stores its own, and the pointer refers to the engine's string, which that store overwrites.
int Engine::winning_word(char const** word)
{
    std::lock_guard lock(m_result_mutex);
    char const* result = m_state.has_winning_word ? m_state.winning_word.c_str() : nullptr;
    log_text("\n--- Word returned is %s", result ? result : "(null)");
    if (word)
        *word = result;
    return STATUS_OK;
}

void Engine::listen_thread()
{
    log_text("\n*** ListenThread start\n");
    char const* result = recognise();
    // An abort outranks whatever was decoded. Silence models and no result become "Timed Out",
    // names beginning with "oov" become "OOV", and other names are passed on as they are.
    char const* word;
    if (m_state.abort_requested)
        word = "aborted";
    else if (!result || std::strncmp(result, "sil_", 4) == 0)
        word = "Timed Out";
    else if (std::strncmp(result, "oov", 3) == 0)
        word = "OOV";
    else
        word = result;
    {
        std::lock_guard lock(m_result_mutex);
        m_state.winning_word = word;
        m_state.has_winning_word = true;
    }
    // Done before the event is set, so that a woken caller does not look for the recording before
    // it has been moved.
    if (m_state.attachment_mode && !m_session_attachment_path.empty())
        move_recording_to(m_session_attachment_path);
    auto const event = m_state.completion_event;
    // Cleared before the event is set, so a caller that starts a new session as soon as it wakes
    // is not refused.
    m_state.listening = false;
    event->set();
    m_wave_input.stop_capture(); // the device of the session closes before the next can open it
    log_text("\n*** ListenThread end\n");
}

char const* Engine::recognise()
{
    m_pipe.reset();
    m_frontend.prime();
    // An abort that came before the reset must still end the pipe's waits.
    if (m_state.abort_requested)
        m_pipe.cancel();
    if (m_state.listen_beep && !m_state.abort_requested) {
        play_beep();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!m_state.decoder)
        return nullptr; // nothing to decode with: "Timed Out"
    bool const attachment = m_state.attachment_mode;
    // A negative length counts as zero; cast to size_t unclamped, it would become a huge byte
    // limit.
    int const seconds = std::max(0, m_state.max_length_seconds);
    m_wave_input.start_capture(attachment ? ATTACHMENT_LIMIT_BYTES : size_t(seconds) * BYTES_PER_SECOND);

    std::vector<char const*> words;
    if (attachment) {
        words.push_back("oov_a");
    } else {
        for (auto const& w : m_state.word_list)
            words.push_back(w.c_str());
    }
    // The null ends the list for the decoder. The other pointers refer to strings in
    // m_state.word_list, which start_listening changes only after joining this thread.
    words.push_back(nullptr);
    m_state.decoder->reset(words.data());
    DecodeLimits limits;
    limits.interval = 5;
    limits.lead_limit = 200;
    // A length of 10 seconds gives a limit of 200 frames here and 220500 bytes of capture above.
    limits.frame_limit = attachment ? 6000 : seconds * 20;
    limits.exit_limit = attachment ? m_state.attachment_silence_timeout * 25 : m_state.max_exit.load();
    PipeFrameSource frames(m_pipe);
    FrontendFeatures features(m_frontend, frames);
    char const* result = decode(*m_state.decoder, features, limits, m_state.abort_requested);

    // A command's word goes out before the device has closed; a voice attachment's recording is
    // moved only once capture is wholly over.
    if (attachment)
        m_wave_input.stop_capture();
    else
        m_wave_input.end_capture();
    if (m_state.debug_mode)
        message_box(result ? result : "NULL", "ZUREZE App");
    log_text("decoder gave %s\n", result ? result : "(null)");
    return result;
}

void Engine::play_beep()
{
    std::ifstream file(data_file(BEEP_FILE), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!bytes.empty())
        m_wave_output.play(bytes.data(), bytes.size());
}

// Copying and then deleting also works when the target is on another file system, where a plain
// rename fails.
void Engine::move_recording_to(std::string const& path)
{
    copy_replacing(m_pipe.path(), path);
    std::remove(m_pipe.path().c_str());
}

int Engine::put_decoder_file_path(char const* model_path, char const* transform_path)
{
    log_text("\n--- DecoderFilePath = %s\n", model_path ? model_path : "(null)");
    if (!model_path || !transform_path)
        return STATUS_BAD_FILE;
    // Models cannot be swapped during a session, since the listen thread uses both the decoder and
    // the transform. After an abort the flag is already clear while the thread may still be
    // decoding, hence the join below.
    std::lock_guard lock(m_session_mutex);
    if (m_state.listening)
        return STATUS_ALREADY_LISTENING;
    if (m_listen_thread.joinable())
        m_listen_thread.join();
    return load_models(model_path, transform_path);
}

// Callers hold m_session_mutex and have made sure that no listen thread is running.
int Engine::load_models(std::string const& model_path, std::string const& transform_path)
{
    if (!readable(model_path) || !readable(transform_path))
        return STATUS_BAD_FILE;
    if (auto const loaded = load_transform(transform_path, m_frontend.transform()); !loaded) {
        TransformError const& error = loaded.status();
        log_text("\n--- transform %s rejected (%d) at byte %zu: expected %s\n", transform_path.c_str(),
            error.code, error.offset, error.what.c_str());
        return STATUS_BAD_FILE;
    }
    auto set = read_model_set(model_path);
    if (!set) {
        log_text("\n--- model file rejected at byte %zu: expected %s\n", set.status().offset, set.status().what.c_str());
        return STATUS_BAD_FILE;
    }
    m_state.model_path = model_path;
    // The old decoder is released first, so that two are not held in memory at once.
    m_state.decoder.reset();
    m_state.decoder = std::make_unique<Decoder>(std::move(*set), m_state.oov_penalty.load(), BEAM, SILENCE_MODEL, SILENCE_MODEL);
    return STATUS_OK;
}

int Engine::put_attachment_file_path(char const* path)
{
    log_text("\n--- Attachment File Path = %s\n", path ? path : "(null)");
    std::lock_guard lock(m_session_mutex);
    m_state.attachment_path = path ? path : "";
    return STATUS_OK;
}

void Engine::rename_recording(std::string const& new_name)
{
    copy_replacing(m_pipe.path(), new_name);
    std::remove(m_pipe.path().c_str());
}

void Engine::convert_pcm_to_wave(std::string const& pcm_path, std::string const& wav_path)
{
    harkwell::convert_pcm_to_wave(pcm_path, wav_path, runtime_file(SCRATCH_FILE));
}

int Engine::playback(std::string const& path, int is_wave, int reserved)
{
    return m_playback.start(path, is_wave, reserved);
}

// Reads the identifier from the file at the loaded path, and gives 0 if no model has been loaded
// yet.
int Engine::model_identifier()
{
    std::lock_guard lock(m_session_mutex);
    return m_state.model_path.empty() ? 0 : static_cast<int>(read_model_id(m_state.model_path));
}

} // namespace harkwell
