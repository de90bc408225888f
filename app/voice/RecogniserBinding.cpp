/*
 * Binds the recogniser library at run time and runs recognitions on worker threads.
 * bind_recogniser() fills a table of function pointers, then hands the library its decoder files;
 * callers test a slot before using it, so an absent export turns its operation into a no-op. A
 * recognition goes from start_listening() to listen() on a thread, which waits on the library's
 * completion descriptor and posts the outcome to the queue. The abort count ties these together: a
 * thread compares it with the value taken at its start to learn that it was cancelled.
 * unbind_recogniser() must run before the threads' shared members go.
 */
#include "RecogniserBinding.h"

#include "Commands.h"
#include "HarkwellExports_p.h"
#include "Notifier.h"
#include "Paths.h"
#include "Product.h"
#include "RecogniserWordList.h"
#include "Settings.h"
#include "WorkerThreads_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

namespace ambrel::voice {

namespace {

constexpr char const* CAPTION = PRODUCT_NAME;
constexpr char const* FILES_MISSING = "Important application files are missing!\nPlease reinstall the application";
constexpr char const* INSTALLATION_CORRUPT
    = "Your application installation appears to be corrupt!\nPlease reinstall the application";
constexpr char const* LIBRARY_NAME = "libharkwell.so";
constexpr char const* DEFAULT_TRANSFORM = "transf_i19_i38_mod_3.bin";

// A missing export leaves its slot null and shows a box, but binding goes on with the next name,
// so one absent function does not stop start-up by itself.
template <typename Function>
void bind_export(void* library, Function& slot, char const* name, char const* missing_text)
{
    slot = reinterpret_cast<Function>(::dlsym(library, name));
    if (!slot)
        notify(QString::fromLatin1(missing_text));
}

// The bytes must outlive the library call that reads them: keep the result in a local, or use
// constData() within the same full expression, as the callers here do.
QByteArray narrow(QString const& path)
{
    return QFile::encodeName(path);
}

void handle_library_box(char const* text, char const* caption, void* context)
{
    // The context is the address of the binding's own m_queue, registered by
    // install_message_box_handler() and withdrawn in unbind_recogniser().
    auto* queue = static_cast<MessageQueue const*>(context);
    // Both texts are copied before the call is queued, because the library's pointers need not
    // stay valid once this handler returns. A null text becomes an empty one.
    QString const box_text = QString::fromUtf8(text ? text : "");
    QString const box_caption = QString::fromUtf8(caption ? caption : "");
    // The library calls from its own threads; boxes are shown on the user-interface thread.
    if (QObject* window = queue->window())
        QMetaObject::invokeMethod(window, [box_text, box_caption] { notify(box_text, box_caption); }, Qt::QueuedConnection);
    else
        notify(box_text, box_caption);
}

// Which of the files the models are read from is missing, or that the recogniser refused them.
QString models_failure(QString const& transform)
{
    // Names the installed model, since that is the last one bind_recogniser() tries. The existence
    // checks come first, so a refusal is reported only when both files are there.
    QString const model = full_path("Decoder.hmb");
    if (!QFile::exists(model))
        return QString("the recogniser's model %1 does not exist").arg(model);
    if (!QFile::exists(transform))
        return QString("the transform %1 does not exist (TransferFile in [VoiceConfig] of %2)")
            .arg(transform, Settings::user().file());
    return QString("the recogniser refused the model %1 with the transform %2").arg(model, transform);
}

} // namespace

// Takes ownership of the descriptor: it is closed here and must not be used afterwards. A negative
// value means there is nothing to wait for. The wait has no time limit, so it ends only when the
// library signals, closes its end or poll fails.
void wait_and_close(int completion_event)
{
    if (completion_event < 0)
        return;
    pollfd descriptor { completion_event, POLLIN, 0 };
    // A signal makes poll return -1 with EINTR; the wait then starts again, since closing at that
    // point would abandon a session still running. Other errors end the wait.
    while (::poll(&descriptor, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(completion_event);
}

RecogniserBinding::RecogniserBinding(MessageQueue queue)
    : m_queue(queue)
    , m_exports(std::make_unique<HarkwellExports>())
    , m_threads(std::make_unique<WorkerThreads>())
{
}

RecogniserBinding::~RecogniserBinding()
{
    // After an explicit unbind this repeats with an empty table and a null handle: the abort only
    // raises the count, and nothing is unloaded twice.
    unbind_recogniser();
}

bool RecogniserBinding::bind_recogniser()
{
    // Cleared so that a binding made again after unbind_recogniser() delivers results; otherwise
    // delivering() would stay false.
    m_stopping = false;
    // The slash in the path makes dlopen take exactly this file instead of searching the system's
    // library folders.
    QString const path = library_dir() + "/" + LIBRARY_NAME;
    // Unloading releases the handle but keeps the code mapped to the process's end, so nothing
    // the library left running or allocated for the process's lifetime is cut off.
    m_library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_library) {
        // Read once into a local: dlerror() clears its message when read, so a second call would
        // return null.
        char const* error = ::dlerror();
        report_failure(QString("the recogniser library %1 cannot be loaded: %2")
                           .arg(path, QString::fromLocal8Bit(error ? error : "unknown error")));
        notify(FILES_MISSING, CAPTION, NoticeIcon::Error);
        return false;
    }
    // The exports come first because the handler is installed through one of them, and the handler
    // precedes model loading so that boxes raised while loading already go through it.
    bind_exports();
    install_message_box_handler();

    // Required even when the user's adapted models would load, because the installed pair is the
    // fallback. On this and the next failure the library stays loaded, and is_loaded() true, until
    // unbind_recogniser().
    std::optional<QString> const transform = transfer_file();
    if (!transform) {
        report_failure(QString("no transform is set (TransferFile in [VoiceConfig] of %1) and the "
                               "installed one, %2, does not exist")
                           .arg(Settings::user().file(), install_dir() + "/" + DEFAULT_TRANSFORM));
        notify(INSTALLATION_CORRUPT, CAPTION, NoticeIcon::Error);
        return false;
    }
    HarkwellExports const& x = *m_exports;
    // Evaluated left to right: without the export no models are loaded and start-up continues;
    // otherwise the adapted models are tried first and the installed ones only when those are
    // absent or refused.
    if (x.put_decoder_file_path && !load_voice_models() && !load_installed_models(*transform)) {
        report_failure(models_failure(*transform));
        notify(FILES_MISSING, CAPTION, NoticeIcon::Error);
        return false;
    }
    if (x.put_attachment_file_path) {
        // The recordings go to the same path that VoiceReply::assemble_reply() reads, so the two
        // names must change together.
        QByteArray const record = narrow(full_path("Record.Pcm"));
        (void)x.put_attachment_file_path(record.constData());
    }
    // The hook is optional, and calling an empty std::function would throw.
    if (m_menu_item) {
        m_menu_item(cmd::TOOLS_ITEM_40039, false);
        m_menu_item(cmd::TOOLS_ITEM_40037, true);
        m_menu_item(cmd::PAUSE, true);
        m_menu_item(cmd::RESTART, false);
    }
    return true;
}

QString RecogniserBinding::voice_dir()
{
    return user_data_dir() + "/voice";
}

// The models adapted to the user's voice, when set-up has written them and the library takes
// them; a file the library refuses leaves the previous models in place.
bool RecogniserBinding::load_voice_models()
{
    // Cleared before the checks, so a caller that keeps the old models on failure has to restore
    // the flag itself, as use_voice_models() does.
    m_voice_models = false;
    QString const model = voice_dir() + "/Decoder.hmb";
    QString const transform = voice_dir() + "/transform.bin";
    if (!QFile::exists(model) || !QFile::exists(transform) || !m_exports->put_decoder_file_path)
        return false;
    // Zero means the library accepted the pair. Both files go in one call, so a model is not
    // combined with the other set's transform.
    m_voice_models = m_exports->put_decoder_file_path(narrow(model).constData(), narrow(transform).constData()) == 0;
    return m_voice_models;
}

// Leaves m_voice_models alone; the caller updates it from the result.
bool RecogniserBinding::load_installed_models(QString const& transform)
{
    if (!m_exports->put_decoder_file_path)
        return false;
    QByteArray const model = narrow(full_path("Decoder.hmb"));
    return m_exports->put_decoder_file_path(model.constData(), narrow(transform).constData()) == 0;
}

bool RecogniserBinding::use_voice_models()
{
    // Saved because load_voice_models() clears the flag at once. With adapted models in use and
    // transform.bin gone, the flag goes from true to false and back to true, matching what the
    // library still uses.
    bool const before = m_voice_models;
    if (load_voice_models())
        return true;
    // The library keeps the decoder it had when it refuses the files.
    m_voice_models = before;
    return false;
}

// Only names the files; it does not check that they exist. Through transfer_file() it may also
// write the user's settings.
std::optional<InstalledModels> RecogniserBinding::installed_models()
{
    std::optional<QString> const transform = transfer_file();
    if (!transform)
        return std::nullopt;
    return InstalledModels { full_path("Decoder.hmb"), *transform };
}

bool RecogniserBinding::forget_voice()
{
    bool const removed = QDir(voice_dir()).removeRecursively();
    // Deleting the files does not change what the library has already loaded, so the installed
    // pair is loaded over it.
    if (m_voice_models && m_library) {
        std::optional<QString> const transform = transfer_file();
        // The flag falls only when the installed pair is accepted. With no transform or a refusal
        // it stays true, and the method returns false although the folder may be gone.
        m_voice_models = !(transform && load_installed_models(*transform));
    }
    return removed && !m_voice_models;
}

void RecogniserBinding::bind_exports()
{
    HarkwellExports& x = *m_exports;
    void* lib = m_library;
    bind_export(lib, x.start_listening, "ZUREZE_StartListening", "Failed to get start listening func");
    bind_export(lib, x.abort_listening, "ZUREZE_AbortListening", "Failed to get abort listening func");
    bind_export(lib, x.get_winning_word, "ZUREZE_GetWinningWord", "Failed to get getwinning word func");
    bind_export(lib, x.put_attachment_file_path, "ZUREZE_PutAttachmentFilePath", "Failed to get attachment file path");
    bind_export(lib, x.put_decoder_file_path, "ZUREZE_PutDecoderFilePath", "Failed to put decoder file path");
    bind_export(lib, x.put_debug_mode, "ZUREZE_PutDebugMode", "Failed to get put debug mode");
    bind_export(lib, x.put_detailed_logging, "ZUREZE_PutDetailedLogging", "Failed to get put detailed loggin");
    bind_export(lib, x.convert_pcm_to_wave, "ZUREZE_ConvertPCMToWave", "Failed to get pcm to wave");
    bind_export(lib, x.playback_recording, "ZUREZE_PlaybackRecording", "Failed to get playback recording");
    bind_export(lib, x.put_enable_listen_beep, "ZUREZE_PutEnableListenBeep", "Failed to get enable listen beep");
    bind_export(lib, x.return_version_id, "HMMORVANE_ReturnVersionID", "Failed to get return version id");
    // These two are looked up without bind_export(), so a library lacking them raises no box and
    // the slots just stay null.
    x.put_message_box_handler = reinterpret_cast<decltype(x.put_message_box_handler)>(
        ::dlsym(lib, "ZUREZE_PutMessageBoxHandler"));
    x.adapt_to_speaker
        = reinterpret_cast<decltype(x.adapt_to_speaker)>(::dlsym(lib, "ZUREZE_AdaptToSpeaker"));
}

void RecogniserBinding::install_message_box_handler()
{
    if (m_exports->put_message_box_handler)
        (void)m_exports->put_message_box_handler(&handle_library_box, &m_queue);
}

namespace {

// A plain file name is one of the installed transforms. A full path that no longer exists,
// because the installation or build tree moved, falls back to the installed file of its name.
QString resolved_transform(QString const& value)
{
    if (is_plain_name(value))
        return full_path(value);
    if (!QFile::exists(value)) {
        // For example, "/old/app/a.bin" that is gone becomes "a.bin" in the installation folder if
        // that exists. If not, the configured value is returned unchanged, so the failure text
        // shows what the setting says.
        QString const installed = install_dir() + "/" + QFileInfo(value).fileName();
        if (QFile::exists(installed))
            return installed;
    }
    return value;
}

} // namespace

// The setup library writes TransferFile at installation. Where it has not run (a build tree, a
// first start), the installed default transform is used and its name written into the user's
// settings, where it can be seen and changed; a name rather than a path, so that it survives a
// move of the installation.
std::optional<QString> RecogniserBinding::transfer_file()
{
    Settings& user = Settings::user();
    // A value already set wins even when its file is missing; the fault then surfaces when the
    // models are loaded, not as a silent switch to the default.
    if (auto value = user.read_string("VoiceConfig", "TransferFile"))
        return resolved_transform(*value);
    // The setting is read again only when something was copied, as otherwise the answer could not
    // have changed.
    if (user.copy_missing_values(Settings::defaults(), "VoiceConfig") > 0) {
        if (auto value = user.read_string("VoiceConfig", "TransferFile"))
            return resolved_transform(*value);
    }
    QString const installed = install_dir() + "/" + DEFAULT_TRANSFORM;
    // Checked before writing, so the name of an absent file is never stored. This call returns the
    // full path; later calls find the stored name and resolve it through full_path().
    if (!QFile::exists(installed))
        return std::nullopt;
    (void)user.write_string("VoiceConfig", "TransferFile", DEFAULT_TRANSFORM, CreateKey::IfMissing);
    return installed;
}

// The order matters. Delivery stops first, so late results are dropped; the abort then ends a
// running session, so that the join need not wait out its full time. The threads call into the
// library, so they are joined before it is unloaded and the table emptied.
void RecogniserBinding::unbind_recogniser()
{
    m_stopping = true;
    abort_listening();
    m_threads->join_all();
    // The handler is withdrawn before unloading because it holds a pointer into this object, and
    // the library's code stays mapped afterwards.
    if (m_library) {
        if (m_exports->put_message_box_handler)
            (void)m_exports->put_message_box_handler(nullptr, nullptr);
        ::dlclose(m_library);
        m_library = nullptr;
    }
    *m_exports = {};
}

// A body that captures the caller's variables by reference must copy them before it calls
// taken.set(), as listen() does.
void RecogniserBinding::start_worker(std::function<void(ParametersTaken& taken)> body)
{
    m_threads->start(std::move(body));
}

void RecogniserBinding::wait_for_threads()
{
    m_threads->join_all();
}

void RecogniserBinding::start_listening(QString const& list, int seconds)
{
    if (!m_exports->start_listening)
        return;
    // With no source set, the beep is on.
    bool const beep = m_listen_beep ? m_listen_beep() : true;
    // Taken before the thread starts, so an abort in between counts. If it is 4 here and
    // abort_listening() makes it 5 before the session opens, listen() sees 5 against 4 and gives
    // up.
    uint64_t const generation = m_abort_generation.load();
    m_threads->start([this, &list, seconds, beep, generation](ParametersTaken& taken) {
        listen(list, seconds, beep, generation, taken);
    });
}

// The listen thread. It copies the list before it waits for the recognition lock, so the
// user-interface thread never waits for an earlier recognition to end.
void RecogniserBinding::listen(QString const& list, int seconds, bool beep, uint64_t generation, ParametersTaken& taken)
{
    // Lives to the end of this method, because the entries passed to the library point into its
    // buffer.
    std::unique_ptr<RecogniserWordList> words;
    try {
        words = std::make_unique<RecogniserWordList>(list);
    } catch (std::bad_alloc const&) {
        return;
    }
    // From here on `list` must not be touched: the caller may go on and destroy it.
    taken.set();

    // Held from the beep setting until the result is posted, so the winning word fetched below
    // belongs to this session and not to a later one.
    std::lock_guard lock(m_recognition_lock);
    HarkwellExports const& x = *m_exports;
    // An abort that came before the session started ends it all the same.
    auto aborted = [&] { return m_abort_generation.load() != generation; };
    if (aborted())
        return;
    if (x.put_enable_listen_beep)
        (void)x.put_enable_listen_beep(beep);
    int completion_event = -1;
    int const code = x.start_listening(words->entries(), seconds, &completion_event);
    QString result;
    if (code != 0) {
        result = QString("Error %1 in Start Listening").arg(code);
    } else {
        // An abort after the check above may have reached the library before there was a session
        // to end, so it is repeated now that one exists.
        if (aborted() && x.abort_listening)
            (void)x.abort_listening();
        if (completion_event < 0 && x.abort_listening)
            (void)x.abort_listening(); // nothing to wait for: end the session, deliver nothing
        wait_and_close(completion_event);
        if (completion_event < 0)
            return;
        if (x.get_winning_word) {
            char const* word = nullptr;
            // A success code with a null or empty word is also reported as an error, with the
            // number 0.
            int const fetched = x.get_winning_word(&word);
            if (fetched == 0 && word && *word)
                result = result_text(word);
            else
                result = QString("Error %1 in Get Winning Word").arg(fetched);
        }
    }
    // The result is empty when the word export is absent. The search for "aborted" is
    // case-sensitive, so an upper-case command word does not match it. The count is compared once
    // more for an abort that came during the wait.
    if (result.isEmpty() || result.contains("aborted") || aborted() || !delivering())
        return;
    m_queue.post_text(MSG_WORD, result);
}

void RecogniserBinding::abort_listening()
{
    // Raised before the library is called. The other way round, a session could open between the
    // two steps, find the old count and run on. The recognition lock is not taken here, as
    // listen() holds it for the whole session and the abort would wait for the very thing it
    // should end.
    ++m_abort_generation;
    if (m_exports->abort_listening)
        (void)m_exports->abort_listening();
}

void RecogniserBinding::set_detailed_logging(bool on)
{
    if (m_exports->put_detailed_logging)
        (void)m_exports->put_detailed_logging(on);
}

void RecogniserBinding::set_debug_mode(int mode)
{
    if (m_exports->put_debug_mode)
        (void)m_exports->put_debug_mode(mode);
}

std::optional<RecogniserVersions> RecogniserBinding::versions() const
{
    if (!m_exports->return_version_id)
        return std::nullopt;
    // The call is given no sizes, so each text has room for seven characters and its terminator.
    char library[8] = {};
    char engine[8] = {};
    int model_id = 0;
    if (m_exports->return_version_id(library, engine, &model_id) != 0)
        return std::nullopt;
    return RecogniserVersions { QString::fromLatin1(library), QString::fromLatin1(engine), model_id };
}

} // namespace ambrel::voice
