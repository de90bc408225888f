/*
 * Checks the device hooks at three levels: the choice of transform from a model text, the exported
 * C functions called directly, and the runner program started as a separate process. The tests
 * work on real files in temporary folders, which the helpers fill and list. The model is set
 * through an environment variable that ScopedModel puts back afterwards, so the outcome does not
 * depend on the machine running the tests.
 */
#include "DeviceSetup.h"
#include "setup_device.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace setup_device;

namespace {

void write_file(QString const& path, QByteArray const& bytes = "x")
{
    // Creates the missing parent folders, so that callers can name a deep path directly.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList names_in(QString const& dir)
{
    // QDir::System brings in entries such as broken links, which a plain listing leaves out;
    // hidden files are still not listed.
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // Sorting is case-sensitive, so capitals come first: "Voice.wav" stands before
    // "notes-ambrelmaillog.txt" in the expected lists.
    names.sort();
    return names;
}

QString transfer_file(QString const& dir)
{
    return QSettings(dir + "/settings.ini", QSettings::IniFormat)
        .value("VoiceConfig/TransferFile")
        .toString();
}

// Sets the model for the length of a scope. The environment belongs to the whole process, so
// without the restoring a model would leak into later tests.
class ScopedModel {
public:
    explicit ScopedModel(char const* model)
        : m_saved(qgetenv("AMBREL_DEVICE_MODEL"))
    {
        qputenv("AMBREL_DEVICE_MODEL", model);
    }
    ~ScopedModel()
    {
        // A null array means the variable was not set at all, which differs from set but empty, so
        // it is removed again and not left as an empty value.
        if (m_saved.isNull())
            qunsetenv("AMBREL_DEVICE_MODEL");
        else
            qputenv("AMBREL_DEVICE_MODEL", m_saved);
    }

private:
    QByteArray m_saved;
};

// Gives the runner's exit code. The child inherits the environment, so a ScopedModel in the caller
// reaches it as well.
int run_hooks(QStringList const& args)
{
    return QProcess::execute(HOOKS_RUNNER, QStringList { "--library", HOOKS_LIBRARY } + args);
}

} // namespace

TEST(TransformChoice, FollowsTheModelRulesInTheirOrder)
{
    struct Case {
        char const* model;
        char const* transform;
    };
    // Several texts fit more than one rule. "h3870 194" holds both 194 and H38, and 194 is tested
    // first; "h3822" holds H38 and 22, and H38 wins. "h5550" fits none of the iPAQ markers, H5000
    // included, and so gets the iPAQ fallback, the same file as H39.
    Case const cases[] = {
        { "compaq ipaq h3870 194", "transf_i19.bin" },
        { "iPAQ 1910", "transf_i19.bin" },
        { "HP iPAQ h3870", "transf_i38.bin" },
        { "HP iPAQ h3822", "transf_i38.bin" },
        { "HP iPAQ h2210", "transf_i22.bin" },
        { "Compaq iPAQ H3970", "transf_i39.bin" },
        { "iPAQ H5000 series", "transf_i54.bin" },
        { "HP iPAQ h5550", "transf_i39.bin" },
        { "iPAQ", "transf_i39.bin" },
        { "HTC Universal", "transf_xda1.bin" },
        { "O2 XDA PW10B", "transf_xda1.bin" },
        { "ThinkPad X1 Carbon Gen 9", "transf_i19_i38_mod_3.bin" },
        { "Pine64 PinePhone (1.2)", "transf_i19_i38_mod_3.bin" },
        { "", "transf_i19_i38_mod_3.bin" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(choose_transform(c.model), c.transform);
    }
}

TEST(InstallExit, RecordsTheTransformForTheModelBesideTheOtherSettings)
{
    struct Case {
        char const* model;
        char const* transform;
    };
    Case const cases[] = {
        { "HP iPAQ h3870", "transf_i38.bin" },
        { "HTC Universal", "transf_xda1.bin" },
        { "ThinkPad X1 Carbon Gen 9", "transf_i19_i38_mod_3.bin" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.model);
        ScopedModel model(c.model);
        QTemporaryDir dir;
        // A setting that is there beforehand, to show that recording the transform keeps the rest
        // of the file.
        write_file(dir.path() + "/settings.ini", "[Options]\nHeaderOption=1\n");
        EXPECT_EQ(Install_Init(nullptr, 1, 0, dir.path().toUtf8().constData()), 0);
        // The added slash has to be stripped, or the recorded path would hold two before the file
        // name.
        EXPECT_EQ(Install_Exit(nullptr, (dir.path() + "/").toUtf8().constData(), 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(transfer_file(dir.path()), dir.path() + "/" + c.transform);
        EXPECT_EQ(
            QSettings(dir.path() + "/settings.ini", QSettings::IniFormat).value("Options/HeaderOption"), 1);
    }
}

TEST(InstallExit, FailsWhenTheSettingCannotBeWritten)
{
    QTemporaryDir dir;
    // A regular file stands where the folder should be, so settings.ini cannot be created below
    // it, even by root, whom folder permissions would not stop.
    write_file(dir.path() + "/plain-file");
    EXPECT_EQ(Install_Exit(nullptr, (dir.path() + "/plain-file").toUtf8().constData(), 0, 0, 0, 0, 0), 1);
}

TEST(UninstallInit, DeletesOnlyTheListedDataFiles)
{
    // The folder has to be reached without symbolic links, since open_folder() refuses them
    // anywhere in the path and nothing would then be deleted.
    QTemporaryDir dir;
    QString const state = dir.path() + "/state/ambrel";
    // The first four match listed names once case is ignored. The last merely contains one, and
    // the whole name has to match.
    for (char const* name : { "AmbrelMailLog.txt", "AMBRELWATERMARK.BIN", "InboxView.Html",
             "ambrel_englog.txt", "Voice.wav", "Record.Pcm", "notes-ambrelmaillog.txt" })
        write_file(state + "/" + name);
    // Only the folder itself is read, not those below it, so Mail and its contents stay.
    write_file(state + "/Mail/Inbox/cur/1.eml");
    write_file(dir.path() + "/elsewhere/inboxview.html");
    // A link of a listed name and a folder of one are not the application's files.
    ASSERT_EQ(::symlink((dir.path() + "/elsewhere/inboxview.html").toUtf8().constData(),
                  (state + "/Mail/InboxView.html").toUtf8().constData()),
        0);
    QDir().mkpath(state + "/Mail/ambrelwatermark.bin");

    EXPECT_EQ(Uninstall_Init(nullptr, state.toUtf8().constData()), 0);
    EXPECT_EQ(Uninstall_Exit(nullptr), 0);
    EXPECT_EQ(
        names_in(state), (QStringList { "Mail", "Record.Pcm", "Voice.wav", "notes-ambrelmaillog.txt" }));
    EXPECT_TRUE(QFile::exists(dir.path() + "/elsewhere/inboxview.html"));
    EXPECT_TRUE(QFileInfo(state + "/Mail/ambrelwatermark.bin").isDir());
}

TEST(UninstallInit, NeverFollowsALinkOut)
{
    QTemporaryDir dir;
    write_file(dir.path() + "/outside/AmbrelMailLog.txt");
    write_file(dir.path() + "/outside/deeper/AmbrelMailLog.txt");
    QDir().mkpath(dir.path() + "/state");
    ASSERT_EQ(::symlink((dir.path() + "/outside").toUtf8().constData(),
                  (dir.path() + "/state/ambrel").toUtf8().constData()),
        0);
    // The first path ends in the link and the second passes through it; opening either fails at
    // that component, and the hook still returns 0.
    for (QString const& folder : { dir.path() + "/state/ambrel", dir.path() + "/state/ambrel/deeper" }) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(Uninstall_Init(nullptr, folder.toUtf8().constData()), 0);
    }
    EXPECT_TRUE(QFile::exists(dir.path() + "/outside/AmbrelMailLog.txt"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/outside/deeper/AmbrelMailLog.txt"));
}

TEST(UninstallInit, AnEmptyFolderMeansTheCurrentOne)
{
    QTemporaryDir dir;
    write_file(dir.path() + "/AmbrelWatermark.bin");
    write_file(dir.path() + "/keep.txt");
    QString const before = QDir::currentPath();
    // The current folder is shared by the whole process, so it is put back before the checks and
    // before the temporary folder is deleted. The EXPECT between does not leave the test early and
    // skip that.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(Uninstall_Init(nullptr, ""), 0);
    QDir::setCurrent(before);
    EXPECT_EQ(names_in(dir.path()), QStringList { "keep.txt" });
}

TEST(HooksRunner, RunsTheHooksForTheMaintainerScripts)
{
    QTemporaryDir dir;
    QString const data = dir.path() + "/share/ambrel";
    QString const state = dir.path() + "/state/ambrel";
    write_file(state + "/AmbrelMailLog.txt");
    write_file(state + "/Voice.wav");
    QDir().mkpath(data);
    ScopedModel model("Compaq iPAQ H3970");
    EXPECT_EQ(run_hooks({ "install", data }), 0);
    EXPECT_EQ(transfer_file(data), data + "/transf_i39.bin");
    // The install above has made settings.ini a regular file, so a folder below it cannot exist
    // and the hook's failure becomes exit code 1.
    EXPECT_EQ(run_hooks({ "install", dir.path() + "/share/ambrel/settings.ini/none" }), 1);
    EXPECT_EQ(run_hooks({ "uninstall", state }), 0);
    EXPECT_EQ(names_in(state), QStringList { "Voice.wav" });
    // An unknown command prints the usage and gives 2 before the library is loaded.
    EXPECT_EQ(run_hooks({ "remove" }), 2);
}
