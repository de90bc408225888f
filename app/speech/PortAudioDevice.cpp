// The one place that talks to PortAudio.

#include "AudioDevice.h"

#include "PlaybackQueue.h"

#include <QtGlobal>

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <vector>

namespace ambrel {

namespace {

// ALSA prints every failed probe of a missing card to standard error.
void quiet_alsa(char const*, int, char const*, int, char const*, ...) { }

int status_for(PaError error)
{
    switch (error) {
    case paNoError:
        return TTS_OK;
    case paDeviceUnavailable:
        return TTS_DEVICE_BUSY;
    case paInvalidDevice:
        return TTS_BAD_DEVICE;
    // From open(), a refused sample rate gets here only after the doubled rate was refused too.
    case paInvalidSampleRate:
    case paInvalidChannelCount:
    case paSampleFormatNotSupported:
    case paBadIODeviceCombination:
        return TTS_INVALID_PARAMETER;
    default:
        return TTS_ERROR;
    }
}

// Plays a PlaybackQueue on the default output device. PortAudio runs callback() by itself between
// a successful open() and close(), and only a plain pointer to the queue is kept, so the queue
// must outlive the open stream.
class PortAudioDevice final : public AudioDevice {
public:
    ~PortAudioDevice() override { close(); }

    int open(PlaybackQueue& queue, int sample_rate) override
    {
        if (m_stream)
            return TTS_DEVICE_BUSY;
        snd_lib_error_set_handler(quiet_alsa);
        PaError error = Pa_Initialize();
        // m_initialised is still false here, so a later close() does not call Pa_Terminate for an
        // initialisation that failed.
        if (error != paNoError)
            return TTS_NO_DRIVER;
        m_initialised = true;
        m_queue = &queue;
        PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        if (device == paNoDevice) {
            close();
            return TTS_BAD_DEVICE;
        }
        // Devices that refuse the engine's rate nearly always take twice it.
        error = open_stream(device, sample_rate, 1);
        // If 22050 Hz is refused, the stream is opened at 44100 Hz and the callback writes each
        // sample twice. Other errors are not retried.
        if (error == paInvalidSampleRate)
            error = open_stream(device, sample_rate, 2);
        if (error == paNoError)
            error = Pa_StartStream(m_stream);
        if (error != paNoError) {
            qWarning("speech: audio output cannot be opened: %s", Pa_GetErrorText(error));
            close();
            return status_for(error);
        }
        return TTS_OK;
    }

    void close() override
    {
        // The stream may have been opened but never started; the result of the stop is ignored. It
        // must be closed before Pa_Terminate, and clearing both members makes a second close() do
        // nothing.
        if (m_stream) {
            Pa_StopStream(m_stream);
            Pa_CloseStream(m_stream);
            m_stream = nullptr;
        }
        if (m_initialised) {
            Pa_Terminate();
            m_initialised = false;
        }
    }

private:
    PaError open_stream(PaDeviceIndex device, int sample_rate, int repeat)
    {
        PaDeviceInfo const* info = Pa_GetDeviceInfo(device);
        PaStreamParameters output {};
        output.device = device;
        output.channelCount = 1;
        output.sampleFormat = paInt16;
        // Low latencies make playback run slower than real time on the ALSA pulse plugin.
        output.suggestedLatency = std::max(info ? info->defaultHighOutputLatency : 0.0, 0.2);
        // Set before the stream exists, because the callback divides by it.
        m_repeat = repeat;
        return Pa_OpenStream(&m_stream, nullptr, &output, double(sample_rate * repeat),
            paFramesPerBufferUnspecified, paNoFlag, &PortAudioDevice::callback, this);
    }

    static int callback(void const*, void* output, unsigned long frames,
        PaStreamCallbackTimeInfo const*, PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<PortAudioDevice*>(user);
        auto* out = static_cast<int16_t*>(output);
        // Queue samples needed for this block: 512 frames at a repeat of 2 take 256.
        size_t wanted = frames / size_t(self->m_repeat);
        if (self->m_buffer.size() < wanted)
            self->m_buffer.resize(wanted);
        size_t got = 0;
        PullInfo info;
        // Keep pulling across utterance boundaries so that one buffer can hold two.
        while (got < wanted) {
            size_t n = self->m_queue->pull(self->m_buffer.data() + got, wanted - got, info);
            // Zero with `ends` set marks a cut or an utterance with no samples left, and another
            // may follow at once. Zero without it means paused or nothing ready yet.
            if (n == 0 && !info.ends)
                break;
            got += n;
        }
        // The whole block has to be filled, so a pause or a gap in synthesis plays as silence.
        std::fill(self->m_buffer.begin() + long(got), self->m_buffer.begin() + long(wanted), int16_t(0));
        // The clamp covers an odd block: 5 frames at a repeat of 2 give `wanted` 2 and indices 0,
        // 0, 1, 1, 2, the last reduced to 1.
        for (size_t i = 0; i < frames; ++i)
            out[i] = self->m_buffer[std::min(i / size_t(self->m_repeat), wanted - 1)];
        // The stream runs on through silence, so a later utterance needs no restart.
        return paContinue;
    }

    PaStream* m_stream = nullptr;
    bool m_initialised = false;
    PlaybackQueue* m_queue = nullptr;
    int m_repeat = 1;
    std::vector<int16_t> m_buffer;
};

} // namespace

std::unique_ptr<AudioDevice> make_portaudio_device()
{
    return std::make_unique<PortAudioDevice>();
}

} // namespace ambrel
