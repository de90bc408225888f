// The exported C interface: thin shims that check their arguments, call the engine and map
// failures to statuses. No exception leaves the library.

#define HARKWELL_BUILDING_LIBRARY 1
#include "harkwell.h"

#include "Engine.h"

#include <Adapter.h>
#include <ModelFile.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

using harkwell::Engine;

namespace {

// wchar_t is UTF-32 on Linux.
std::string to_utf8(wchar_t const* text)
{
    // The bytes go from the highest bits down: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC and
    // U+1F600 becomes F0 9F 98 80. Values from 0x110000 up are dropped, and a null pointer gives
    // an empty string.
    std::string out;
    for (; text && *text; ++text) {
        auto const c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x110000) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Runs `call` and turns exceptions into statuses, because one must not cross into C callers.
// Running out of memory has its own status whatever `failure` says; other exceptions give
// `failure`. Engine::instance() belongs inside the callable, since building the engine on first
// use can throw too.
template<typename F>
int guarded(int failure, F&& call)
{
    try {
        return call();
    } catch (std::bad_alloc const&) {
        return harkwell::STATUS_OUT_OF_MEMORY;
    } catch (...) {
        return failure;
    }
}

constexpr int OUT_OF_MEMORY = harkwell::STATUS_OUT_OF_MEMORY;
// Returned when the adapted files cannot be written, by which time reading and adapting have
// succeeded.
constexpr int CANNOT_WRITE = 6;

void copy_message(std::string const& text, char* message, size_t size)
{
    // A size of zero must leave here, or size - 1 below would wrap round to a huge length.
    if (!message || size == 0)
        return;
    // Leaves room for the terminator: a buffer of 8 takes at most 7 characters of a longer text.
    size_t const length = std::min(text.size(), size - 1);
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

// Reads the models, transform and takes, adapts the models in memory and writes to out_dir only
// once that has succeeded. On failure `bad_take` holds the index of the take to blame, or -1 if
// the fault lies elsewhere.
int adapt_to_speaker(char const* model_path, char const* transform_path, char const* out_dir,
    char const* const* words, char const* const* wav_paths, int count, int* bad_take, char* message,
    size_t message_size)
{
    namespace adapt = harkwell::adapt;
    auto fail = [&](int status, int take, std::string const& what) {
        if (bad_take)
            *bad_take = take;
        copy_message(what, message, message_size);
        return status;
    };
    // Presets the outputs to -1 and an empty message, which is what the caller sees on success.
    // The returned status is not needed here.
    fail(harkwell::STATUS_OK, -1, "");
    // A count of zero passes even with null arrays; adapt_models then reports that there are no
    // takes.
    if (!model_path || !transform_path || !out_dir || count < 0 || (count > 0 && (!words || !wav_paths)))
        return fail(harkwell::STATUS_BAD_FILE, -1, "missing arguments");
    auto models = harkwell::read_model_set(model_path);
    if (!models)
        return fail(harkwell::STATUS_BAD_FILE, -1, std::string(model_path) + ": " + models.status().what);
    harkwell::MicrophoneTransform transform;
    if (!harkwell::load_transform(transform_path, transform))
        return fail(harkwell::STATUS_BAD_FILE, -1, std::string(transform_path) + " is not a transform file");
    std::vector<adapt::Take> takes;
    for (int i = 0; i < count; ++i) {
        if (!words[i] || !wav_paths[i])
            return fail(harkwell::STATUS_BAD_FILE, i, "missing word or path");
        auto samples = adapt::read_take(wav_paths[i]);
        if (!samples)
            return fail(
                harkwell::STATUS_BAD_FILE, i, std::string(wav_paths[i]) + ": " + samples.status().what);
        // A bad entry ends the call and is never skipped, so positions in `takes` match the
        // caller's arrays and the index in an adaptation error can be handed back unchanged.
        takes.push_back({ adapt::model_name(words[i]), std::move(samples).value() });
    }
    auto report = adapt::adapt_models(*models, transform, takes);
    if (!report) {
        auto const& e = report.status();
        // NO_TAKE is a marker and not an index, so it is translated to the -1 of the C interface.
        int const take = e.take == adapt::AdaptError::NO_TAKE ? -1 : static_cast<int>(e.take);
        return fail(harkwell::STATUS_BAD_FILE, take, e.what);
    }
    auto written = adapt::write_adapted(out_dir, *models, transform);
    if (!written)
        return fail(CANNOT_WRITE, -1, written.status().what);
    return harkwell::STATUS_OK;
}


} // namespace

extern "C" {

int ZUREZE_StartListening(char const* const* words, int max_length_seconds, int* completion_event)
{
    return guarded(OUT_OF_MEMORY, [&] { return Engine::instance().start_listening(words, max_length_seconds, completion_event); });
}

int ZUREZE_AbortListening(void)
{
    // An unexpected exception is reported as not listening, the same status the engine gives when
    // there is no session to abort.
    return guarded(harkwell::STATUS_NOT_LISTENING, [] { return Engine::instance().abort_listening(); });
}

int ZUREZE_GetWinningWord(char const** word)
{
    return guarded(0, [&] { return Engine::instance().winning_word(word); });
}

int ZUREZE_AdaptToSpeaker(char const* model_path, char const* transform_path, char const* out_dir,
    char const* const* words, char const* const* wav_paths, int count, int* bad_take, char* message,
    size_t message_size)
{
    return guarded(harkwell::STATUS_BAD_FILE, [&] {
        return adapt_to_speaker(
            model_path, transform_path, out_dir, words, wav_paths, count, bad_take, message, message_size);
    });
}

int ZUREZE_PutDecoderFilePath(char const* model_path, char const* transform_path)
{
    return guarded(harkwell::STATUS_BAD_FILE, [&] { return Engine::instance().put_decoder_file_path(model_path, transform_path); });
}

int ZUREZE_PutAttachmentFilePath(char const* path)
{
    return guarded(OUT_OF_MEMORY, [&] { return Engine::instance().put_attachment_file_path(path); });
}

int ZUREZE_PutAttachmentSilenceTimeout(int timeout)
{
    // The comma expression discards the setter's result and makes the lambda return the int 0 that
    // `guarded` passes on. The setters below use the same form.
    return guarded(0, [&] { return Engine::instance().put_attachment_silence_timeout(timeout), 0; });
}

int ZUREZE_PutOOVPenalty(int penalty)
{
    return guarded(0, [&] { return Engine::instance().put_oov_penalty(penalty), 0; });
}

int ZUREZE_PutMaxExit(int frames)
{
    return guarded(0, [&] { return Engine::instance().put_max_exit(frames), 0; });
}

int ZUREZE_PutEnableListenBeep(bool enabled)
{
    return guarded(0, [&] { return Engine::instance().put_listen_beep(enabled), 0; });
}

int ZUREZE_PutDebugMode(int mode)
{
    return guarded(0, [&] { return Engine::instance().put_debug_mode(mode), 0; });
}

int ZUREZE_PutDetailedLogging(bool enabled)
{
    return guarded(0, [&] { return Engine::instance().put_detailed_logging(enabled), 0; });
}

// Always 0, without touching or creating the engine.
int ZUREZE_GetVoiceAttachment(void) { return 0; }

int ZUREZE_RenameSoundRecordingFile(wchar_t const* new_name)
{
    // A null name is ignored and still gives 0. Without the check to_utf8 would turn it into an
    // empty path.
    return guarded(0, [&] {
        if (new_name)
            Engine::instance().rename_recording(to_utf8(new_name));
        return 0;
    });
}

int ZUREZE_ConvertPCMToWave(wchar_t const* pcm_path, wchar_t const* wav_path)
{
    return guarded(0, [&] {
        if (pcm_path && wav_path)
            Engine::instance().convert_pcm_to_wave(to_utf8(pcm_path), to_utf8(wav_path));
        return 0;
    });
}

int ZUREZE_PlaybackRecording(wchar_t const* path, int is_wave, int reserved, int* completion_event)
{
    // Preset outside the guarded call, so the caller finds -1 even if the engine throws.
    if (completion_event)
        *completion_event = -1;
    return guarded(0, [&] {
        int const handle = Engine::instance().playback(to_utf8(path), is_wave, reserved);
        if (completion_event)
            *completion_event = handle;
        else if (handle >= 0)
            ::close(handle);
        return 0;
    });
}

int HMMORVANE_ReturnVersionID(char* library_version, char* engine_version, int* model_id)
{
    // Four bytes are three characters and the terminator, so each buffer must hold at least four.
    // Either pointer may be null if that version is not wanted.
    if (library_version)
        std::memcpy(library_version, "1.2", 4);
    if (engine_version)
        std::memcpy(engine_version, "2.0", 4);
    // Set first so that the caller gets 0 if reading the identifier throws.
    if (model_id)
        *model_id = 0;
    return guarded(0, [&] {
        if (model_id)
            *model_id = Engine::instance().model_identifier();
        return 0;
    });
}

int ZUREZE_PutMessageBoxHandler(ZUREZE_MessageBoxHandler handler, void* context)
{
    return guarded(0, [&] { return Engine::instance().put_message_box_handler(handler, context), 0; });
}

} // extern "C"
