#pragma once

// The recogniser library's exports as the application binds them: looked up by name at run
// time, each one null while it is missing.

#include "harkwell.h"

namespace ambrel::voice {

struct HarkwellExports {
    decltype(&ZUREZE_StartListening) start_listening = nullptr;
    decltype(&ZUREZE_AbortListening) abort_listening = nullptr;
    decltype(&ZUREZE_GetWinningWord) get_winning_word = nullptr;
    decltype(&ZUREZE_PutAttachmentFilePath) put_attachment_file_path = nullptr;
    decltype(&ZUREZE_PutDecoderFilePath) put_decoder_file_path = nullptr;
    decltype(&ZUREZE_PutDebugMode) put_debug_mode = nullptr;
    decltype(&ZUREZE_PutDetailedLogging) put_detailed_logging = nullptr;
    decltype(&ZUREZE_ConvertPCMToWave) convert_pcm_to_wave = nullptr;
    decltype(&ZUREZE_PlaybackRecording) playback_recording = nullptr;
    decltype(&ZUREZE_PutEnableListenBeep) put_enable_listen_beep = nullptr;
    decltype(&HMMORVANE_ReturnVersionID) return_version_id = nullptr;
    // Not every build of the library routes its boxes; without it they go to standard error.
    decltype(&ZUREZE_PutMessageBoxHandler) put_message_box_handler = nullptr;
    // Only the recognition set-up uses it; without it the set-up reports that it cannot adapt.
    decltype(&ZUREZE_AdaptToSpeaker) adapt_to_speaker = nullptr;
};

// Waits without a time limit until a completion event is signalled, then closes it. A negative
// descriptor is only closed over (nothing to wait for).
void wait_and_close(int completion_event);

} // namespace ambrel::voice
