/*
 * Checks how the options record is loaded from and saved to settings files, including the copying
 * of installed defaults on a first start. Values are read in a fixed order and loading ends at the
 * first one missing, so several tests depend on which values exist. Saving needs the Options key
 * to be there already, which is why the tests create it through put or an installed file.
 */
#include "OptionsRecord.h"

#include "Settings.h"
#include "TestEnvironment.h"

#include "QStringPrinter.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

struct OptionsFiles {
    // Must come first, since the initialisers of both settings use its path.
    ambrel::testing::TestEnvironment env;
    Settings user { env.path("user.ini") };
    Settings installed { env.path("installed.ini") };

    void put(Settings& settings, QString const& value, uint32_t data)
    {
        ASSERT_TRUE(settings.write_dword("Options", value, data, CreateKey::IfMissing));
    }
};

} // namespace

TEST(OptionsRecord, OptionWord1BitsBothWays)
{
    OptionsFiles files;
    // 0x35 is 0x20 + 0x10 + 0x04 + 0x01, four of the five flags; the sent mail footer, 0x02, is
    // the one left out.
    files.put(files.user, "OptionWord1", 0x35);
    OptionsRecord options;
    // Set beforehand so that the load has to clear it, not merely leave it alone.
    options.set_sent_mail_footer(true);
    options.load(files.user, nullptr);
    EXPECT_TRUE(options.listen_beep());
    EXPECT_FALSE(options.sent_mail_footer());
    EXPECT_TRUE(options.clear_type());
    EXPECT_TRUE(options.include_original());
    EXPECT_TRUE(options.show_recognition_setup());

    // Overwrites the stored word, so the 0x35 read back can only come from the save.
    files.put(files.user, "OptionWord1", 0);
    options.save(files.user);
    EXPECT_EQ(files.user.read_dword("Options", "OptionWord1").value(), 0x35u);
}

TEST(OptionsRecord, UnusedBitsAreIgnoredAndWrittenAsZero)
{
    OptionsFiles files;
    files.put(files.user, "OptionWord1", 0xFFFFFFFF);
    OptionsRecord options;
    options.load(files.user, nullptr);
    options.save(files.user);
    // 0x37 is the five known flags together; 0x08 and everything from 0x40 up are dropped.
    EXPECT_EQ(files.user.read_dword("Options", "OptionWord1").value(), 0x37u);
}

TEST(OptionsRecord, LoadStopsAtFirstMissingValue)
{
    OptionsFiles files;
    files.put(files.user, "OptionWord1", 0);
    files.put(files.user, "HeaderOption", 3);
    // Present, but after the missing NavigationOption, so never read.
    files.put(files.user, "MsgVoiceRate", 300);
    OptionsRecord options;
    options.load(files.user, nullptr);
    OptionsRecord defaults;
    EXPECT_FALSE(options.listen_beep());
    EXPECT_EQ(options.header_option(), 3u);
    EXPECT_EQ(options.navigation_option(), defaults.navigation_option());
    EXPECT_EQ(options.playback_option(), defaults.playback_option());
    EXPECT_EQ(options.msg_voice_rate(), defaults.msg_voice_rate());
    EXPECT_EQ(options.help_selected_voice(), defaults.help_selected_voice());
}

TEST(OptionsRecord, FullKeyRoundTripsAndVersionIsNeverWritten)
{
    OptionsFiles files;
    OptionsRecord written;
    written.set_header_option(2);
    written.set_playback_option(2);
    written.set_navigation_option(2);
    written.set_option_word1(0x12);
    written.set_msg_selected_voice(7);
    written.set_msg_voice_pitch(75);
    written.set_msg_voice_rate(350);
    written.set_help_selected_voice(2);
    written.set_help_voice_pitch(1);
    written.set_help_voice_rate(150);
    files.put(files.user, "Version", 0); // makes the key exist
    // Replaces the number with 60 characters, of which a load keeps 49. Had the save written a
    // version, this text would be gone when read back.
    ASSERT_TRUE(files.user.write_string("Options", "Version", QString(60, 'v')));
    written.save(files.user);

    OptionsRecord read;
    read.load(files.user, nullptr);
    EXPECT_EQ(read.option_word1(), 0x12u);
    EXPECT_EQ(read.header_option(), 2u);
    EXPECT_EQ(read.playback_option(), 2u);
    EXPECT_EQ(read.navigation_option(), 2u);
    EXPECT_EQ(read.msg_selected_voice(), 7u);
    EXPECT_EQ(read.msg_voice_pitch(), 75u);
    EXPECT_EQ(read.msg_voice_rate(), 350u);
    EXPECT_EQ(read.help_selected_voice(), 2u);
    EXPECT_EQ(read.help_voice_pitch(), 1u);
    EXPECT_EQ(read.help_voice_rate(), 150u);
    EXPECT_EQ(read.version(), QString(49, 'v'));
}

TEST(OptionsRecord, SaveIntoMissingKeyFailsSilently)
{
    OptionsFiles files;
    OptionsRecord options;
    options.save(files.user);
    EXPECT_FALSE(files.user.key_exists("Options"));
}

TEST(OptionsRecord, FirstStartCopiesInstalledDefaults)
{
    OptionsFiles files;
    files.put(files.installed, "OptionWord1", 0x1);
    files.put(files.installed, "HeaderOption", 4);
    OptionsRecord options;
    // The user's file has no Options key yet, so the installed values are copied into it, and that
    // is what lets the save below succeed.
    options.load(files.user, &files.installed);
    EXPECT_EQ(options.header_option(), 4u);
    options.set_header_option(2);
    options.save(files.user);
    EXPECT_EQ(files.user.read_dword("Options", "HeaderOption").value(), 2u);
    // A second start keeps the user's values.
    OptionsRecord again;
    // The installed file still says 4, so getting 2 shows that it was not copied again.
    again.load(files.user, &files.installed);
    EXPECT_EQ(again.header_option(), 2u);
}

TEST(OptionsRecord, ShippedDefaultsAreComplete)
{
    ambrel::testing::TestEnvironment env;
    Settings& shipped = Settings::defaults();
    OptionsRecord options;
    // Starts from a value other than the shipped 1, so the check below proves that it was loaded.
    options.set_header_option(0);
    options.load(Settings::user(), &shipped);
    EXPECT_EQ(options.header_option(), 1u);
    EXPECT_FALSE(options.version().isEmpty()) << "every value up to Version was read";
    EXPECT_GE(options.msg_voice_rate(), 150u);
    EXPECT_LE(options.msg_voice_rate(), 350u);
}
