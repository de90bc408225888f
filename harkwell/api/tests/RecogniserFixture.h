#pragma once

// A recogniser set up as the application uses it, in folders of its own: a transform and a small
// model set built from the front end's own features of generated tones, file audio devices and
// a message box handler that records what it was told.

#include "Frontend.h"
#include "MicrophoneTransform.h"
#include "ModelFile.h"
#include "WavFile.h"
#include "harkwell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace harkwell::testing {

inline std::vector<int16_t> tone(double hertz, double seconds, double amplitude = 8000.0)
{
    std::vector<int16_t> samples(static_cast<size_t>(seconds * CAPTURE_RATE));
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hertz * n / CAPTURE_RATE)));
    return samples;
}

inline std::vector<int16_t> silence(double seconds) { return std::vector<int16_t>(static_cast<size_t>(seconds * CAPTURE_RATE), 0); }

inline std::vector<int16_t> joined(std::vector<std::vector<int16_t>> const& parts)
{
    std::vector<int16_t> out;
    for (auto const& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Every segment passes the level through; the channel floor is the reference level.
inline MicrophoneTransform plain_transform()
{
    MicrophoneTransform t;
    for (int segment = 0; segment < 4; ++segment)
        t.tables[2 * segment].fill(1024);
    return t;
}

// The mean feature vector of a steady signal (its middle frames).
inline std::array<int32_t, MODEL_DIM> steady_features(std::vector<int16_t> const& samples)
{
    auto const features = compute_features(samples.data(), samples.size(), plain_transform());
    std::array<int32_t, MODEL_DIM> mean {};
    size_t const from = features.size() / 4, to = features.size() - features.size() / 4;
    for (int d = 0; d < MODEL_DIM; ++d) {
        int64_t sum = 0;
        for (size_t f = from; f < to; ++f)
            sum += features[f][d];
        mean[d] = static_cast<int32_t>(sum / int64_t(to - from));
    }
    return mean;
}

// Cepstra weigh `weight`; the differences, which jump at every onset, weigh little.
inline Hmm steady_model(std::string name, int states, std::array<int32_t, MODEL_DIM> const& mean, int32_t weight,
    int32_t gconst)
{
    Hmm hmm;
    hmm.name = std::move(name);
    hmm.mixtures.resize(states);
    for (auto& mixture : hmm.mixtures) {
        Gaussian g;
        g.mean = mean;
        g.weight.fill(1);
        std::fill(g.weight.begin(), g.weight.begin() + 12, weight);
        g.gconst = gconst;
        mixture.components.push_back(g);
    }
    hmm.entry.assign(states, SCORE_IMPOSSIBLE);
    hmm.entry[0] = 0;
    hmm.trans.assign(states + 1, std::vector<int32_t>(states, SCORE_IMPOSSIBLE));
    for (int i = 0; i < states; ++i) {
        hmm.trans[i][i] = -20;
        if (i > 0)
            hmm.trans[i][i - 1] = -20;
    }
    hmm.trans[states][states - 1] = -20;
    return hmm;
}

// sil_d, TONE (1000 Hz), BEEP (2500 Hz), HUM (300 Hz) and a broad oov_a.
inline ModelSet tone_models()
{
    ModelSet set;
    set.identifier = 12345;
    set.models = {steady_model("sil_d", 1, steady_features(silence(0.5)), 64, 0),
        steady_model("TONE", 3, steady_features(tone(1000.0, 0.5)), 64, 0),
        steady_model("BEEP", 3, steady_features(tone(2500.0, 0.5)), 64, 0),
        steady_model("HUM", 3, steady_features(tone(300.0, 0.5)), 64, 0),
        steady_model("oov_a", 1, std::array<int32_t, MODEL_DIM> {}, 2, -600)};
    return set;
}

inline std::string message_text;
inline std::string message_caption;
inline std::mutex message_mutex;

inline void record_message(char const* text, char const* caption, void*)
{
    std::lock_guard lock(message_mutex);
    message_text = text;
    message_caption = caption;
}

// Waits for a completion event as the application does, and closes the descriptor.
inline bool wait_and_close(int fd)
{
    if (fd < 0)
        return false;
    pollfd p {fd, POLLIN, 0};
    bool const signalled = ::poll(&p, 1, 60000) == 1;
    ::close(fd);
    return signalled;
}

inline bool is_signalled(int fd)
{
    pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

class RecogniserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/harkwell-api-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        // The engine starts on the first call and keeps the folders it found then.
        static std::string const shared = [] {
            char shared_pattern[] = "/tmp/harkwell-engine-XXXXXX";
            std::string dir = ::mkdtemp(shared_pattern);
            ::setenv("HARKWELL_RUNTIME_DIR", dir.c_str(), 1);
            ::setenv("HARKWELL_STATE_DIR", dir.c_str(), 1);
            ::setenv("HARKWELL_DATA_DIR", dir.c_str(), 1);
            // Registered before the engine starts, so it runs after the engine is gone.
            std::atexit([] {
                std::error_code error;
                std::filesystem::remove_all(std::getenv("HARKWELL_STATE_DIR"), error);
            });
            return dir;
        }();
        m_engine_dir = shared;
        ::setenv("HARKWELL_PLAYBACK_DIR", path("played").c_str(), 1);
        ::setenv("HARKWELL_AUDIO_FAST", "1", 1);
        queue({});
        ZUREZE_PutMessageBoxHandler(record_message, nullptr);
        ZUREZE_PutEnableListenBeep(false);
        ZUREZE_PutDebugMode(0);
        std::lock_guard lock(message_mutex);
        message_text.clear();
        message_caption.clear();
    }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(m_dir, error);
    }

    std::string path(std::string const& name) const { return m_dir + "/" + name; }
    std::string engine_file(std::string const& name) const { return m_engine_dir + "/" + name; }

    // The recordings the next captures play, one per capture.
    void queue(std::vector<std::vector<int16_t>> const& recordings)
    {
        static int serial = 0;
        std::string const list = path("queue-" + std::to_string(++serial) + ".txt");
        std::ofstream out(list);
        for (size_t i = 0; i < recordings.size(); ++i) {
            std::string const name = "recording-" + std::to_string(serial) + "-" + std::to_string(i) + ".wav";
            ASSERT_TRUE(write_wav(path(name), recordings[i].data(), recordings[i].size()));
            out << name << "\n";
        }
        ::setenv("HARKWELL_CAPTURE_FILES", list.c_str(), 1);
    }

    void load_tone_models()
    {
        ASSERT_TRUE(write_model_file(path("Decoder.hmb"), tone_models()).has_value());
        std::ofstream(path("transform.bin"), std::ios::binary) << transform_file_bytes(plain_transform());
        ASSERT_EQ(ZUREZE_PutDecoderFilePath(path("Decoder.hmb").c_str(), path("transform.bin").c_str()), 0);
    }

    // One session to its end: the winning word, as the application receives it.
    std::string listen(std::vector<char const*> words, int seconds)
    {
        int event = -1;
        char const* const* list = nullptr;
        if (!words.empty()) {
            words.push_back(nullptr);
            list = words.data();
        }
        EXPECT_EQ(ZUREZE_StartListening(list, seconds, &event), 0);
        EXPECT_TRUE(wait_and_close(event));
        char const* word = nullptr;
        EXPECT_EQ(ZUREZE_GetWinningWord(&word), 0);
        return word ? word : "(null)";
    }

    std::string m_dir;
    std::string m_engine_dir;
};

} // namespace harkwell::testing
