/*
 * Drives InstallerFlow through its dialogs with a shell script in place of the system's installer,
 * then checks the result signal, the notices and the arguments the script noted. The fixture
 * writes a dummy package and the script; start() builds a flow and a spy on its finished signal,
 * answer() clicks the dialog open at that moment, and result() takes the emission. start() has to
 * come first, since answer() and result() use the objects it makes. The table of find_package
 * cases at the end stands apart from the fixture and shows no dialogs.
 */
#include "InstallerFlow.h"

#include "Notifier.h"
#include "PackageInstall.h"
#include "SetupTexts.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace ambrel;
using namespace ambrel::setup;

namespace {

void ensure_application()
{
    // QApplication keeps references to argc and argv for as long as it lives, so both have to
    // outlast this call.
    static int argc = 1;
    static char name[] = "setup_desktop_tests";
    static char* argv[] = { name, nullptr };
    // A process can hold only one application object, so the first test creates it and later ones
    // reuse it.
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

bool write_file(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    // write() gives the number of bytes taken, or -1 on an error, so a short write counts as a
    // failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray read_file(QString const& path)
{
    // A file that is absent and one that is empty both give an empty array; tests that care about
    // the difference ask QFile::exists().
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class InstallerFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_application();
        m_folder = m_environment.path("setup");
        QDir().mkpath(m_folder);
        ASSERT_TRUE(write_file(package(), "not really a package"));
        // Status 0 is the default, so a test that sets nothing else sees an installer that
        // succeeds.
        set_installer_status(0);
    }

    QString package() const { return m_folder + "/ambrel_0.1.0_amd64.deb"; }
    QString arguments_file() const { return m_environment.path("installer-arguments"); }

    // The system's installer, played by a script that notes its arguments and ends with `status`.
    void set_installer_status(int status)
    {
        QString const script = m_environment.path("installer");
        // The quoted "$@" with '%s\n' puts each argument on a line of its own, even one holding
        // spaces. A status of 100 makes the last line "exit 100".
        QByteArray const text = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments_file().toUtf8()
            + "'\nexit " + QByteArray::number(status) + "\n";
        ASSERT_TRUE(write_file(script, text));
        // Without the execute permission the script could not be started as a program.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The quotes keep a script path with spaces together as the program's name, and --yes lets
        // a test see that the command's own arguments are passed on.
        m_command = '"' + script + "\" --yes";
    }

    void start()
    {
        // Each call replaces the flow and the spy, so a test that loops starts with no emission
        // left from the round before. The spy is attached before the flow starts, so that not even
        // an early signal is missed.
        m_flow = std::make_unique<InstallerFlow>(m_folder, m_command, "0.1.0");
        m_result = std::make_unique<QSignalSpy>(m_flow.get(), &InstallerFlow::finished);
        m_flow->start();
    }

    // Clicks `button` ("accept" or "cancel") of the dialog waiting now and gives its caption.
    QString answer(char const* button)
    {
        // Asked for anew on each call, because a click moves the flow on to another dialog or ends
        // it. With none open the caller gets a text that matches no caption, instead of a null
        // dereference.
        QDialog* dialog = m_flow->current_dialog();
        if (!dialog)
            return "(no dialog)";
        EXPECT_TRUE(dialog->isVisible());
        // Taken before the click, after which the dialog may be gone.
        QString const caption = dialog->windowTitle();
        auto* push = dialog->findChild<QPushButton*>(button);
        EXPECT_NE(push, nullptr) << button;
        if (push)
            QTest::mouseClick(push, Qt::LeftButton);
        return caption;
    }

    std::optional<SetupResult> result()
    {
        // The signal may have come while a click was being handled, and wait() sees only later
        // emissions, so the spy is looked at first. After ten seconds without a signal the result
        // is nullopt, which equals no SetupResult and so fails the comparison.
        if (m_result->isEmpty() && !m_result->wait(10000))
            return std::nullopt;
        return m_result->takeFirst().at(0).value<SetupResult>();
    }

    // Members are destroyed in reverse order, so the spy and the flow go before the notifier and
    // the environment declared here.
    ambrel::testing::TestEnvironment m_environment;
    RecordingNotifier m_notices;
    QString m_folder;
    QString m_command;
    std::unique_ptr<InstallerFlow> m_flow;
    std::unique_ptr<QSignalSpy> m_result;
};

TEST_F(InstallerFlowTest, AcceptedDialogsHandThePackageToTheInstallerAndReportSuccess)
{
    // Any length, any characters, shown whole.
    QByteArray licence;
    for (int line = 0; line < 400; ++line)
        licence += "Clause " + QByteArray::number(line) + ": « no warranty » — none at all.\n";
    ASSERT_TRUE(write_file(m_folder + "/license.txt", licence));
    start();
    EXPECT_EQ(answer("accept"), SETUP_CAPTION);
    // An ASSERT, as the next line dereferences the dialog.
    ASSERT_NE(m_flow->current_dialog(), nullptr);
    auto* text = m_flow->current_dialog()->findChild<QPlainTextEdit*>("licence_text");
    ASSERT_NE(text, nullptr);
    // The comparison covers all 400 lines, the last newline and the characters that take several
    // bytes in UTF-8.
    EXPECT_EQ(text->toPlainText(), QString::fromUtf8(licence));
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(answer("accept"), LICENCE_CAPTION);
    EXPECT_EQ(answer("accept"), READY_CAPTION);

    // Waiting for the result comes before reading the arguments: Installed rests on the script's
    // exit status, so by then its file is written.
    EXPECT_EQ(result(), SetupResult::Installed);
    EXPECT_EQ(
        read_file(arguments_file()), "--yes\n" + QFileInfo(package()).absoluteFilePath().toUtf8() + "\n");
    // Comparing the whole vector also proves that there was no second notice.
    EXPECT_EQ(
        m_notices.notices(), (std::vector<Notice> { { INSTALLED, SETUP_CAPTION, NoticeIcon::Information } }));
}

TEST_F(InstallerFlowTest, CancelOnAnyDialogAbortsOnceWithoutInstalling)
{
    // `cancelled` is the number of dialogs accepted before the cancel: 0 cancels the first one, 2
    // accepts the first and the licence and cancels the last.
    for (int cancelled = 0; cancelled < 3; ++cancelled) {
        SCOPED_TRACE(cancelled);
        m_notices.clear();
        start();
        for (int accepted = 0; accepted < cancelled; ++accepted)
            answer("accept");
        answer("cancel");
        EXPECT_EQ(result(), SetupResult::Aborted);
        EXPECT_EQ(m_flow->current_dialog(), nullptr);
        EXPECT_EQ(m_notices.notices(),
            (std::vector<Notice> { { ABORTED, SETUP_CAPTION, NoticeIcon::Information } }));
        // The script writes this file whenever it runs, so its absence shows that the installer
        // was not started in this round or an earlier one.
        EXPECT_FALSE(QFile::exists(arguments_file()));
    }
}

TEST_F(InstallerFlowTest, AMissingLicenceIsSaidAndCanStillBeAccepted)
{
    // SetUp() writes no license.txt, so the flow finds none here.
    start();
    answer("accept");
    auto* text = m_flow->current_dialog()->findChild<QPlainTextEdit*>("licence_text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), LICENCE_MISSING);
    answer("accept");
    answer("accept");
    EXPECT_EQ(result(), SetupResult::Installed);
}

TEST_F(InstallerFlowTest, TheInstallersOutcomeIsReported)
{
    // `status` is the script's exit code, a null `command` keeps the script as the installer, and
    // `text` is the beginning of the notice expected.
    struct Case {
        char const* name;
        int status;
        bool remove_package;
        char const* command;
        SetupResult result;
        QString text;
    };
    Case const cases[] = {
        { "the installer fails", 100, false, nullptr, SetupResult::Failed,
            QString(INSTALLER_FAILED).arg(100) },
        { "the password prompt is dismissed", AUTHENTICATION_DISMISSED, false, nullptr, SetupResult::Aborted,
            ABORTED },
        { "there is no installer", 0, false, "no-such-installer-program --yes", SetupResult::Failed,
            QString(NO_INSTALLER).arg("no-such-installer-program") },
        { "there is no package", 0, true, nullptr, SetupResult::Failed,
            QString(NO_PACKAGE).arg(QDir(m_folder).absoluteFilePath(PACKAGE_PATTERN)) },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        m_notices.clear();
        // Removed so that the check at the end of the loop speaks of this case alone.
        QFile::remove(arguments_file());
        // Also sets m_command back to the script, which the case without an installer has replaced
        // by the time the next one runs.
        set_installer_status(c.status);
        if (c.command)
            m_command = c.command;
        // Nothing in the loop writes the package again, so the case that removes it has to stay
        // last.
        if (c.remove_package) {
            ASSERT_TRUE(QFile::remove(package()));
        }
        start();
        // The captions are ignored: should a flow end before its third dialog, answer() merely
        // returns and the outcome is judged below.
        for (int i = 0; i < 3; ++i)
            answer("accept");
        EXPECT_EQ(result(), c.result);
        // An ASSERT, because the checks below index the first notice.
        ASSERT_EQ(m_notices.notices().size(), 1u);
        EXPECT_TRUE(m_notices.notices()[0].text.startsWith(c.text))
            << m_notices.notices()[0].text.toStdString();
        EXPECT_EQ(m_notices.notices()[0].icon,
            c.result == SetupResult::Aborted ? NoticeIcon::Information : NoticeIcon::Warning);
        // Without a package the installer is never asked.
        EXPECT_EQ(QFile::exists(arguments_file()), !c.remove_package && !c.command);
    }
}

TEST(FindPackage, ThisVersionsPackageOrTheOnlyOne)
{
    // `files` are created in an empty folder; an empty `found` means that no package is to be
    // chosen.
    struct Case {
        char const* name;
        QStringList files;
        QString found;
    };
    // With 0.1.0 asked for, an exact version wins among several. Failing that, a single ambrel
    // package is taken whatever its version or architecture, and other_0.1.0 does not count
    // although its version fits. Two packages of other versions give nothing rather than the newer
    // one.
    Case const cases[] = {
        { "this version among others",
            { "ambrel_0.0.9_amd64.deb", "ambrel_0.1.0_amd64.deb", "ambrel_0.2.0_amd64.deb" },
            "ambrel_0.1.0_amd64.deb" },
        { "the only package, of another version", { "ambrel_0.2.0_arm64.deb", "other_0.1.0_amd64.deb" },
            "ambrel_0.2.0_arm64.deb" },
        { "several of other versions", { "ambrel_0.0.9_amd64.deb", "ambrel_0.2.0_amd64.deb" }, "" },
        { "none", { "ambrel-0.1.0.tar.gz" }, "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since a package left from the first one would change what the
        // second finds.
        ambrel::testing::TestEnvironment environment;
        for (QString const& file : c.files)
            ASSERT_TRUE(write_file(environment.path(file), "x"));
        QString const found = find_package(environment.root(), "0.1.0");
        EXPECT_EQ(found, c.found.isEmpty() ? QString() : environment.path(c.found));
    }
}

} // namespace
