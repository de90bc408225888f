#pragma once

// The binding to the recogniser library: loads libharkwell.so from the library folder at
// start-up, binds its exports by name, points it at the installed model and transform files,
// and runs one listen thread per recognition, whose result reaches the dialog engine as
// MSG_WORD. Voice replies (VoiceReply) record and play through the same binding.
//
// Everything here is called on the user-interface thread. Listen threads only post window
// messages through the queue; unbind_recogniser() joins them before the library is unloaded.

#include "EngineServices.h"
#include "WindowMessages.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ambrel::voice {

struct HarkwellExports;
class ParametersTaken;
class WorkerThreads;

struct RecogniserVersions {
    QString library; // "1.2"
    QString engine;  // "2.0"
    int32_t model_id = 0;
};

// The speaker-independent model and transform files the installation provides.
struct InstalledModels {
    QString model;
    QString transform;
};

class RecogniserBinding final : public RecognizerPort {
public:
    // `queue` delivers MSG_WORD to the main window.
    explicit RecogniserBinding(MessageQueue queue);
    ~RecogniserBinding() override;
    RecogniserBinding(RecogniserBinding const&) = delete;
    RecogniserBinding& operator=(RecogniserBinding const&) = delete;

    // The main window, when it is made after the binding.
    void set_window(QObject* window) { m_queue.set_window(window); }
    // Sets an item of the command bar's Tools menu (cmd::TOOLS) enabled or greyed.
    using MenuItemHook = std::function<void(int command, bool enabled)>;
    void set_menu_item_hook(MenuItemHook hook) { m_menu_item = std::move(hook); }
    // The listen-beep option, read on the user-interface thread when a recognition starts.
    void set_listen_beep_source(std::function<bool()> source) { m_listen_beep = std::move(source); }

    // At start-up. Loads the library, binds its exports (a box for each missing one), reads
    // TransferFile and loads the model and transform. False, after its box, when the library,
    // the transform setting or the model files are missing: start-up then fails.
    bool bind_recogniser();
    // At shutdown: ends any recognition, waits for the threads and unloads the library.
    void unbind_recogniser();
    bool is_loaded() const { return m_library != nullptr; }

    // The folder of the user's voice: the set-up's recordings and the models adapted to them
    // (Decoder.hmb, transform.bin), which bind_recogniser() loads instead of the installed ones
    // when both are there and the library accepts them.
    static QString voice_dir();
    // Whether the models in use are the ones adapted to the user's voice.
    bool uses_voice_models() const { return m_voice_models; }
    // Removes the voice folder and, when its models were in use, goes back to the installed
    // ones. False when the folder could not be removed or the installed models not loaded.
    bool forget_voice();
    // Loads the models of the voice folder. False, with the models in use unchanged, when they
    // are missing or the library refuses them.
    bool use_voice_models();
    // What adaptation starts from, whatever is in use.
    std::optional<InstalledModels> installed_models();

    // Starts one recognition over the comma-separated `list` for at most `seconds`; returns
    // once the listen thread has taken its copy of the list. The result arrives as MSG_WORD:
    // a command word in upper case with spaces, "Timed Out", "OOV" or an "Error ..." text. A
    // recognition ended by abort_listening() delivers nothing.
    void start_listening(QString const& list, int seconds) override;
    // Ends the running recognition or recording, and one that is about to start.
    void abort_listening() override;

    // The detailed-logging switch (Ctrl+G) and the library's debug mode.
    void set_detailed_logging(bool on);
    void set_debug_mode(int mode);
    // The library's versions and the model set identifier; nothing when the export is missing.
    std::optional<RecogniserVersions> versions() const;

    // For VoiceReply: the bound exports, the threads and the abort count.
    HarkwellExports const& exports() const { return *m_exports; }
    void start_worker(std::function<void(ParametersTaken& taken)> body);
    // Waits until every thread started so far has ended, without stopping them.
    void wait_for_threads();
    uint64_t abort_generation() const { return m_abort_generation.load(); }
    // False once shutdown has begun: threads then post nothing more.
    bool delivering() const { return !m_stopping.load(); }
    MessageQueue const& queue() const { return m_queue; }

private:
    void bind_exports();
    std::optional<QString> transfer_file();
    bool load_voice_models();
    bool load_installed_models(QString const& transform);
    void listen(QString const& list, int seconds, bool beep, uint64_t generation, ParametersTaken& taken);
    void install_message_box_handler();

    MessageQueue m_queue;
    MenuItemHook m_menu_item;
    std::function<bool()> m_listen_beep;
    void* m_library = nullptr;
    std::unique_ptr<HarkwellExports> m_exports;
    std::unique_ptr<WorkerThreads> m_threads;
    // One recognition at a time among listen threads.
    std::mutex m_recognition_lock;
    std::atomic<uint64_t> m_abort_generation { 0 };
    std::atomic<bool> m_stopping { false };
    bool m_voice_models = false;
};

} // namespace ambrel::voice
