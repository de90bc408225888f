/*
 * Drives the composer through its real template and widgets, and checks the outcome in the mail
 * folders on disk. The fixture's open() builds the chain of list, reader, composer, draft and
 * dialog over a MailFixture, and the derived fixtures change only the account, which decides where
 * a sent message ends up. Tests type or click, then read the stored message back with
 * only_message(). QueuedChooser stands in for the file dialog, and RecordingNotifier collects the
 * notices. Where a test opens the composer more than once, it calls close() and closes the store
 * session in between.
 */
#include "ComposerDialog.h"

#include "MailFixture.h"
#include "MimeReader.h"
#include "Notifier.h"
#include "Paths.h"
#include "Settings.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ambrel;
using ambrel::testing::MailFixture;
using ambrel::testing::TestAccount;

namespace {

constexpr int64_t BASE_TIME = 1798000000;

// Creates the application object once per process and leaves it alive. QApplication keeps
// references to argc and argv, so they are static, and the name is a writable array because argv
// holds non-const pointers.
void ensure_widgets()
{
    static int argc = 1;
    static char name[] = "mail_composer_dialog_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

// Reads from the source tree named by AMBREL_SOURCE_DIR. If the file cannot be opened the result
// is empty, which for the template shows up as a failed usable() check in open().
QByteArray source_file(QString const& relative)
{
    QFile file(qEnvironmentVariable("AMBREL_SOURCE_DIR") + "/" + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Repeatable binary data: seed 1 gives 1, 8, 15 and so on, seed 2 gives 2, 9, 16. As 7 is odd, any
// 256 bytes in a row contain every byte value once, zero and line ends included, and different
// seeds expose attachments that were swapped.
QByteArray data_of(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 7 + seed) & 0xFF));
    return bytes;
}

struct TestAttachment {
    QByteArray file_name;
    QByteArray data;
};

// A message from Bob with the given attachments, as a mail program would send it.
QByteArray message_with(QByteArray const& subject, std::vector<TestAttachment> const& attachments)
{
    // The file name goes into the header unescaped, so a test can pass path parts or a very long
    // name, but not a double quote. Base64 has no hyphen, so attachment data cannot be mistaken
    // for a "--part" line.
    QByteArray text = "From: Bob <bob@example.org>\nTo: owner@example.org\nSubject: " + subject
        + "\nDate: Mon, 21 Dec 2026 09:00:00 +0000\nMIME-Version: 1.0\n"
          "Content-Type: multipart/mixed; boundary=\"part\"\n\n--part\n"
          "Content-Type: text/plain; charset=utf-8\n\nHere they are.\n";
    for (TestAttachment const& attachment : attachments) {
        text += "--part\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\""
            + attachment.file_name + "\"\nContent-Transfer-Encoding: base64\n\n" + attachment.data.toBase64()
            + "\n";
    }
    return text + "--part--\n";
}

// Gives the permission bits without the file type, or -1 when stat fails, which equals no real
// mode.
int mode_of(QString const& path)
{
    struct stat info { };
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

// Gives the composer the files a user would pick, one per request.
class QueuedChooser final : public FileChooser {
public:
    QString choose_file(QWidget*) override
    {
        // An empty queue answers like a user who cancels the dialog.
        if (m_paths.empty())
            return {};
        QString path = m_paths.front();
        m_paths.pop_front();
        return path;
    }
    void push(QString const& path) { m_paths.push_back(path); }

private:
    std::deque<QString> m_paths;
};

// Holds the objects in the order they depend on each other. Members are destroyed in reverse, so
// the dialog goes before the draft and chooser it refers to, and the mail store goes after them
// all.
class ComposerTest : public ::testing::Test {
protected:
    // The comma expression makes m_widgets, the first member, create the application before
    // MailFixture or any widget is constructed.
    explicit ComposerTest(std::vector<TestAccount> accounts = { { "Local", "" } })
        : m_widgets((ensure_widgets(), 0))
        , mail(std::move(accounts))
    {
        EXPECT_TRUE(Settings::user().write_string("Owner", "Name", "Olive Owner", CreateKey::IfMissing));
        EXPECT_TRUE(Settings::user().write_string("Owner", "Address", "owner@example.org"));
    }
    // Opens the account on `folder` with its list, then the composer on the newest message.
    void open(ComposeMode mode, QString const& folder = {})
    {
        // A failed ASSERT leaves open() only, not the test that called it, so the test's next
        // lines still run.
        ASSERT_TRUE(mail.open());
        ASSERT_TRUE(mail.select_folder(folder));
        list.emplace(mail.session());
        reader.emplace(mail.session(), *list);
        composer.emplace(mail.session(), *list, *reader);
        ASSERT_EQ(list->set_columns(folder == "Drafts"), 0);
        ASSERT_EQ(list->rebuild(), 0);
        draft.emplace(*composer, *list, *reader, mode, true);
        dialog.emplace(source_file("app/shell/resources/templates/211.ui"), picture("send211.png"),
            picture("send212.png"), *draft, chooser, nullptr);
        // A template without one of the expected controls stops here, before the tests look for
        // them.
        ASSERT_TRUE(dialog->usable());
        // Showing the window matters to the checks: isVisible() on a child such as the cut note is
        // false while its window is hidden.
        window()->show();
    }
    static QPixmap picture(QString const& name)
    {
        QPixmap pixmap;
        pixmap.loadFromData(source_file("app/shell/resources/bitmaps/" + name));
        return pixmap;
    }
    // The dialog holds a reference to the draft, so it is destroyed first. Destroying the draft
    // ends editing and removes its temporary files, which tests check after this call.
    void close()
    {
        dialog.reset();
        draft.reset();
    }
    QDialog* window() { return dialog->dialog(); }
    // A missing control is reported by name, but null is still returned, so a caller that uses the
    // result at once will crash after the message.
    template<typename T> T* control(char const* name)
    {
        T* found = window()->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    QLineEdit* field(char const* name) { return control<QLineEdit>(name); }
    void screenshot(QString const& name)
    {
        // Tests that take a picture fail when AMBREL_ARTEFACTS_DIR is not set.
        QString const artefacts = qEnvironmentVariable("AMBREL_ARTEFACTS_DIR");
        ASSERT_FALSE(artefacts.isEmpty());
        QDir().mkpath(artefacts);
        EXPECT_TRUE(window()->grab().save(artefacts + "/" + name));
    }
    // Returns nothing unless the folder holds exactly one file, so a duplicate fails a test just
    // as a lost message does. `bytes` is filled only when that one file was found.
    std::optional<MimeSummary> only_message(QString const& folder, QByteArray* bytes = nullptr)
    {
        QStringList const files = mail.files(folder);
        if (files.size() != 1)
            return std::nullopt;
        QByteArray const text = ambrel::testing::read_file(files[0]);
        if (bytes)
            *bytes = text;
        return read_mime_summary(text);
    }

    int m_widgets;
    MailFixture mail;
    QueuedChooser chooser;
    std::optional<MessageList> list;
    std::optional<MessageReader> reader;
    std::optional<MailComposer> composer;
    std::optional<ComposeDraft> draft;
    std::optional<ComposerDialog> dialog;
};

TEST_F(ComposerTest, EachModeStartsItsFieldsAndSubject)
{
    mail.add_message(
        {}, MailFixture::message_text("Bob <bob@example.org>", "Lunch", "Shall we?\n"), BASE_TIME);
    mail.add_message("Drafts",
        MailFixture::message_text("Olive Owner <owner@example.org>", "Plans", "Draft text.\n",
            "carol@example.org", "dave@example.org"),
        BASE_TIME, "S");
    struct Case {
        char const* name;
        ComposeMode mode;
        char const* folder;
        char const* to;
        char const* cc;
        char const* subject;
        char const* body_start;
    };
    // The edit row expects a semicolon after each stored address, and the forward row expects "FW:
    // " before the subject. An empty body_start matches any text.
    Case const cases[] = {
        { "new", ComposeMode::New, "", "", "", "", "" },
        { "forward", ComposeMode::Forward, "", "", "", "FW: Lunch",
            "\n\n-----Original Message-----\nFrom: bob@" },
        { "edit", ComposeMode::Edit, "Drafts", "carol@example.org;", "dave@example.org;", "Plans",
            "Draft text." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.mode, c.folder);
        EXPECT_EQ(field("toField")->text(), c.to);
        EXPECT_EQ(field("ccField")->text(), c.cc);
        EXPECT_EQ(field("bccField")->text(), "");
        EXPECT_EQ(field("subjectField")->text(), c.subject);
        EXPECT_TRUE(control<QPlainTextEdit>("bodyField")->toPlainText().startsWith(c.body_start))
            << control<QPlainTextEdit>("bodyField")->toPlainText().toStdString();
        // Only Edit marks the composer as editing, and the mark must be gone once close() has
        // destroyed the draft.
        EXPECT_EQ(composer->editing(), c.mode == ComposeMode::Edit);
        if (c.mode == ComposeMode::Forward)
            screenshot("composer-forward.png");
        close();
        EXPECT_FALSE(composer->editing());
        // Each case opens the account anew, so the session of the previous one is closed first.
        mail.store_session().close_session();
    }
}

class SendingComposerTest : public ComposerTest {
protected:
    // The account's command is tee, which copies the message it gets on standard input to a file
    // the test can read.
    SendingComposerTest()
        : ComposerTest({ { "Local", "", "tee " + sent_copy() } })
    {
    }
    // Static because the path is needed for the base class's argument, before this object exists.
    // The process id keeps test processes running at the same time apart.
    static QString sent_copy() { return QDir::tempPath() + QString("/ambrel-composer-%1.eml").arg(getpid()); }
    ~SendingComposerTest() override { QFile::remove(sent_copy()); }
};

TEST_F(SendingComposerTest, ForwardedAttachmentsArriveIntactAndTheirFilesGoWithTheComposer)
{
    // Two awkward names: the first has parent folders and a leading dot, the second is 154
    // characters long. The list is expected to show "hidden notes.bin" and a name cut to 100
    // characters, 96 letters plus the kept ".dat".
    QByteArray const long_name = QByteArray(150, 'n') + ".dat";
    std::vector<TestAttachment> const attachments
        = { { "../../.hidden notes.bin", data_of(5000, 1) }, { long_name, data_of(9000, 2) } };
    mail.add_message({}, message_with("Photos", attachments), BASE_TIME);
    open(ComposeMode::Forward);

    // Paths are copied now because the draft is gone by the time the test checks that they were
    // deleted.
    QStringList const files = draft->temporary_files();
    ASSERT_EQ(files.size(), 2) << draft->attachment_paths().join(",").toStdString() << " " << list->count()
                               << " " << runtime_dir().toStdString();
    QString const folder = draft->temporary_folder();
    EXPECT_TRUE(folder.startsWith(runtime_dir() + "/"));
    // Forwarded attachments are written out as files, so the folder and each file must be open to
    // the owner alone.
    EXPECT_EQ(mode_of(folder), 0700);
    for (QString const& file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(QFileInfo(file).path(), folder);
        EXPECT_EQ(mode_of(file), 0600);
    }
    auto* list_widget = control<QListWidget>("attachmentList");
    ASSERT_EQ(list_widget->count(), 2);
    EXPECT_EQ(list_widget->item(0)->text(), "hidden notes.bin");
    EXPECT_EQ(list_widget->item(1)->text(), QString(100 - 4, 'n') + ".dat");

    QTest::keyClicks(field("toField"), "zoe@example.org");
    control<QPushButton>("sendButton")->click();
    EXPECT_FALSE(window()->isVisible());
    QByteArray bytes;
    auto sent = only_message("Sent Items", &bytes);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(mail.files("Outbox").isEmpty());
    EXPECT_EQ(sent->subject, "FW: Photos");
    ASSERT_EQ(sent->attachments.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The dialog is hidden but not destroyed after Send, so the list can still be read. Names
        // in the sent message are compared with the shown ones, and the data with the original
        // bytes.
        EXPECT_EQ(sent->attachments[size_t(i)].file_name, list_widget->item(i)->text());
        EXPECT_EQ(mime_attachment_data(bytes, i).value_or(""), attachments[size_t(i)].data);
    }
    // The account's command received the same message.
    EXPECT_EQ(read_mime_summary(ambrel::testing::read_file(sent_copy())).value_or(MimeSummary {}).subject,
        "FW: Photos");

    close();
    for (QString const& file : files)
        EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(ComposerTest, ForwardingEightAttachmentsListsTheFirstSix)
{
    std::vector<TestAttachment> attachments;
    // Eight attachments are two more than the six the draft takes. Row 5, counted from zero, must
    // be part6.txt, which shows that the first six are kept in order and the last two left out.
    for (int i = 1; i <= 8; ++i)
        attachments.push_back({ QString("part%1.txt").arg(i).toUtf8(), data_of(100, i) });
    mail.add_message({}, message_with("Many", attachments), BASE_TIME);
    open(ComposeMode::Forward);
    auto* list_widget = control<QListWidget>("attachmentList");
    ASSERT_EQ(list_widget->count(), MAX_ATTACHMENTS);
    EXPECT_EQ(list_widget->item(5)->text(), "part6.txt");
    EXPECT_EQ(draft->temporary_files().size(), MAX_ATTACHMENTS);
    // A forward can fill the list before the user adds anything, so the button must start
    // disabled.
    EXPECT_FALSE(control<QPushButton>("addAttachment")->isEnabled());
}

class InternetComposerTest : public ComposerTest {
protected:
    InternetComposerTest()
        : ComposerTest({ { "Work", "IMAP4" } })
    {
    }
};

// Unlike the local account with a command, this one leaves the message in the Outbox: nothing may
// appear in Sent Items yet, nor a copy in Drafts.
TEST_F(InternetComposerTest, SentMessageWaitsInTheOutboxForTheTransport)
{
    open(ComposeMode::New);
    QTest::keyClicks(field("toField"), "zoe@example.org");
    QTest::keyClicks(field("subjectField"), "Hello");
    control<QPushButton>("sendButton")->click();
    auto waiting = only_message("Outbox");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->subject, "Hello");
    EXPECT_TRUE(mail.files("Sent Items").isEmpty());
    EXPECT_TRUE(mail.files("Drafts").isEmpty());
}

TEST_F(ComposerTest, SendNeedsAToAndPlausibleAddresses)
{
    open(ComposeMode::New);
    int closed = 0;
    QObject::connect(&*dialog, &ComposerDialog::closed, [&](bool) { ++closed; });
    auto* send = control<QPushButton>("sendButton");
    EXPECT_FALSE(send->isEnabled());
    RecordingNotifier notices;
    // Calls the method directly, as a shortcut would, while the button is disabled. With To empty
    // it must return without a notice.
    dialog->send();
    EXPECT_TRUE(notices.notices().empty());

    struct Case {
        char const* name;
        char const* to;
        char const* cc;
        char const* bcc;
        char const* field;
    };
    // Each row has one bad address, and the loop sets all three fields, so nothing is left over
    // from the row before. "carol@example" has an @ but no dot after it, and "dave.example.org"
    // has dots but no @.
    Case const cases[] = {
        { "To without @", "bob", "", "", "To" },
        { "Cc without a dot", "bob@example.org", "carol@example", "", "Cc" },
        { "Bcc without @", "bob@example.org", "", "dave.example.org", "Bcc" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        field("toField")->setText(c.to);
        field("ccField")->setText(c.cc);
        field("bccField")->setText(c.bcc);
        // The button looks only at whether To has text, so it is enabled even for "bob"; the
        // address check comes with the click.
        EXPECT_TRUE(send->isEnabled());
        send->click();
        EXPECT_EQ(notices.notices(),
            (std::vector<Notice> {
                { QString("Please check the recipient address is correct in the %1 field").arg(c.field),
                    "Recipient Error", NoticeIcon::None } }));
        EXPECT_TRUE(window()->isVisible());
    }
    // Three refused sends must neither close the dialog nor leave anything in the Outbox.
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(mail.files("Outbox").isEmpty());

    // Saving needs no recipient: the draft says it has none.
    field("toField")->clear();
    field("ccField")->clear();
    field("bccField")->clear();
    control<QPushButton>("saveButton")->click();
    EXPECT_EQ(closed, 1);
    auto saved = only_message("Drafts");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->subject, "[no subject]");
}

TEST_F(ComposerTest, TextPastAFieldsLimitIsNamedBeforeItIsCut)
{
    open(ComposeMode::New);
    auto* note = control<QLabel>("cutNote");
    EXPECT_FALSE(note->isVisible());
    // Four characters past the limit, so the stored subject must lose exactly "TAIL".
    QString const subject = QString(SUBJECT_FIELD_LIMIT, 's') + "TAIL";
    field("subjectField")->setText(subject);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("Subject"));
    EXPECT_FALSE(note->text().contains("message text"));
    // With two fields too long, the note lists both, the subject first, each with its own limit.
    control<QPlainTextEdit>("bodyField")->setPlainText(QString(BODY_FIELD_LIMIT + 10, 'b'));
    EXPECT_TRUE(note->text().contains(
        QString("Subject (only the first %1 characters are kept), message text").arg(SUBJECT_FIELD_LIMIT)))
        << note->text().toStdString();
    screenshot("composer-cut-note.png");
    // A subject of exactly the limit is not too long. The note itself stays, since the body is
    // still over.
    field("subjectField")->setText(subject.left(SUBJECT_FIELD_LIMIT));
    EXPECT_FALSE(note->text().contains("Subject"));
    field("subjectField")->setText(subject);

    control<QPushButton>("saveButton")->click();
    auto saved = only_message("Drafts");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->subject, subject.left(SUBJECT_FIELD_LIMIT));
}

TEST_F(ComposerTest, AtMostSixFilesAreAttachedAndTheRemovedOneStaysBehind)
{
    open(ComposeMode::New);
    // The first six fill the list. "missing.bin" is queued but never written, and "g.bin" follows
    // it to take the place that the removal frees.
    QStringList names { "notes.txt", "old-notes.txt", "c.bin", "d.bin", "e.bin", "f.bin", "missing.bin",
        "g.bin" };
    for (QString const& name : names) {
        QString const path = mail.environment().path(name);
        if (name != "missing.bin") {
            ASSERT_TRUE(ambrel::testing::write_file(path, name.toUtf8()));
        }
        chooser.push(path);
    }
    auto* add = control<QPushButton>("addAttachment");
    auto* list_widget = control<QListWidget>("attachmentList");
    for (int i = 0; i < 6; ++i)
        add->click();
    EXPECT_EQ(list_widget->count(), 6);
    EXPECT_FALSE(add->isEnabled());
    // The full list makes the method return before it asks the chooser, so "missing.bin" stays at
    // the front of the queue for the next click.
    dialog->add_attachment();
    EXPECT_EQ(list_widget->count(), 6);

    // The second of two names that contain one another is the one removed.
    list_widget->setCurrentRow(0);
    ASSERT_EQ(list_widget->currentItem()->text(), "notes.txt");
    list_widget->setCurrentRow(1);
    control<QPushButton>("removeAttachment")->click();
    EXPECT_TRUE(add->isEnabled());
    QStringList shown;
    for (int i = 0; i < list_widget->count(); ++i)
        shown << list_widget->item(i)->text();
    EXPECT_EQ(shown.join(' '), "notes.txt c.bin d.bin e.bin f.bin");
    // A file that is not there is not listed.
    add->click();
    // This click took "missing.bin" from the queue and added no row; the next one gets "g.bin" and
    // brings the list back to six.
    EXPECT_EQ(list_widget->count(), 5);
    add->click();
    EXPECT_EQ(list_widget->count(), 6);

    field("toField")->setText("zoe@example.org");
    control<QPushButton>("saveButton")->click();
    auto saved = only_message("Drafts");
    ASSERT_TRUE(saved);
    QStringList stored;
    for (auto const& attachment : saved->attachments)
        stored << attachment.file_name;
    // The saved draft must match the list: the removed file is absent, and the later addition
    // comes last.
    EXPECT_EQ(stored.join(' '), "notes.txt c.bin d.bin e.bin f.bin g.bin");
}

TEST_F(ComposerTest, ControlsAreNamedForScreenReadersInTabOrder)
{
    open(ComposeMode::New);
    // With To empty the Send button would be disabled, and Tab would pass over it.
    field("toField")->setText("zoe@example.org");
    field("toField")->setFocus();
    QStringList order;
    // Eleven steps, one for each control in the expected order. The name is noted before Tab is
    // pressed, so the first entry is toField itself. The body must let Tab move the focus instead
    // of inserting a tab, or the walk would stop there.
    for (int step = 0; step < 11; ++step) {
        QWidget* focused = window()->focusWidget();
        ASSERT_TRUE(focused);
        order << focused->objectName();
        EXPECT_FALSE(focused->accessibleName().isEmpty()) << focused->objectName().toStdString();
        EXPECT_FALSE(focused->accessibleDescription().isEmpty()) << focused->objectName().toStdString();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(order.join(' '),
        "toField ccField bccField subjectField bodyField attachmentList addAttachment removeAttachment "
        "sendButton saveButton cancelButton");
    EXPECT_FALSE(window()->accessibleName().isEmpty());
    // Each field's label gives it a key.
    for (char const* label :
        { "toLabel", "ccLabel", "bccLabel", "subjectLabel", "bodyLabel", "attachmentLabel" })
        EXPECT_TRUE(control<QLabel>(label)->text().contains('&')) << label;
    screenshot("composer-new.png");
}

} // namespace
