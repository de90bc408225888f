// The one place where PortAudio is met.

#include "PortAudioDevice.h"

#include "Resampler.h"
#include "WavFile.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace harkwell {

namespace {

constexpr unsigned long CHUNK_FRAMES = 512;

// Replaces ALSA's default handler, which prints to stderr; it is installed before Pa_Initialize()
// because that call already probes the devices.
void quiet_alsa(char const*, int, char const*, int, char const*, ...) { }

// PortAudio is initialised once per process, on first use, and left to the process's end.
bool portaudio_ready()
{
    // A failed initialisation is remembered too: it is not tried again, and later captures and
    // playbacks return 1.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        snd_lib_error_set_handler(quiet_alsa);
        ready = Pa_Initialize() == paNoError;
    });
    return ready;
}

// Aborting discards samples still queued, so a stream that should be heard to its end has to be
// stopped before it gets here.
struct StreamCloser {
    void operator()(PaStream* stream) const
    {
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
    }
};
using Stream = std::unique_ptr<PaStream, StreamCloser>;

// Opens the default device at 11025 Hz, or at its own rate when it refuses that one.
PaError open_stream(bool input, PaStream** stream, double& rate)
{
    // The rate is handed back to the caller, who must convert: a device that refuses 11025 and
    // runs at 44100 leaves 44100 in it.
    PaDeviceIndex const device = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (device == paNoDevice)
        return paDeviceUnavailable;
    PaDeviceInfo const* info = Pa_GetDeviceInfo(device);
    PaStreamParameters params {};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    params.suggestedLatency = input ? info->defaultLowInputLatency : 0.2;
    PaStreamParameters const* in = input ? &params : nullptr;
    PaStreamParameters const* out = input ? nullptr : &params;
    rate = CAPTURE_RATE;
    if (Pa_IsFormatSupported(in, out, rate) != paFormatIsSupported)
        rate = info->defaultSampleRate;
    // Without a callback the stream is a blocking one, which Pa_WriteStream() needs.
    return Pa_OpenStream(stream, in, out, rate, CHUNK_FRAMES, paClipOff, nullptr, nullptr);
}

// Captures through PortAudio's callback, so that stopping never waits on a device that has
// stopped delivering.
class PortAudioCapture final : public CaptureDevice {
public:
    ~PortAudioCapture() override { stop(); }

    int start(SampleSink sink) override
    {
        stop();
        if (!portaudio_ready())
            return 1;
        PaDeviceIndex const device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice)
            return 1;
        PaStreamParameters params {};
        params.device = device;
        params.channelCount = 1;
        params.sampleFormat = paInt16;
        params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
        double rate = CAPTURE_RATE;
        if (Pa_IsFormatSupported(&params, nullptr, rate) != paFormatIsSupported)
            rate = Pa_GetDeviceInfo(device)->defaultSampleRate;
        // Created before the stream because PortAudio is given its address, and held by pointer so
        // that the address stays the same until stop().
        m_state = std::make_unique<CallbackState>(std::move(sink), static_cast<int>(rate));
        PaStream* raw = nullptr;
        if (Pa_OpenStream(&raw, &params, nullptr, rate, CHUNK_FRAMES, paClipOff, &PortAudioCapture::callback, m_state.get())
            != paNoError) {
            m_state.reset();
            return 1;
        }
        m_stream.reset(raw);
        // The stream is already open here, so stop() is used to close it as well as to free the
        // state.
        if (Pa_StartStream(raw) != paNoError) {
            stop();
            return 1;
        }
        return 0;
    }

    // After Pa_AbortStream returns the callback no longer runs.
    void stop() override
    {
        // The stream goes first: the callback uses the state until the stream is aborted.
        m_stream.reset();
        m_state.reset();
    }

private:
    struct CallbackState {
        CallbackState(SampleSink s, int r)
            : sink(std::move(s))
            , rate(r)
            , resampler(r, CAPTURE_RATE)
        {
        }
        SampleSink sink;
        int rate;
        StreamResampler resampler;
        // Touched by the callback alone once the stream runs, so it needs no lock.
        bool wanted = true;
    };

    // Runs on PortAudio's thread. It returns paContinue even when the sink wants no more; the
    // blocks are then dropped and the stream stays open until stop().
    static int callback(void const* input, void*, unsigned long frames, PaStreamCallbackTimeInfo const*,
        PaStreamCallbackFlags, void* user)
    {
        auto* state = static_cast<CallbackState*>(user);
        auto const* samples = static_cast<int16_t const*>(input);
        if (!state->wanted || !samples)
            return paContinue;
        if (state->rate == CAPTURE_RATE) {
            state->wanted = state->sink(samples, frames);
        } else {
            auto const converted = state->resampler.process(samples, frames);
            // A block may convert to no samples yet; the sink is not called for it.
            if (!converted.empty())
                state->wanted = state->sink(converted.data(), converted.size());
        }
        return paContinue;
    }

    // Declared before m_stream, so that it is destroyed after it.
    std::unique_ptr<CallbackState> m_state;
    Stream m_stream;
};

class PortAudioPlayback final : public PlaybackDevice {
public:
    int play(int16_t const* samples, size_t count) override
    {
        if (!portaudio_ready())
            return 1;
        PaStream* raw = nullptr;
        double rate = CAPTURE_RATE;
        PaError error;
        // A device in use by someone else is waited for.
        while ((error = open_stream(false, &raw, rate)) == paDeviceUnavailable && Pa_GetDefaultOutputDevice() != paNoDevice)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (error != paNoError)
            return 1;
        // Owns the stream from here on, so every return below closes it.
        Stream stream(raw);
        // Has to outlive the write loop, since samples points into it after a conversion.
        std::vector<int16_t> converted;
        if (rate != CAPTURE_RATE) {
            converted = resample(std::vector<int16_t>(samples, samples + count), CAPTURE_RATE, static_cast<int>(rate));
            samples = converted.data();
            count = converted.size();
        }
        if (Pa_StartStream(raw) != paNoError)
            return 1;
        for (size_t done = 0; done < count;) {
            // The last write may be short: 1000 samples go out as 512 and 488.
            unsigned long const frames = static_cast<unsigned long>(std::min<size_t>(CHUNK_FRAMES, count - done));
            // An error alone does not end playback, because an underflow is reported as one while
            // the stream carries on. Only an error on a stream that is no longer active gives up.
            if (Pa_WriteStream(raw, samples + done, frames) != paNoError && Pa_IsStreamActive(raw) != 1)
                return 1;
            done += frames;
        }
        // Has to come before the Stream is destroyed, whose abort would cut off the tail.
        Pa_StopStream(raw); // lets the queued samples play out
        return 0;
    }
};

} // namespace

std::unique_ptr<CaptureDevice> make_portaudio_capture_device() { return std::make_unique<PortAudioCapture>(); }
std::unique_ptr<PlaybackDevice> make_portaudio_playback_device() { return std::make_unique<PortAudioPlayback>(); }

} // namespace harkwell
