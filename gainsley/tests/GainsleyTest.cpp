/*
 * Checks the library against a real sound server, with pactl as an independent witness of the
 * volume, and checks the model-text matching on its own. Tests that need the server skip
 * themselves when it is absent or the machine is a handheld. They first set a volume other than
 * 100 %, so that a write by the library shows, and set 100 % at the end for the next test. One
 * test goes through the exported C functions; the others use a Microphone of their own, so no
 * saved state passes between them.
 */
#include "gainsley.h"

#include "DeviceFamily.h"
#include "Microphone.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>

using namespace gainsley;

namespace {

// Runs a command and returns what it printed; nothing when it failed.
std::optional<std::string> run(std::string const& command)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[256];
    // A read of zero bytes, at end of output or on an error, ends the loop.
    while (size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, read);
    return ::pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

// The default source's volume in percent, as the server's own tool reports it.
std::optional<int> capture_percent()
{
    auto const output = run("pactl get-source-volume @DEFAULT_SOURCE@");
    std::smatch match;
    // Takes the first percentage printed, so only the first channel's volume is looked at.
    if (!output || !std::regex_search(*output, match, std::regex("(\\d+)%")))
        return std::nullopt;
    return std::stoi(match[1]);
}

bool set_capture_percent(int percent)
{
    // The command may print nothing: an empty string still counts as success, and only a failed
    // run gives no value.
    return run("pactl set-source-volume @DEFAULT_SOURCE@ " + std::to_string(percent) + "%").has_value();
}

// The save-and-restore tests need the test sound server (PULSE_SERVER) on a machine that is not
// one of the handhelds.
bool sound_server_ready()
{
    return std::getenv("PULSE_SERVER") && handheld_family(machine_model()) == Family::None
        && capture_percent().has_value();
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(char const* name, char const* value)
        : m_name(name)
    {
        // Copied into a string because setenv may invalidate the pointer getenv returned. An unset
        // variable leaves m_saved empty, so the destructor unsets it rather than leaving it blank.
        if (char const* old = std::getenv(name))
            m_saved = old;
        ::setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (m_saved)
            ::setenv(m_name, m_saved->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Held as a bare pointer, so the name must outlive the object; the tests pass literals.
    char const* m_name;
    std::optional<std::string> m_saved;
};

} // namespace

TEST(DeviceFamily, FoundFromTheUpperCasedModelTextFirstMatchWins)
{
    struct Case {
        char const* model;
        Family family;
    };
    // The fifth model text names two devices and expects the first family, while "IPAQH3870" shows
    // that the missing space prevents a match.
    Case const cases[] = {
        { "Ipaq h3870", Family::A },
        { "Compaq iPAQ H3970", Family::B },
        { "HP iPAQ h2210", Family::C },
        { "Pocket PC IPAQ H5450", Family::C },
        { "iPAQ H3800 and iPAQ H3900", Family::A },
        { "IPAQH3870", Family::None },
        { "ThinkPad X1 Carbon Gen 9", Family::None },
        { "Pine64 PinePhone (1.2)", Family::None },
        { "", Family::None },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(handheld_family(c.model), c.family);
    }
}

TEST(Microphone, SetsTheCaptureVolumeAndRestoresTheUsersValue)
{
    if (!sound_server_ready())
        GTEST_SKIP() << "no test sound server";
    ASSERT_TRUE(set_capture_percent(40));
    EXPECT_NE(AGCUtils_SetUpAGC(), 0);
    EXPECT_EQ(capture_percent(), 100);
    EXPECT_NE(AGCUtils_RestoreAGC(), 0);
    EXPECT_EQ(capture_percent(), 40);
    // A second restore has nothing saved to put back.
    EXPECT_EQ(AGCUtils_RestoreAGC(), 0);
    EXPECT_EQ(capture_percent(), 40);
    ASSERT_TRUE(set_capture_percent(100));
}

TEST(Microphone, KeepsAVolumeTheUserChoseMeanwhile)
{
    if (!sound_server_ready())
        GTEST_SKIP() << "no test sound server";
    ASSERT_TRUE(set_capture_percent(30));
    Microphone microphone;
    EXPECT_NE(microphone.set_up(), 0);
    EXPECT_EQ(microphone.family(), Family::SoundServer);
    // 70 differs from the level set_up() applied, so restore() must leave it alone and return 0.
    ASSERT_TRUE(set_capture_percent(70));
    EXPECT_EQ(microphone.restore(), 0);
    EXPECT_EQ(capture_percent(), 70);
    ASSERT_TRUE(set_capture_percent(100));
}

TEST(Microphone, RestoreWithoutSetUpChangesNothing)
{
    if (!sound_server_ready())
        GTEST_SKIP() << "no test sound server";
    ASSERT_TRUE(set_capture_percent(55));
    Microphone microphone;
    EXPECT_EQ(microphone.restore(), 0);
    EXPECT_EQ(capture_percent(), 55);
    ASSERT_TRUE(set_capture_percent(100));
}

TEST(Microphone, WithoutASoundServerNothingHappens)
{
    if (handheld_family(machine_model()) != Family::None)
        GTEST_SKIP() << "a handheld";
    // Points the client at a socket path that does not exist, so no server can answer while the
    // variable is set.
    ScopedVariable none("PULSE_SERVER", "unix:/nonexistent/gainsley-test/native");
    Microphone microphone;
    EXPECT_EQ(microphone.set_up(), 0);
    EXPECT_EQ(microphone.family(), Family::None);
    EXPECT_EQ(microphone.restore(), 0);
}

TEST(Microphone, AHandheldWithoutItsMakersLibrariesChangesNothing)
{
    // Asked before the loop sets a handheld model, because the check requires that the machine is
    // not a handheld.
    bool const server = sound_server_ready();
    if (server) {
        ASSERT_TRUE(set_capture_percent(45));
    }
    for (char const* model : { "Compaq iPAQ H3870", "HP iPAQ H3970", "HP iPAQ H5450" }) {
        SCOPED_TRACE(model);
        ScopedVariable handheld("AMBREL_DEVICE_MODEL", model);
        Microphone microphone;
        EXPECT_EQ(microphone.set_up(), 0);
        // A handheld whose set-up fails must not fall back to the sound server; the 45 % checked
        // after the loop confirms that its volume was left alone.
        EXPECT_NE(microphone.family(), Family::SoundServer);
        EXPECT_EQ(microphone.restore(), 0);
    }
    if (server) {
        EXPECT_EQ(capture_percent(), 45);
        ASSERT_TRUE(set_capture_percent(100));
    }
}
