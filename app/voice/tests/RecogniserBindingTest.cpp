/*
 * Runs a RecogniserBinding against missing, partial and complete recogniser libraries and model
 * files, and checks what the user and the main window get to see. Each test prepares the
 * environment variables, settings or files first, then binds, because binding is the step that
 * looks for them. Failures at start-up are read from the recorded notices, recognition results
 * from the messages the recording window receives. The environment variables belong to the whole
 * process, so a test that redirects them affects what runs after it unless they are put back.
 * Where nothing should arrive, the event loop is run for a moment before the check.
 */
#include "RecogniserBinding.h"

#include "VoiceFixture.h"

#include <utility>

namespace ambrel::voice {
namespace {

using testing::RecordingWindow;

// Compared to the letter with the box's text. This one stands for a missing library and for model
// files that are absent or refused; the next one for a start with neither a transform setting nor
// an installed transform.
QString const FILES_MISSING = "Important application files are missing!\nPlease reinstall the application";
QString const INSTALLATION_CORRUPT = "Your application installation appears to be corrupt!\nPlease reinstall the application";

// Keeps the recorders and the original folders for the tests. A binding is a local of its test and
// posts to m_window, so it is destroyed before the window it points to.
class RecogniserBindingTest : public ::testing::Test {
protected:
    RecogniserBindingTest()
    {
        testing::ensure_application();
        m_built_install = qEnvironmentVariable("AMBREL_INSTALL_DIR");
        m_built_libraries = qEnvironmentVariable("AMBREL_LIB_DIR");
    }
    // Two tests point AMBREL_LIB_DIR at folders without a full library. Without this, later tests
    // in the same process would try to load from there.
    ~RecogniserBindingTest() override { qputenv("AMBREL_LIB_DIR", m_built_libraries.toUtf8()); }

    // Uses the folder saved by the constructor, so it still finds the real files after
    // install_with() has redirected AMBREL_INSTALL_DIR.
    QString built(QString const& name) const { return m_built_install + "/" + name; }
    // An installation folder of the test's own holding copies of the named installed files.
    QString install_with(QStringList const& names)
    {
        // The folder is the same on each call and QFile::copy() does not overwrite, so a caller
        // that loops must remove the folder before asking for the next one.
        QString const dir = m_environment.path("install");
        QDir().mkpath(dir);
        for (QString const& name : names)
            QFile::copy(built(name), dir + "/" + name);
        qputenv("AMBREL_INSTALL_DIR", dir.toUtf8());
        Settings::reset_shared();
        return dir;
    }
    std::vector<QString> texts() const { return m_notifier.texts(); }

