// The folder chooser and the composer as the menus, the bar and the keys open them, in the whole
// program over the default local account.

#include "AmbrelParts.h"
#include "Application.h"
#include "CommandBar.h"
#include "ComposerDialog.h"
#include "DialogEngine.h"
#include "EngineState.h"
#include "FolderDialog.h"
#include "HotKeys.h"
#include "MailAdapters.h"
#include "MainWindow.h"
#include "MimeReader.h"
#include "Notifier.h"
#include "Paths.h"
#include "ResourceLibrary.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace ambrel;

namespace {

// Creates the QApplication unless the process already has one. The arguments are static because
// QApplication keeps using them for as long as it exists.
void ensure_widgets()
{
    static int argc = 1;
    static char name[] = "shell_dialog_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

// Holds an environment variable at a given value for the lifetime of the object. The name is kept
// as a pointer, so it has to be a literal or something else that lives longer.
class ScopedVariable {
public:
    ScopedVariable(char const* name, QByteArray const& value)
        : m_name(name)
        , m_saved(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        // A null array means that the variable was not set, which differs from set but empty, so
        // it is removed and not given an empty value.
        if (m_saved.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_saved);
    }
    QByteArray const& saved() const { return m_saved; }

private:
    char const* m_name;
    QByteArray m_saved;
};

// Runs the whole program on a temporary mail directory. The constructor prepares the libraries,
// pages, folders and account but starts nothing: a test first adds its messages or rewrites the
// account file, and then calls start().
class DialogCommandsTest : public ::testing::Test {
protected:
    // The integer member exists only so that ensure_widgets() runs in the initialiser list, before
    // the variables are set. The variables in turn are set before start() creates the program.
    DialogCommandsTest()
        : m_widgets((ensure_widgets(), 0))
        , m_speech_out("AMBREL_SPEECH_OUT", environment.path("speech").toUtf8())
        , m_fast("AMBREL_AUDIO_FAST", "1")
        , m_library_dir("AMBREL_LIB_DIR", environment.path("lib").toUtf8())
        , m_capture("HARKWELL_CAPTURE_FILES", environment.path("capture").toUtf8())
        , m_playback("HARKWELL_PLAYBACK_DIR", environment.path("playback").toUtf8())
        , m_recogniser("HARKWELL_RUNTIME_DIR", environment.path("harkwell").toUtf8())
    {
        // The resource library and the recogniser, which hears silence only; no gain library.
        QDir().mkpath(environment.path("lib"));
        QDir().mkpath(environment.path("capture"));
        // Links come from the directory that AMBREL_LIB_DIR named before this fixture replaced it,
        // so the tests need that variable set when they are run.
        for (QString const& name : { QString(ResourceLibrary::FILE_NAME), QString("libharkwell.so") })
            QFile::link(
                QString::fromUtf8(m_library_dir.saved()) + "/" + name, environment.path("lib/") + name);
        page("start.html", "<html><body><!notalk>Ready.<!talk></body></html>\n");
        // The inbox page carries the tags after which the tests expect the mail list to be filled,
        // and the message page those that bring up the message view.
        page("inbox.html",
            "<html><body><!nodisplay><!open_inbox><!upd_inbox><!notalk>Inbox<!talk></body></html>\n");
        page("message.html", "<html><body><!nodisplay><!showmsg><!notalk>Message<!talk></body></html>\n");
        page("header.html", "<html><body><!notalk>header<!talk></body></html>\n");
        // This is the Maildir layout: the empty name is the Inbox at the root, other folders are
        // subdirectories with a leading dot, and each needs cur, new and tmp.
        for (auto folder : { "", "/.Sent Items", "/.Drafts", "/.Outbox", "/.Deleted Items" }) {
            for (auto sub : { "/cur", "/new", "/tmp" })
                QDir().mkpath(maildir() + folder + sub);
        }
        // The local account sends with a command that keeps a copy of what it was given.
        ambrel::testing::write_file(config_dir() + "/accounts.conf",
            "[Local]\nmaildir = " + maildir().toUtf8() + "\nsendmail = tee " + sent_copy().toUtf8() + "\n");
    }
    ~DialogCommandsTest() override
    {
        // Done here and not left to the members, because the variables are declared last and would
        // be restored first. The program has to end while they still point into the temporary
        // directory.
        shell.reset();
        parts.reset();
    }
    void page(QString const& name, QByteArray const& bytes)
    {
        ambrel::testing::write_file(user_data_dir() + "/pages/" + name, bytes);
    }
    QString maildir() const { return environment.path("Mail"); }
    QString sent_copy() const { return environment.path("sent.eml"); }
    // Lists the messages of a folder, where an empty name means the Inbox. The tmp directory is
    // left out, as Maildir keeps messages there only until they are completely written.
    QStringList files(QString const& folder) const
    {
        QStringList result;
        for (char const* sub : { "/cur", "/new" }) {
            QDir dir(maildir() + (folder.isEmpty() ? QString() : "/." + folder) + sub);
            for (QString const& name : dir.entryList(QDir::Files))
                result << dir.filePath(name);
        }
        return result;
    }
    void add(QString const& folder, QString const& subject, int minutes_ago)
    {
        // A larger minutes_ago gives an older message. For 1 the first file is called
        // "1796999940.M1P1.test:2,S", where the S marks it as read.
        int64_t const seconds = 1797000000 - 60 * minutes_ago;
        // Counts on across calls, so two messages with the same time still get different file
        // names.
        static int counter = 0;
        QString const dir = folder.isEmpty() ? maildir() : maildir() + "/." + folder;
        ambrel::testing::write_file(QString("%1/cur/%2.M%3P1.test:2,S").arg(dir).arg(seconds).arg(++counter),
            "From: Bob <bob@example.org>\nTo: owner@example.org\nSubject: " + subject.toUtf8()
                + "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\nHello.\n");
    }
    bool start()
    {
        parts = std::make_unique<AmbrelParts>();
        shell = std::make_unique<Application>(*parts);
        // Failure is returned and not asserted, so that the test itself can stop. The file chooser
        // is replaced once the shell is running, before any composer opens.
        if (!shell->initialise())
            return false;
        shell->set_file_chooser(m_no_files);
        pump();
        return true;
    }
    // Delivers what is posted and the zero timers the dialogs close with.
    void pump()
    {
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    void command(QString const& word)
    {
        // Goes through the shell's queue and is handled by pump(), so the page has been acted on
        // when this returns.
        shell->queue().post_text(MSG_DOCMD, word);
        pump();
    }
    EngineState& state() { return parts->dialog_engine()->arrange_state(); }
    CommandBar& bar() { return shell->window()->command_bar(); }
    MailParts& mail() { return parts->mail_parts(); }
    QString title() const { return shell->window()->windowTitle(); }

    // Opens the folder chooser from the Tools menu and closes it with the done button, after
    // choosing `folder` when one is given.
    void choose_folder(char const* folder)
    {
        // The command returns while the chooser is still open, which lets the test operate it from
        // here.
        shell->on_command(cmd::SELECT_FOLDER);
        FolderDialog* chooser = shell->folder_dialog();
        ASSERT_TRUE(chooser);
        EXPECT_TRUE(chooser->dialog()->isVisible());
        EXPECT_TRUE(shell->hot_keys()->blocked());
        ASSERT_TRUE(chooser->tree());
        if (folder) {
            // The search covers nested folders, and exactly one match is required so that the
            // choice is unambiguous.
            auto found = chooser->tree()->findItems(folder, Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(found.size(), 1);
            chooser->tree()->setCurrentItem(found.first());
        }
        // The chooser is not gone when the click returns; pump() lets it finish closing, after
        // which the hot keys must be free again.
        chooser->dialog()->findChild<QPushButton*>("doneButton")->click();
        pump();
        EXPECT_EQ(shell->folder_dialog(), nullptr);
        EXPECT_FALSE(shell->hot_keys()->blocked());
    }

    // Answers at once with an empty name, as when the user cancels, so no file dialog can hold up
    // a test.
    class NoFiles final : public FileChooser {
    public:
        QString choose_file(QWidget*) override { return {}; }
    };

    // Declared first and so destroyed last: the paths in it serve the members below.
    ambrel::testing::TestEnvironment environment;
    RecordingNotifier notices;
    std::unique_ptr<AmbrelParts> parts;
    std::unique_ptr<Application> shell;

private:
    int m_widgets;
    ScopedVariable m_speech_out;
    ScopedVariable m_fast;
    ScopedVariable m_library_dir;
    ScopedVariable m_capture;
    ScopedVariable m_playback;
    ScopedVariable m_recogniser;
    NoFiles m_no_files;
};

TEST_F(DialogCommandsTest, ChosenFolderIsOpenedAndListedAndDoneWithoutAChoiceChangesNothing)
{
    // One message in the Inbox and two in Sent Items, so the count alone tells which folder is
    // listed.
    add("", "In the Inbox", 1);
    add("Sent Items", "Sent one", 1);
    add("Sent Items", "Sent two", 2);
    ASSERT_TRUE(start());
    command("inbox.html");
    ASSERT_EQ(mail().list.count(), 1);
    EXPECT_TRUE(bar().is_enabled(cmd::SELECT_FOLDER));

    choose_folder("Sent Items");
    EXPECT_EQ(mail().session.selected_folder_name(), "Sent Items");
    EXPECT_EQ(mail().list.count(), 2);
    // Either of the two messages may come first, so only the common start of their subjects is
    // compared.
    mail().list.select(0);
    EXPECT_TRUE(mail().list.subject().value_or("").startsWith("Sent "));
    EXPECT_EQ(shell->window()->folder_name(), "Sent Items");

    // With no folder chosen, the done button must keep both the selected folder and its list.
    choose_folder(nullptr);
    EXPECT_EQ(mail().session.selected_folder_name(), "Sent Items");
    EXPECT_EQ(mail().list.count(), 2);

    // Escape cancels, whatever was chosen.
    shell->on_command(cmd::SELECT_FOLDER);
    ASSERT_TRUE(shell->folder_dialog());
    QTreeWidget* tree = shell->folder_dialog()->tree();
    // Drafts is highlighted but not confirmed. reject() is what Escape calls on a dialog, and it
    // must leave the session in Sent Items.
    tree->setCurrentItem(tree->findItems("Drafts", Qt::MatchExactly | Qt::MatchRecursive).value(0));
    shell->folder_dialog()->dialog()->reject();
    pump();
    EXPECT_EQ(shell->folder_dialog(), nullptr);
    EXPECT_EQ(mail().session.selected_folder_name(), "Sent Items");
}

TEST_F(DialogCommandsTest, NewMessageFromTheBarIsSentThroughTheAccountsCommand)
{
    ASSERT_TRUE(start());
    command("inbox.html");
    // Kept for comparison: the composer adds a suffix to the title while it is open and must take
    // it off again.
    QString const saved_title = title();
    // Before the connection has been announced, New does nothing.
    state().connection_announced = false;
    shell->on_command(cmd::NEW);
    EXPECT_EQ(shell->composer_dialog(), nullptr);

    state().connection_announced = true;
    ASSERT_TRUE(bar().is_enabled(cmd::NEW));
    shell->on_command(cmd::NEW);
    ComposerDialog* composer = shell->composer_dialog();
    ASSERT_TRUE(composer);
    EXPECT_TRUE(composer->dialog()->isVisible());
    EXPECT_EQ(title(), saved_title + " - New");
    EXPECT_TRUE(shell->hot_keys()->blocked());
    // Typed key by key, so the text passes through the field's input handling as it would from the
    // user.
    QTest::keyClicks(composer->dialog()->findChild<QLineEdit*>("toField"), "zoe@example.org");
    QTest::keyClicks(composer->dialog()->findChild<QLineEdit*>("subjectField"), "From the bar");
    composer->dialog()->findChild<QPushButton*>("sendButton")->click();
    pump();
    EXPECT_EQ(shell->composer_dialog(), nullptr);
    EXPECT_EQ(title(), saved_title);
    EXPECT_FALSE(shell->hot_keys()->blocked());

    // The command runs on the worker; the message then moves from the Outbox to Sent Items.
    ASSERT_TRUE(QTest::qWaitFor([&] { return files("Sent Items").size() == 1; }, 20000));
    // The message was moved and not copied, so nothing may remain in the Outbox.
    EXPECT_TRUE(files("Outbox").isEmpty());
    auto sent = read_mime_summary(ambrel::testing::read_file(files("Sent Items").front()));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->subject, "From the bar");
    // This copy was written by the account's command, so it proves that the message itself was
    // handed over. A missing or unreadable copy gives an empty subject and fails the comparison.
    EXPECT_EQ(read_mime_summary(ambrel::testing::read_file(sent_copy())).value_or(MimeSummary {}).subject,
        "From the bar");
    EXPECT_TRUE(notices.notices().empty());
}

TEST_F(DialogCommandsTest, SendTheAccountCannotDoIsShownAndTheMessageWaitsInTheOutbox)
{
    // Replaces the constructor's account with one that has no sendmail entry. This has to happen
    // before start(), so that the program begins with this account.
    ambrel::testing::write_file(
        config_dir() + "/accounts.conf", "[Local]\nmaildir = " + maildir().toUtf8() + "\n");
    ASSERT_TRUE(start());
    command("inbox.html");
    state().connection_announced = true;
    shell->on_command(cmd::NEW);
    ComposerDialog* composer = shell->composer_dialog();
    ASSERT_TRUE(composer);
    composer->dialog()->findChild<QLineEdit*>("toField")->setText("zoe@example.org");
    composer->dialog()->findChild<QPushButton*>("sendButton")->click();
    pump();
    EXPECT_EQ(shell->composer_dialog(), nullptr);
    // The list is compared as a whole, so a second notice would fail as well. The composer closes
    // even though the message could not be sent.
    EXPECT_EQ(
        notices.notices(), (std::vector<Notice> { { "Unable to send message", "ERROR", NoticeIcon::None } }));
    // Nothing is lost: the message stays in the Outbox and is not recorded as sent.
    EXPECT_EQ(files("Outbox").size(), 1);
    EXPECT_TRUE(files("Sent Items").isEmpty());
}

TEST_F(DialogCommandsTest, ForwardAndEditOpenFromTheMessageViewAndItsKeys)
{
    add("", "Lunch", 1);
    add("Drafts", "Plans", 1);
    ASSERT_TRUE(start());
    command("inbox.html");
    command("message.html");
    ASSERT_EQ(bar().layout(), CommandBar::Layout::Message);
    // Set before the menu state is refreshed. With a message from the Inbox open, forwarding must
    // then be enabled and editing must not.
    state().listening_on = 1;
    shell->menus()->set_menu_state(true);
    QString const saved_title = title();
    ASSERT_TRUE(bar().is_enabled(cmd::FORWARD));
    EXPECT_FALSE(bar().is_enabled(cmd::EDIT_MESSAGE));

    // Ctrl+F forwards, as in other mail programs.
    QApplication::setActiveWindow(shell->window());
    // The key is sent to the main window, which was made active just before because shortcuts work
    // only in the active window.
    QTest::keyClick(shell->window(), Qt::Key_F, Qt::ControlModifier);
    ComposerDialog* composer = shell->composer_dialog();
    ASSERT_TRUE(composer);
    EXPECT_EQ(title(), saved_title + " - Fwd");
    // The subject gets the prefix "FW: ", although the title says "Fwd".
    EXPECT_EQ(composer->fields().subject, "FW: Lunch");
    // Cancelling must not leave a draft behind, so Drafts still holds just the message added at
    // the start.
    composer->dialog()->findChild<QPushButton*>("cancelButton")->click();
    pump();
    EXPECT_EQ(shell->composer_dialog(), nullptr);
    EXPECT_EQ(title(), saved_title);
    EXPECT_TRUE(files("Drafts").size() == 1);

    // In Drafts the draft is edited in place.
    MessageStoreSession& session = mail().session;
    // A folder is selected by its position, so the list is searched for the name. The folder is
    // then opened and the mail list reloaded before the message page is shown, so that the page
    // shows the draft.
    for (size_t i = 0; i < session.folder_list().size(); ++i) {
        if (session.folder_list()[i].name == "Drafts")
            session.set_selected_folder(int(i));
    }
    ASSERT_EQ(session.open_current_folder(), 0);
    mail().list.reload_folder();
    command("message.html");
    shell->menus()->set_menu_state(true);
    ASSERT_TRUE(bar().is_enabled(cmd::EDIT_MESSAGE));
    shell->on_command(cmd::EDIT_MESSAGE);
    composer = shell->composer_dialog();
    ASSERT_TRUE(composer);
    EXPECT_EQ(title(), saved_title + " - Edit");
    EXPECT_EQ(composer->fields().subject, "Plans");
    composer->dialog()->findChild<QLineEdit*>("subjectField")->setText("Plans, revised");
    composer->dialog()->findChild<QPushButton*>("saveButton")->click();
    pump();
    // Still one file: saving replaced the old draft and did not add a second. The new subject
    // below shows that the remaining file is the revised one.
    ASSERT_EQ(files("Drafts").size(), 1);
    auto draft = read_mime_summary(ambrel::testing::read_file(files("Drafts").front()));
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->subject, "Plans, revised");
    // Saving must also end the editing state, not just close the window.
    EXPECT_FALSE(mail().composer.editing());
}

} // namespace
