/* Harkwell, the speech recogniser library: its whole public interface, callable from C and C++.
 *
 * One engine per process, one listening session at a time. A session hears one of a list of
 * command words (or records free speech for a voice attachment), decides by itself when the
 * speaker has finished, and signals a completion event; the caller then fetches the winning word.
 *
 * Status codes: 0 success, 2 a session is already active, 3 no session is active, 4 out of
 * memory or resources, 5 a model or transform file is missing or invalid, 6 a file cannot be
 * written.
 *
 * Completion events are Linux eventfd descriptors. Each call that hands one out gives the caller
 * a descriptor of its own. The event is manual-reset: once signalled it stays readable (poll
 * reports POLLIN) until closed. Wait with poll() (do not read() it) and close() it afterwards.
 *
 * Narrow strings (words, model and transform paths) are UTF-8. Wide strings (audio file paths)
 * are wchar_t, which is UTF-32 on Linux.
 *
 * Files: the capture pipe "ZUREZE.pcm" and the playback scratch file live in the runtime folder
 * (HARKWELL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/harkwell, else /tmp/harkwell-<uid>); the log
 * "Harkwelllog.txt" in the state folder (HARKWELL_STATE_DIR, else $XDG_STATE_HOME/harkwell, else
 * ~/.local/state/harkwell); the default model "UKdecoder.hmm" (or "Decoder.hmb"), the default
 * transform "transf_i19_i38_mod_3.bin" and the listen beep "HMMBeep.pcm" in the data folder
 * (HARKWELL_DATA_DIR, else $AMBREL_INSTALL_DIR, else the share/ambrel of the tree the library
 * was loaded from, else the configured installed one). The sound devices are chosen as
 * harkwell/audio/AudioDevice.h describes (HARKWELL_CAPTURE_FILES, HARKWELL_AUDIO_FAST,
 * HARKWELL_PLAYBACK_DIR). The engine starts on the first call.
 */
#ifndef HARKWELL_H
#define HARKWELL_H

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#include <stddef.h>
#include <wchar.h>

#if defined(HARKWELL_BUILDING_LIBRARY)
#define HARKWELL_EXPORT __attribute__((visibility("default")))
#else
#define HARKWELL_EXPORT
#endif

/* Starts a session. `words` is a NULL-terminated array of model names (copied), or NULL; with
 * words NULL and max_length_seconds 0 the session records a voice attachment (up to 60 s, ending
 * after trailing silence), otherwise it listens for one of the words for at most
 * max_length_seconds. The caller's completion event descriptor is stored in *completion_event
 * (-1 if none could be made). Loads the default model and transform when no model path is set.
 * Returns 0; 2 when a session is already active (the message box handler is told "Engine
 * already listening!"); 4 when the session cannot be started. A session started right after
 * ZUREZE_AbortListening waits for the aborted one to finish. */
HARKWELL_EXPORT int ZUREZE_StartListening(char const* const* words, int max_length_seconds, int* completion_event);

/* Asks the active session to stop; it ends with the word "aborted" and still signals its event.
 * Returns 0, or 3 when no session is active. */
HARKWELL_EXPORT int ZUREZE_AbortListening(void);

/* Stores the result of the last finished session in *word: a model name, "aborted", "Timed Out"
 * or "OOV", or NULL before any session. The text belongs to the library and stays valid until the
 * next session ends. Returns 0. */
HARKWELL_EXPORT int ZUREZE_GetWinningWord(char const** word);

/* Loads the microphone transform and the model file and builds a new decoder. Returns 0; 5 when
 * either file cannot be opened, the transform is invalid or the model file fails validation (the
 * previous model path and decoder stay); 4 out of memory; 2 while a session is active. */
HARKWELL_EXPORT int ZUREZE_PutDecoderFilePath(char const* model_path, char const* transform_path);

/* Where a voice-attachment recording is moved when its session ends. Returns 0, or 4. */
HARKWELL_EXPORT int ZUREZE_PutAttachmentFilePath(char const* path);

/* Trailing-silence limit of voice-attachment mode, in units of 25 frames (default 3). Returns 0. */
HARKWELL_EXPORT int ZUREZE_PutAttachmentSilenceTimeout(int timeout);