    testing::TestEnvironment m_environment;
    RecordingNotifier m_notifier;
    RecordingWindow m_window;
    QString m_built_install;
    QString m_built_libraries;
};

TEST_F(RecogniserBindingTest, MissingLibraryFailsStartUp)
{
    // The folder exists but is empty, so it is the library that cannot be found and not its
    // folder.
    QString const empty = m_environment.path("no-libraries");
    QDir().mkpath(empty);
    qputenv("AMBREL_LIB_DIR", empty.toUtf8());
    RecogniserBinding binding { MessageQueue(&m_window) };
    EXPECT_FALSE(binding.bind_recogniser());
    ASSERT_EQ(m_notifier.notices().size(), 1u);
    EXPECT_EQ(m_notifier.notices()[0].text, FILES_MISSING);
    EXPECT_EQ(m_notifier.notices()[0].caption, "Quillon Rediri");
    // Nothing is heard without the library, and nothing breaks.
    binding.start_listening("yes,no", 1);
    binding.abort_listening();
    binding.unbind_recogniser();
    // Gives a message posted by a listening thread at least 50 ms to be delivered; checked at
    // once, the list would be empty even if one were on its way.
    m_window.settle();
    EXPECT_TRUE(m_window.received().empty());
}

TEST_F(RecogniserBindingTest, EachMissingExportHasItsBox)
{
    // In the order the boxes appear, since the whole list is compared. The first five belong to
    // the exports the partial library has, so that case expects the list from index 5 on: six
    // boxes. Spelling counts, "loggin" included.
    std::vector<QString> const all = { "Failed to get start listening func", "Failed to get abort listening func",
        "Failed to get getwinning word func", "Failed to get attachment file path", "Failed to put decoder file path",
        "Failed to get put debug mode", "Failed to get put detailed loggin", "Failed to get pcm to wave",
        "Failed to get playback recording", "Failed to get enable listen beep", "Failed to get return version id" };
    // One library folder, the boxes it should cause and the message a recognition should then
    // deliver.
    struct Case {
        char const* name;
        char const* folder;
        std::vector<QString> expected;
        QString word; // delivered by the recognition, "" for none
    };
    Case const cases[] = {
        { "no exports", EMPTY_RECOGNISER_DIR, all, "" },
        // This stand-in refuses every session as out of memory.
        { "only the recognition exports", PARTIAL_RECOGNISER_DIR, { all.begin() + 5, all.end() },
            "Error 4 in Start Listening" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The notifier and the window serve both cases. The notices are cleared here, while the
        // window's messages pile up and are counted from "before".
        m_notifier.clear();
        qputenv("AMBREL_LIB_DIR", c.folder);
        RecogniserBinding binding { MessageQueue(&m_window) };
        // The application runs on without them.
        EXPECT_TRUE(binding.bind_recogniser());
        EXPECT_EQ(texts(), c.expected);
        for (auto const& notice : m_notifier.notices())
            EXPECT_EQ(notice.caption, "");
        // Neither library exports the version function, so there is nothing to report, and the
        // logging call that follows has to cope with its missing export as well.
        EXPECT_FALSE(binding.versions());
        binding.set_detailed_logging(true);
        // Without its export a recognition cannot start and delivers nothing.
        size_t const before = m_window.received().size();
        binding.start_listening("yes,no", 1);
        if (!c.word.isEmpty()) {
            // The partial library's start function returns 4 at once, and that number comes back
            // to the window as the text of a message.
            ASSERT_TRUE(m_window.wait_for(before + 1));
            EXPECT_EQ(m_window.received().back().text, c.word);
        }
        binding.unbind_recogniser();
        m_window.settle();
        // Counted after unbinding and settling, so a second message for the same refused session
        // would show up too.
        EXPECT_EQ(m_window.received().size(), before + (c.word.isEmpty() ? 0 : 1));
    }
}

TEST_F(RecogniserBindingTest, MissingOrBadModelFilesFailStartUp)
{
    QStringList const model_and_transform = { "Decoder.hmb", "transf_i19_i38_mod_3.bin" };
    struct Case {
        char const* name;
        QStringList installed;
        QString transfer_file; // "" leaves the setting out; "<bad>" names a garbage file
        QString expected;
    };
    // Only the first case leaves both the setting and the installed transform out, and it alone
    // expects the "corrupt" text. In the last case the file exists and is found, so its contents
    // are what make the start fail.
    Case const cases[] = {
        { "no transform setting and no installed transform", { "Decoder.hmb" }, "", INSTALLATION_CORRUPT },
        { "the setting names a missing file", model_and_transform, "missing-transform.bin", FILES_MISSING },
        { "no model file", { "transf_i19_i38_mod_3.bin" }, "", FILES_MISSING },
        { "a transform that is not one", model_and_transform, "<bad>", FILES_MISSING },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the setting is written, so each case starts from an environment of its
        // own. The installation folder lies in the fixture's environment instead and outlives the
        // case.
        testing::TestEnvironment environment;
        m_notifier.clear();
        QString const install = install_with(c.installed);
        if (!c.transfer_file.isEmpty()) {
            // The setting gets a full path. For "missing-transform.bin" nothing is ever written
            // there; for "<bad>" the path is replaced by that of a file filled with patterned
            // bytes.
            QString path = environment.path(c.transfer_file);
            if (c.transfer_file == "<bad>") {
                path = environment.path("bad-transform.bin");
                ASSERT_TRUE(testing::write_file(path, testing::pattern(494, 3)));
            }
            ASSERT_TRUE(Settings::user().write_string("VoiceConfig", "TransferFile", path, CreateKey::IfMissing));
        }
        RecogniserBinding binding { MessageQueue(&m_window) };
        EXPECT_FALSE(binding.bind_recogniser());
        // One box exactly: the first failure ends the start, and no further complaints follow it.
        ASSERT_EQ(m_notifier.notices().size(), 1u);
        EXPECT_EQ(m_notifier.notices()[0].text, c.expected);
        EXPECT_EQ(m_notifier.notices()[0].caption, "Quillon Rediri");
        // Files left here would complete the next case. The "no model file" case, for example,
        // would find the Decoder.hmb copied for the case before it and bind successfully.
        QDir(install).removeRecursively();
    }
}

TEST_F(RecogniserBindingTest, FirstStartUsesAndShowsTheInstalledTransform)
{
    std::vector<std::pair<int, bool>> menu;
    RecogniserBinding binding { MessageQueue(&m_window) };
    // Set before binding, because the calls expected below are made while bind_recogniser() runs.
    binding.set_menu_item_hook([&menu](int command, bool enabled) { menu.emplace_back(command, enabled); });
    ASSERT_TRUE(binding.bind_recogniser());
    EXPECT_TRUE(m_notifier.notices().empty());
    auto transfer = Settings::user().read_string("VoiceConfig", "TransferFile");
    ASSERT_TRUE(transfer);
    // The setting holds the bare file name and not a path, so it does not tie the user's settings
    // to one installation folder.
    EXPECT_EQ(*transfer, "transf_i19_i38_mod_3.bin");
    // Compared as a list, so the order of the calls and their number count as well as the values.
    std::vector<std::pair<int, bool>> const expected { { 40039, false }, { 40037, true }, { 40041, true }, { 40047, false } };
    EXPECT_EQ(menu, expected);
    auto versions = binding.versions();
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->library, "1.2");
    EXPECT_EQ(versions->engine, "2.0");
    EXPECT_NE(versions->model_id, 0);
}

TEST_F(RecogniserBindingTest, ATransformSettingSurvivesAMoveOfTheInstallation)
{
    // The second value is a full path into a folder that is not there. Binding must still succeed
    // without a box, by way of the file of that name in the present installation.
    for (QString const& value : { QString("transf_i19_i38_mod_3.bin"),
             QString("/an/old/build/tree/share/ambrel/transf_i19_i38_mod_3.bin") }) {
        SCOPED_TRACE(value.toStdString());
        testing::TestEnvironment environment;
        m_notifier.clear();
        ASSERT_TRUE(Settings::user().write_string("VoiceConfig", "TransferFile", value, CreateKey::IfMissing));
        RecogniserBinding binding { MessageQueue(&m_window) };
        EXPECT_TRUE(binding.bind_recogniser());
        EXPECT_TRUE(m_notifier.notices().empty());
        binding.unbind_recogniser();
    }
}

TEST_F(RecogniserBindingTest, TheUsersVoiceModelsAreUsedWhenValidAndForgotten)
{
    // Adapted models keep the installed file's layout; another identifier shows which is in use.
    QByteArray installed = testing::read_file(built("Decoder.hmb"));
    QByteArray adapted = installed;
    // The identifier is stored low byte first: the bytes 04 03 02 01 read back as 0x01020304, the
    // value the checks below look for.
    adapted.replace(0, 4, QByteArray("\x04\x03\x02\x01", 4));
    QByteArray const transform = testing::read_file(built("transf_i19_i38_mod_3.bin"));
    struct Case {
        char const* name;
        QByteArray model; // empty: no file
        QByteArray transform;
        bool used;
    };
    // The user's models count only as a pair that the library accepts. In the other three cases
    // the binding falls back to the installed models, and does so without a box.
    Case const cases[] = {
        { "adapted models", adapted, transform, true },
        { "no transform beside them", adapted, {}, false },
        { "a model file the library refuses", testing::pattern(4096, 5), transform, false },
        { "a transform the library refuses", adapted, testing::pattern(494, 3), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_notifier.clear();
        QString const voice = RecogniserBinding::voice_dir();
        // Starts from an empty folder, so that an empty entry in the table really means no file.
        // Otherwise a transform from an earlier case could still lie beside the model.
        QDir(voice).removeRecursively();
        QDir().mkpath(voice);
        if (!c.model.isEmpty()) {
            ASSERT_TRUE(testing::write_file(voice + "/Decoder.hmb", c.model));
        }
        if (!c.transform.isEmpty()) {
            ASSERT_TRUE(testing::write_file(voice + "/transform.bin", c.transform));
        }
        RecogniserBinding binding { MessageQueue(&m_window) };
        ASSERT_TRUE(binding.bind_recogniser());
        EXPECT_TRUE(m_notifier.notices().empty());
        EXPECT_EQ(binding.uses_voice_models(), c.used);
        auto versions = binding.versions();
        ASSERT_TRUE(versions);
        // Checks both directions: the adapted identifier must appear when the user's models are in
        // use and must not appear when they were passed over.
        EXPECT_EQ(versions->model_id == 0x01020304, c.used);
        if (!c.used)
            continue;
        // Forgetting the voice removes its folder and goes back to the installed models.
        EXPECT_TRUE(binding.forget_voice());
        EXPECT_FALSE(QDir(voice).exists());
        EXPECT_FALSE(binding.uses_voice_models());
        // Asked again without another bind_recogniser(): forget_voice() itself has to bring the
        // installed model back into use for the identifier to change.
        versions = binding.versions();
        ASSERT_TRUE(versions);
        EXPECT_NE(versions->model_id, 0x01020304);
    }
}

TEST_F(RecogniserBindingTest, ASpokenCommandArrivesAsAWord)
{
    QString const spoken = m_environment.path("reply-all.wav");
    if (!testing::synthesise("espeak", "reply all", spoken))
        GTEST_SKIP() << "espeak-ng is not installed";
    testing::use_file_devices(spoken, m_environment.path("playback"), true);
    RecogniserBinding binding { MessageQueue(&m_window) };
    ASSERT_TRUE(binding.bind_recogniser());
    // The page's list as the dialog engine hands it over.
    binding.start_listening("read,reply all,next,help,listening off,general help", 10);
    ASSERT_TRUE(m_window.wait_for(1));
    EXPECT_EQ(m_window.received()[0].number, MSG_WORD);
    // The page's "reply all" goes to the recogniser as "REPLY_ALL" and its underscore becomes a
    // space again on the way back.
    EXPECT_EQ(m_window.received()[0].text, "REPLY ALL");
    // The capture queue is empty now: nothing more is said.
    binding.start_listening("read,reply all,next,help,listening off,general help", 1);
    // The window keeps its messages, so the count is a running total: the second recognition
    // brings it to two.
    ASSERT_TRUE(m_window.wait_for(2));
    EXPECT_EQ(m_window.received()[1].text, "Timed Out");
    // The listen beep played before each capture.
    EXPECT_EQ(testing::playback_files(m_environment.path("playback")).size(), 2);
}

TEST_F(RecogniserBindingTest, AnAbortedRecognitionDeliversNothing)
{
    // Silence at the pace of real time: the first recognition would run ten seconds.
    testing::use_file_devices(m_environment.path("no-speech.wav"), m_environment.path("playback"), false);
    RecogniserBinding binding { MessageQueue(&m_window) };
    // With the beep switched off nothing is played, which is why the playback folder must be empty
    // at the end.
    binding.set_listen_beep_source([] { return false; });
    ASSERT_TRUE(binding.bind_recogniser());
    binding.start_listening("yes,no", 10);
    // The next recognition is started straight after this, with no wait in between, so the binding
    // has to cope with a session that is only just ending.
    binding.abort_listening();
    binding.start_listening("yes,no", 1);
    ASSERT_TRUE(m_window.wait_for(1));
    // The first message ends the wait. Settling afterwards lets a late one from the aborted
    // recognition arrive and spoil the count.
    m_window.settle();
    ASSERT_EQ(m_window.received().size(), 1u);
    EXPECT_EQ(m_window.received()[0].text, "Timed Out");
    EXPECT_TRUE(testing::playback_files(m_environment.path("playback")).isEmpty());
}

TEST_F(RecogniserBindingTest, UnbindingEndsARunningRecognition)
{
    testing::use_file_devices(m_environment.path("no-speech.wav"), m_environment.path("playback"), false);
    RecogniserBinding binding { MessageQueue(&m_window) };
    ASSERT_TRUE(binding.bind_recogniser());
    // Four minutes is far longer than the test should take, so unbinding has to end the session
    // and not wait for it to run out.
    binding.start_listening("yes,no", 240);
    binding.unbind_recogniser();
    EXPECT_FALSE(binding.is_loaded());
    m_window.settle();
    EXPECT_TRUE(m_window.received().empty());
}

} // namespace
} // namespace ambrel::voice
