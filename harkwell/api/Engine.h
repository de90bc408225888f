/*
 * Keeps settings, session flags, the result word and the decoder together in one EngineState
 * inside a single object that outside code can reach only through instance(), since the
 * constructor is private. Most inline setters store straight into atomics without taking a mutex,
 * so they may run while the listen thread reads the same fields. The strings, the word list and
 * the decoder are plain members and need ordering from elsewhere.
 */
#pragma once

// The one engine behind the exported interface: settings, the listening session and its listen
// thread, model loading, recordings and playback.

#include "CapturePipe.h"
#include "CompletionEvent.h"
#include "Decoder.h"
#include "Frontend.h"
#include "Recording.h"
#include "WaveInput.h"
#include "WaveOutput.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harkwell {

// The C interface returns these numbers unchanged, so renumbering one changes what callers see. 1
// is unassigned, and Exports.cpp uses 6 for a failed write.
enum Status {
    STATUS_OK = 0,
    STATUS_ALREADY_LISTENING = 2,
    STATUS_NOT_LISTENING = 3,
    STATUS_OUT_OF_MEMORY = 4,
    STATUS_BAD_FILE = 5,
};

char const* status_to_string(int status);

using MessageBoxHandler = void (*)(char const* text, char const* caption, void* context);

struct EngineState {
    std::atomic<bool> listening {false};
    std::atomic<bool> abort_requested {false};
    bool attachment_mode = false;
    std::vector<std::string> word_list;
    int max_length_seconds = 0;
    std::string winning_word;
    bool has_winning_word = false;
    // Shared ownership: whoever holds a copy keeps the event alive after this pointer is replaced.
    std::shared_ptr<CompletionEvent> completion_event;
    std::string model_path;
    std::string attachment_path;
    std::atomic<int> oov_penalty {DEFAULT_OOV_PENALTY};
    std::atomic<int> attachment_silence_timeout {3};
    std::atomic<int> max_exit {5};
    std::atomic<bool> listen_beep {true};
    std::atomic<int> debug_mode {0};
    std::atomic<bool> detailed_logging {false};
    // Replacing this pointer destroys the old decoder, so that must not happen while another
    // thread decodes with it.
    std::unique_ptr<Decoder> decoder;
};

class Engine {
public:
    static Engine& instance();
    ~Engine();

    int start_listening(char const* const* words, int max_length_seconds, int* completion_event);
    int abort_listening();
    int winning_word(char const** word);
    int put_decoder_file_path(char const* model_path, char const* transform_path);
    int put_attachment_file_path(char const* path);
    void put_oov_penalty(int penalty) { m_state.oov_penalty = penalty; }
    void put_attachment_silence_timeout(int timeout) { m_state.attachment_silence_timeout = timeout; }
    void put_max_exit(int frames) { m_state.max_exit = frames; }
    void put_listen_beep(bool enabled) { m_state.listen_beep = enabled; }
    void put_debug_mode(int mode) { m_state.debug_mode = mode; }
    void put_detailed_logging(bool enabled);
    void rename_recording(std::string const& new_name);
    void convert_pcm_to_wave(std::string const& pcm_path, std::string const& wav_path);
    int playback(std::string const& path, int is_wave, int reserved);
    int model_identifier();
    void put_message_box_handler(MessageBoxHandler handler, void* context);

private:
    Engine();
    void message_box(char const* text, char const* caption);
    int load_models(std::string const& model_path, std::string const& transform_path);
    void listen_thread();
    char const* recognise();
    void play_beep();
    void log_memory_report();
    void move_recording_to(std::string const& path);

    EngineState m_state;
    std::mutex m_session_mutex; // starting, aborting and model loading
    std::mutex m_result_mutex;
    // Must be joined or detached before it is reassigned or destroyed, otherwise std::terminate
    // runs. Members are destroyed in reverse order, so the pipe and audio members below go first;
    // the thread has to be finished before ~Engine() returns.
    std::thread m_listen_thread;
    std::string m_session_attachment_path;
    CapturePipe m_pipe;
    Frontend m_frontend;
    WaveInput m_wave_input;
    WaveOutput m_wave_output;
    Playback m_playback;
    std::mutex m_handler_mutex;
    // Handler and context belong together: a reader that saw one old and one new would call a
    // function with the wrong context.
    MessageBoxHandler m_handler = nullptr;
    void* m_handler_context = nullptr;
};

} // namespace harkwell