/* Out-of-vocabulary penalty in whole units, applied at the next ZUREZE_PutDecoderFilePath;
 * -40 (the default) keeps the model file's own penalty. Returns 0. */
HARKWELL_EXPORT int ZUREZE_PutOOVPenalty(int penalty);

/* Trailing-silence limit of command mode, in frames (default 5). Returns 0. */
HARKWELL_EXPORT int ZUREZE_PutMaxExit(int frames);

/* Whether the listen beep plays before capture (default on). Returns 0. */
HARKWELL_EXPORT int ZUREZE_PutEnableListenBeep(bool enabled);

/* Non-zero makes the library report results and misuse through the message box handler.
 * Returns 0. */
HARKWELL_EXPORT int ZUREZE_PutDebugMode(int mode);

/* Switches the diagnostic log on or off. Returns 0. */
HARKWELL_EXPORT int ZUREZE_PutDetailedLogging(bool enabled);

/* No effect. Returns 0. */
HARKWELL_EXPORT int ZUREZE_GetVoiceAttachment(void);

/* Copies the last session's raw recording to `new_name` (replacing it) and deletes the
 * recording; failures are ignored. Returns 0. */
HARKWELL_EXPORT int ZUREZE_RenameSoundRecordingFile(wchar_t const* new_name);

/* Moves the raw recording `pcm_path` into a WAV file `wav_path` (44-byte header, 16-bit mono
 * 11025 Hz); a missing PCM file does nothing. Returns 0. */
HARKWELL_EXPORT int ZUREZE_ConvertPCMToWave(wchar_t const* pcm_path, wchar_t const* wav_path);

/* Plays a raw recording (is_wave 0) or a WAV file (from byte 92 on) on a thread of its own and
 * stores the caller's completion event descriptor in *completion_event; the event is signalled
 * when the playback has ended, also when nothing could be played. `reserved` is not used.
 * Returns 0. */
HARKWELL_EXPORT int ZUREZE_PlaybackRecording(wchar_t const* path, int is_wave, int reserved, int* completion_event);

/* Writes "1.2" into library_version and "2.0" into engine_version (4 bytes each, with the
 * terminator) and the model set identifier (the model file's first four bytes; 0 without a
 * readable model file) into *model_id. Returns 0. */
HARKWELL_EXPORT int HMMORVANE_ReturnVersionID(char* library_version, char* engine_version, int* model_id);

/* Adapts a model and transform file to one speaker from `count` takes: words[i] is the word said
 * in the WAV file wav_paths[i] (a model name such as "REPLY_ALL", or the vocabulary's "reply
 * all"; paths UTF-8). Writes out_dir/Decoder.hmb and out_dir/transform.bin, which
 * ZUREZE_PutDecoderFilePath accepts: both go to a fresh folder inside out_dir (made when
 * missing) and are renamed into place only once they read back, so on failure out_dir keeps
 * what it held. Runs on the caller's thread, well under a second for two takes of 32 words.
 * *bad_take (unless NULL) is the index of the take that failed, or -1. `message` (unless NULL)
 * receives what went wrong, at most message_size bytes with the terminator ("" on success).
 * Returns 0; 5 when the model or transform file is missing or invalid or a take is bad (a word
 * the model file lacks, an unreadable, non-WAV, silent or too short file, no word heard in it);
 * 6 when the output cannot be written; 4 out of memory. */
HARKWELL_EXPORT int ZUREZE_AdaptToSpeaker(char const* model_path, char const* transform_path, char const* out_dir,
    char const* const* words, char const* const* wav_paths, int count, int* bad_take, char* message,
    size_t message_size);

/* The library shows no windows: its message boxes ("Engine already listening!", debug-mode
 * results captioned "ZUREZE App", ...) go to this handler, called on the library's threads with
 * the text, the caption ("" for none) and `context`. NULL restores the default, which writes the
 * text to standard error. Returns 0. */
typedef void (*ZUREZE_MessageBoxHandler)(char const* text, char const* caption, void* context);
HARKWELL_EXPORT int ZUREZE_PutMessageBoxHandler(ZUREZE_MessageBoxHandler handler, void* context);

#ifdef __cplusplus
}
#endif

#endif
