/*
 * Runs MailViews against a folder held in memory and a screen that records what it is given, then
 * compares the HTML, the scroll bar and the mode flags. A test sets the public fields of
 * FolderFixture to make a read fail, a body wait or a text look like markup, and finds the outcome
 * in ScreenRecord. Held bodies and attachments arrive when the test calls the stored callback, and
 * posted redraws run when it sends the posted events, so nothing waits for real time. The folder
 * is declared before the views, which keep a reference to it and use it in their destructor.
 */
#include "MailViews.h"

#include "InboxPage.h"
#include "MessagePage.h"
#include "Paths.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace ambrel;

namespace {

// Timers, posted events and QTextDocument need an application object, and a process can have only
// one, so the first test makes it and the later ones find it. The arguments are static because Qt
// goes on referring to them for as long as the application lives.
void ensure_application()
{
    static int argc = 1;
    static char name[] = "mail_views_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
}

// An in-memory folder: the list's entries in order, newest first.
struct FolderFixture : MailViewSource {
    std::vector<InboxRow> rows;
    std::vector<AttachmentItem> attachments;
    int selected = 0;
    int top = 0;
    // Set by reset_scroll through request_redraw, or by a test directly; draw_inbox clears it
    // after setting the scroll bar.
    bool redraw = false;
    // The entry whose reading fails with a store code; -1 matches none.
    int fail_at = -1;
    QString body;
    // When set, the body waits here until the test hands it over, as a long one does.
    bool held = false;
    // Holds one callback only. A second show_message overwrites it, so a test that still needs the
    // earlier one has to move it out first.
    std::function<void(QString, qsizetype)> waiting;

    int count() override { return int(rows.size()); }
    int selection() override { return selected; }
    void select(int index) override { selected = index; }
    int page_top() override { return top; }
    void set_page_top(int index) override { top = index; }
    bool redraw_requested() override { return redraw; }
    void clear_redraw_request() override { redraw = false; }
    void request_redraw() override { redraw = true; }
    Result<InboxRow> fetch_row(int index) override
    {
        if (index == fail_at)
            return Result<InboxRow>::failure(int(0x80004005));
        // A drawing that reads past the end of the list throws here and so fails its test.
        return rows.at(size_t(index));
    }
    // An empty sender makes the message page fall back to the To list.
    bool has_sender_name() override { return !rows.at(size_t(selected)).sender.isEmpty(); }
    QString sender_name() override { return rows.at(size_t(selected)).sender; }
    QString to_list() override { return "ann@example.org;"; }
    QString subject() override { return rows.at(size_t(selected)).subject; }
    QString date_text() override { return "21/12/2026"; }
    QString time_text() override { return "09:30"; }
    QString body_text() override { return body; }
    void shown_body(std::function<void(QString, qsizetype)> ready) override
    {
        // A body that is not held goes through the base class, so the default of the port is
        // tested along the way.
        if (held)
            waiting = std::move(ready);
        else
            MailViewSource::shown_body(std::move(ready));
    }
    // Leaves the list as the test set it; whether a fresh reading was asked for shows in
    // read_first_asked.
    void read_selected_attachments() override { }
    std::vector<AttachmentItem> current_attachments() override { return attachments; }
    // When set, the attachments wait too, as those of a big message file do.
    bool attachments_held = false;
    std::function<void(std::vector<AttachmentItem>)> attachments_waiting;
    std::vector<bool> read_first_asked;
    void shown_attachments(bool read_first, std::function<void(std::vector<AttachmentItem>)> ready) override
    {
        read_first_asked.push_back(read_first);
        if (attachments_held)
            attachments_waiting = std::move(ready);
        else
            MailViewSource::shown_attachments(read_first, std::move(ready));
    }
    bool clear_type() override { return false; }
    // What the views registered. It becomes empty again when they are destroyed.
    std::function<void()> rows_changed;
    void set_rows_changed(std::function<void()> changed) override { rows_changed = std::move(changed); }
};

// Keeps what the views put on the screen.
struct ScreenRecord : ViewScreen {
    // Holds what was added since the last clear(), so a page drawn without clearing first would
    // show up joined to the old one.
    QByteArray page;
    // -1 tells a bar that was not set from one set to 0.
    int scroll_maximum = -1;
    int scroll_position = -1;
    // On at the start, so that show_message has a folder strip to hide.
    bool band = true;
    bool arrows = false;
    QString menus;
    int interrupts = 0;

    void clear() override { page.clear(); }
    void add_text(QByteArray const& bytes) override { page += bytes; }
    void end_source() override { }
    void set_scroll(int maximum, int position) override
    {
        scroll_maximum = maximum;
        scroll_position = position;
    }
    bool command_band_showing() override { return band; }
    void hide_command_band() override { band = false; }
    void set_menu_bar_enabled(bool) override { }
    void use_inbox_menus() override { menus = "inbox"; }
    void use_message_menus() override { menus = "message"; }
    void register_arrow_keys(bool registered) override { arrows = registered; }
    void set_clear_type(bool) override { }
    void interrupt_dialogue() override { ++interrupts; }
};

// Entry `index` gets texts that carry its number and a time `index` minutes before nine, which
// keeps the list newest first. Its 2048 bytes are shown as 2K.
InboxRow message(int index, bool read = true)
{
    InboxRow row;
    row.sender = QString("Sender %1").arg(index);
    row.subject = QString("Subject %1").arg(index);
    row.time = QDateTime(QDate(2026, 12, 21), QTime(9, 0)).addSecs(-60 * index);
    row.flags = read ? 0x1 : 0x0;
    row.message_size = 2048;
    return row;
}

// All messages are read, and the number in a sender's name is also its index in the list.
FolderFixture folder_of(int count, int selection, int page_top = 0)
{
    FolderFixture folder;
    for (int i = 0; i < count; ++i)
        folder.rows.push_back(message(i));
    folder.selected = selection;
    folder.top = page_top;
    return folder;
}

// The link targets of the page, in order.
QStringList link_targets(QByteArray const& html)
{
    QStringList targets;
    // Escaped mail text has no bare angle brackets, so a link written in a message can match here
    // only if the escaping fails.
    static QRegularExpression const link("<A HREF=\"([^\"]*)\">");
    auto it = link.globalMatch(QString::fromUtf8(html));
    while (it.hasNext())
        targets << it.next().captured(1);
    return targets;
}

// The text of each table row's opening tag, in order.
QStringList row_tags(QByteArray const& html)
{
    QStringList tags;
    // A space follows TR even in an unshaded row, which therefore gives an empty text; trimming
    // takes off the second space of a shaded one.
    static QRegularExpression const row("<TR ([^>]*)>");
    auto it = row.globalMatch(QString::fromUtf8(html));
    while (it.hasNext())
        tags << it.next().captured(1).trimmed();
    return tags;
}

// gtest builds a new object for each test, so no recorded page or scroll position carries over.
// The application is made in SetUp, before a test body can create views and their timer.
class MailViewsTest : public ::testing::Test {
protected:
    void SetUp() override { ensure_application(); }
    ambrel::testing::TestEnvironment environment;
    ScreenRecord screen;
};

} // namespace

TEST_F(MailViewsTest, ThreeMessagesAroundSelectionOne)
{
    auto folder = folder_of(3, 1);
    MailViews views(folder, screen, MessageQueue());
    ASSERT_EQ(views.draw_inbox(true), 0);

    // One row on each side of the selection gives the two links without a number.
    EXPECT_EQ(link_targets(screen.page), (QStringList { "back", "beforeread.html", "advance" }));
    // Only the selected row (two table rows) is shaded: index 1 is odd but selected.
    EXPECT_EQ(row_tags(screen.page),
        (QStringList { "", "", "bgcolor=\"#000060\"", "bgcolor=\"#000060\"", "", "" }));
    QString const page = QString::fromUtf8(screen.page);
    EXPECT_TRUE(page.contains("color=\"white\">Sender 1</font>"));
    EXPECT_TRUE(page.contains("color=\"black\">Sender 0</font>"));
    // The selected row's envelope cell is left without an end tag, so the sender cell follows the
    // link directly.
    EXPECT_TRUE(page.contains("ALT=\"read\"></A><TD width=\"120px\""));
    EXPECT_TRUE(
        page.startsWith("<html>\n<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\" "
                        "ALIGN=\"left\"><TR >\n<TD align=\"center\""));
    EXPECT_TRUE(page.endsWith("</font></TD></TABLE>\n</html>\n"));

    QFile file(full_path("InboxView.Html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must hold the very bytes the screen got, and mode 0600 lets only its owner read and
    // write it.
    EXPECT_EQ(file.readAll(), screen.page);
    EXPECT_EQ(ambrel::testing::file_mode(file.fileName()), 0600);
    EXPECT_TRUE(views.inbox_showing());
    EXPECT_TRUE(screen.arrows);
    EXPECT_EQ(screen.menus, "inbox");
}

TEST_F(MailViewsTest, PageFollowsTheSelection)
{
    struct Case {
        char const* name;
        int count, selection, page_top;
        int first, last;
        QString last_link;
    };
    // In turn: a selection above the page pulls the top up to it; one just below the page moves
    // the top to 24, which is then cut to 25 - 8 = 17; a short list stays at 0. The last link is
    // the distance from the selection, 14 - 7 = 7 in the first case.
    Case const cases[] = {
        { "20 messages, selection 7 after the list moved the page to 8", 20, 7, 8, 7, 14, "advance 7" },
        { "30 messages at the last selectable one", 30, 24, 16, 17, 24, "beforeread.html" },
        { "fewer messages than a page", 5, 4, 0, 0, 4, "beforeread.html" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = folder_of(c.count, c.selection, c.page_top);
        // Without a request draw_inbox leaves the scroll bar alone, and the checks below would see
        // the values of the previous case, since all cases share one screen.
        folder.redraw = true;
        MailViews views(folder, screen, MessageQueue());
        ASSERT_EQ(views.draw_inbox(true), 0);
        EXPECT_EQ(views.drawn_top(), c.first);
        EXPECT_EQ(views.drawn_rows(), c.last - c.first + 1);
        QString const page = QString::fromUtf8(screen.page);
        // The brackets around the name keep "Sender 1" from matching "Sender 14". They touch it
        // because read messages are not bold.
        EXPECT_TRUE(page.contains(QString(">Sender %1<").arg(c.first)));
        EXPECT_TRUE(page.contains(QString(">Sender %1<").arg(c.last)));
        EXPECT_FALSE(page.contains(QString(">Sender %1<").arg(c.last + 1)));
        EXPECT_EQ(link_targets(screen.page).last(), c.last_link);
        EXPECT_EQ(screen.scroll_maximum, std::min(c.count - 1, 24));
        EXPECT_EQ(screen.scroll_position, c.selection);
        EXPECT_FALSE(folder.redraw);
    }
}

TEST_F(MailViewsTest, TextsAreShortenedAsTheirStateAsks)
{
    QString const forty = "A subject forty characters long for cut.";
    ASSERT_EQ(forty.size(), 40);
    // Between the two subject limits: 27 characters fit a read subject, which may have 28, but not
    // an unread one, which may have 25.
    QString const twenty_seven = "Twenty-seven characters ok.";
    ASSERT_EQ(twenty_seven.size(), 27);
    EXPECT_EQ(inbox_subject_text(forty, false), forty.left(25) + "...");
    EXPECT_EQ(inbox_subject_text(twenty_seven, true), twenty_seven);
    EXPECT_EQ(inbox_subject_text(twenty_seven, false), twenty_seven.left(25) + "...");
    // The 28 characters of this name are over both limits. A read sender keeps 18 of them and an
    // unread one 14, and the dots come on top; exactly 17 unread characters stay whole.
    EXPECT_EQ(inbox_sender_text("Maximilian Oberhausen-Ritter", true), "Maximilian Oberhau...");
    EXPECT_EQ(inbox_sender_text("Maximilian Oberhausen-Ritter", false), "Maximilian Obe...");
    EXPECT_EQ(inbox_sender_text("Seventeen chars!!", false), "Seventeen chars!!");

    auto folder = folder_of(2, 0);
    // Unread, so the subject takes the shorter cut and the dots stand inside the bold text.
    folder.rows[1].flags = 0;
    folder.rows[1].subject = forty;
    MailViews views(folder, screen, MessageQueue());
    ASSERT_EQ(views.draw_inbox(true), 0);
    EXPECT_TRUE(QString::fromUtf8(screen.page).contains("<B>" + forty.left(25) + "...</B></font></TD>"));
}

TEST_F(MailViewsTest, SizeTexts)
{
    struct Case {
        uint32_t size;
        int attachments;
        uint64_t attachment_bytes;
        char const* text;
    };
    // The cases sit on both sides of each step: 1024 bytes are 1K and one more makes 2K, and 1023K
    // is the last amount before megabytes. In the final case 1000 + 1572864 bytes make 1537K, and
    // (1537 + 512) / 1024 gives 2Mb.
    Case const cases[] = {
        { 1500, 2, 3000, "2/5K" },
        { 2000000, 0, 0, "2Mb" },
        { 0, 0, 0, "0K" },
        { 1024, 0, 0, "1K" },
        { 1025, 0, 0, "2K" },
        { 1023 * 1024, 0, 0, "1023K" },
        { 1024 * 1024, 0, 0, "1Mb" },
        { 1000, 1, 1536 * 1024, "1/2Mb" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(inbox_size_text(c.size, c.attachments, c.attachment_bytes), c.text) << c.text;
    // Day and month have no leading zero, the year does, and a line break ends the text.
    EXPECT_EQ(inbox_date_text(QDateTime(QDate(2005, 3, 7), QTime(8, 0))), "7/3/05\n");
}

TEST_F(MailViewsTest, EmptySubjectIsADash)
{
    auto folder = folder_of(3, 1);
    for (auto& row : folder.rows)
        row.subject.clear();
    MailViews views(folder, screen, MessageQueue());
    ASSERT_EQ(views.draw_inbox(true), 0);
    QString const page = QString::fromUtf8(screen.page);
    // The dash has a font tag of its own inside the cell's, in the opposite colour. The pair of
    // tags is what tells the selected row from the others.
    QString const selected = "color=\"white\"><font size=\"2\" face=\"Tahoma\" color=\"black\">-</font>";
    QString const other = "color=\"black\"><font size=\"2\" face=\"Tahoma\" color=\"white\">-</font>";
    EXPECT_EQ(page.count(selected), 1);
    EXPECT_EQ(page.count(other), 2);
}

TEST_F(MailViewsTest, MailTextIsShownAsText)
{
    auto folder = folder_of(2, 0);
    // These texts would act as a link, an entity or a placeholder if they were pasted in as they
    // are.
    folder.rows[0].sender = "<a href=\"exit\">x</a>";
    folder.rows[0].subject = "100% &amp; <b>";
    // A later arg() call on the finished row would replace the "%1" in this name, so the text also
    // checks that message_rows adds senders by joining strings.
    folder.rows[1].sender = "50%1 %s";
    MailViews views(folder, screen, MessageQueue());
    ASSERT_EQ(views.draw_inbox(true), 0);
    EXPECT_EQ(link_targets(screen.page), (QStringList { "beforeread.html", "advance" }));

    // Finding no extra link is not enough: the page is also rendered, and the plain text has to
    // give the mail's characters back exactly.
    QTextDocument document;
    document.setHtml(QString::fromUtf8(screen.page));
    QString const shown = document.toPlainText();
    EXPECT_TRUE(shown.contains("<a href=\"exit\">x</a>")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("100% &amp; <b>"));
    EXPECT_TRUE(shown.contains("50%1 %s"));
}

TEST_F(MailViewsTest, MessagePageKeepsLineBreaksAndEscapesTheBody)
{
    auto folder = folder_of(1, 0);
    folder.rows[0].sender = "Ann <ann@example.org>";
    folder.rows[0].subject = "Tea & <cake>";
    folder.body = "First line\nSecond <A HREF=\"exit\">line</A>";
    // 44100 bytes give (44100 + 1023) / 1024 = 44K, and a single byte still counts as 1K. Only the
    // voice file has a length to show.
    folder.attachments = { { "Voice.wav", true, 44100, 2 }, { "<notes>.pdf", false, 1, std::nullopt } };
    MailViews views(folder, screen, MessageQueue());
    views.show_message();
    QString const page = QString::fromUtf8(screen.page);
    EXPECT_TRUE(page.startsWith("<html>\n<body>\n<font color=\"#0000ff\">Sender : Ann &lt;ann@example.org&gt;"
                                "<br>\nReceived: 21/12/2026 09:30<br>\nSubject: Tea &amp; &lt;cake&gt;</font><br><hr><br>\n"))
        << page.toStdString();
    // The body's own line break turns into a tag, while the tag written in the body turns into
    // text.
    EXPECT_TRUE(page.contains("First line<br>\nSecond &lt;A HREF=&quot;exit&quot;&gt;line&lt;/A&gt;"));
    EXPECT_EQ(link_targets(screen.page), (QStringList { "playreceived", "readnonaudio" }));
    // Each attachment's icon is followed by its name and size, a voice message's by its length too.
    EXPECT_TRUE(page.contains("ALT=\"voice file\"></A> Voice.wav (2 s, 44K) ")) << page.toStdString();
    EXPECT_TRUE(page.endsWith("ALT=\"attachment file\"></A> &lt;notes&gt;.pdf (1K) \n</body>\n</html>\n"))
        << page.toStdString();
    EXPECT_TRUE(views.message_showing());
    EXPECT_FALSE(views.inbox_showing());
    EXPECT_FALSE(screen.band);
    EXPECT_EQ(screen.menus, "message");

    // A second show while the page is showing does nothing.
    screen.page.clear();
    views.show_message();
    EXPECT_TRUE(screen.page.isEmpty());
}

TEST_F(MailViewsTest, HugeBodiesAreShownInPartWithANote)
{
    struct Case {
        char const* name;
        qsizetype size;
        bool noted;
    };
    Case const cases[] = {
        { "exactly the limit", SHOWN_BODY_LIMIT, false },
        { "one character over", SHOWN_BODY_LIMIT + 1, true },
        { "50 MB", 50 * 1000 * 1000, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // body_length is left at 0 here, so the number of hidden characters comes from the size of
        // the body itself.
        QString const page = QString::fromUtf8(message_html({ true, "Ann", "1/2/03", "10:00", "Big", QString(c.size, 'a'), {} }));
        // The 1000 is room for the header and the note. The letter "a" needs no escaping, so the
        // body does not grow.
        EXPECT_LT(page.size(), SHOWN_BODY_LIMIT + 1000);
        EXPECT_TRUE(page.contains(QString(SHOWN_BODY_LIMIT, 'a')));
        // At exactly the limit this looks for "0 more characters", which must be missing. Both
        // sides format the number with %L1, so digit grouping follows the same locale.
        EXPECT_EQ(page.contains(QString("goes on for %L1 more characters").arg(c.size - SHOWN_BODY_LIMIT)), c.noted);
        EXPECT_TRUE(page.endsWith("</body>\n</html>\n"));
    }
}

TEST_F(MailViewsTest, ABodyReadLaterFillsItsOwnPageOnly)
{
    auto folder = folder_of(2, 0);
    // Only the body waits; the attachments come at once, so the body is the last part the page
    // needs.
    folder.held = true;
    MailViews views(folder, screen, MessageQueue());
    views.show_message();
    // The page is there at once, saying the body is coming.
    EXPECT_TRUE(views.message_showing());
    EXPECT_EQ(screen.menus, "message");
    EXPECT_TRUE(screen.page.contains("Sender : Sender 0"));
    EXPECT_TRUE(screen.page.contains("Opening the message..."));
    // The start of a long body, and its whole length.
    folder.waiting(QString(SHOWN_BODY_LIMIT, 'a'), SHOWN_BODY_LIMIT + 5);
    QString const page = QString::fromUtf8(screen.page);
    EXPECT_FALSE(page.contains("Opening the message..."));
    EXPECT_TRUE(page.contains(QString(SHOWN_BODY_LIMIT, 'a')));
    EXPECT_TRUE(page.contains("goes on for 5 more characters")) << page.right(200).toStdString();

    // Once the Inbox has replaced the page, a body that comes late is not drawn.
    views.show_message();
    // The call above changes nothing, as the first page is still showing. Only after leave() does
    // the next call start a second page and ask for its body.
    views.leave();
    views.show_message();
    auto first = std::move(folder.waiting);
    folder.waiting = {};
    views.draw_inbox(true);
    QByteArray const inbox = screen.page;
    // The page number still matches, since no further message page was opened. What stops the
    // drawing is the message mode, which draw_inbox turned off.
    first("Late.", 5);
    EXPECT_EQ(screen.page, inbox);
}

TEST_F(MailViewsTest, APageWaitsForBothItsBodyAndItsAttachments)
{
    // The two parts may come in either order, and the outcome must be the same.
    for (bool body_first : { true, false }) {
        SCOPED_TRACE(body_first ? "body first" : "attachments first");
        auto folder = folder_of(2, 0);
        folder.held = true;
        folder.attachments_held = true;
        MailViews views(folder, screen, MessageQueue());
        views.show_message();
        EXPECT_TRUE(screen.page.contains("Opening the message..."));
        auto body = [&] { folder.waiting("The body.", 9); };
        auto attachments = [&] {
            folder.attachments_waiting({ { "plans.pdf", false, 2048, std::nullopt } });
        };
        body_first ? body() : attachments();
        // The first arrival only lowers the counter. Its content is kept but not drawn, so the
        // opening page still stands.
        EXPECT_TRUE(screen.page.contains("Opening the message..."));
        EXPECT_FALSE(screen.page.contains("plans.pdf"));
        body_first ? attachments() : body();
        EXPECT_FALSE(screen.page.contains("Opening the message..."));
        EXPECT_TRUE(screen.page.contains("The body."));
        EXPECT_TRUE(screen.page.contains("plans.pdf (2K)"));

        // Only the first page reads the list afresh; one replaced meanwhile is not drawn.
        views.leave();
        views.show_message();
        views.draw_inbox(true);
        QByteArray const inbox = screen.page;
        folder.waiting("Late.", 5);
        // Both parts have to arrive for the counter to reach 0; with one alone the page would stay
        // unchanged without the mode having been looked at.
        folder.attachments_waiting({});
        EXPECT_EQ(screen.page, inbox);
        // The views remember that attachments were read once. Each round of the loop makes new
        // views, so each begins with true.
        EXPECT_EQ(folder.read_first_asked, (std::vector<bool> { true, false }));
    }
}

TEST_F(MailViewsTest, MessagePageWithoutSenderShowsTheToList)
{
    EXPECT_TRUE(QString::fromUtf8(
        message_html({ false, "ann@example.org;", "1/2/03", "10:00", "", "",
            {} })).contains("To : ann@example.org;<br>\n"));
}

TEST_F(MailViewsTest, UnforcedDrawSkipsAnUnchangedPage)
{
    auto folder = folder_of(4, 2);
    MailViews views(folder, screen, MessageQueue());
    // Even without force the first call draws, because the Inbox is not showing yet.
    ASSERT_EQ(views.draw_inbox(false), 0);
    screen.page.clear();
    EXPECT_EQ(views.draw_inbox(false), 0);
    EXPECT_TRUE(screen.page.isEmpty());
    // A changed selection is reason enough to draw; no redraw was requested here.
    folder.selected = 3;
    EXPECT_EQ(views.draw_inbox(false), 0);
    EXPECT_FALSE(screen.page.isEmpty());
}

TEST_F(MailViewsTest, ARowCountedLaterIsDrawnAgainOnceWhileTheInboxShows)
{
    auto folder = folder_of(3, 0);
    folder.rows[1].attachments_unknown = true;
    {
        // The block ends the views while the folder lives on, so that the last check can see the
        // callback taken back.
        MailViews views(folder, screen, MessageQueue());
        ASSERT_TRUE(folder.rows_changed);
        ASSERT_EQ(views.draw_inbox(true), 0);
        // Drawn at once with the attachment envelope and the size alone.
        QString page = QString::fromUtf8(screen.page);
        // Unknown attachments already choose the envelope with an attachment, although the count
        // is still 0. The size text goes by the count, so it has no slash.
        EXPECT_EQ(page.count("WithAttachment.gif"), 1) << page.toStdString();
        EXPECT_FALSE(page.contains("/2K")) << page.toStdString();

        folder.rows[1].attachments_unknown = false;
        folder.rows[1].attachment_count = 2;
        screen.page.clear();
        folder.rows_changed();
        // The second report finds a redraw already posted and adds none. Nothing is drawn before
        // the posted events are sent.
        folder.rows_changed();
        EXPECT_TRUE(screen.page.isEmpty());
        QCoreApplication::sendPostedEvents();
        page = QString::fromUtf8(screen.page);
        EXPECT_EQ(page.count("2/2K"), 1) << page.toStdString();
        EXPECT_EQ(page.count("WithAttachment.gif"), 1);

        // Another page shows: nothing is drawn over it.
        views.leave();
        screen.page = "another page";
        // This still posts a redraw, but when it runs the Inbox mode is off and it leaves the
        // screen alone.
        folder.rows_changed();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(screen.page, "another page");
    }
    // The views gone, a late count calls nothing.
    EXPECT_FALSE(folder.rows_changed);
}

TEST_F(MailViewsTest, StoreFailureLeavesAnEmptyTable)
{
    auto folder = folder_of(4, 0);
    // Entries 0 and 1 are read before the failure. They are dropped too, which is why the page has
    // no links at all.
    folder.fail_at = 2;
    MailViews views(folder, screen, MessageQueue());
    EXPECT_EQ(views.draw_inbox(true), int(0x80004005));
    EXPECT_TRUE(link_targets(screen.page).isEmpty());
}

TEST_F(MailViewsTest, UnwritablePageFileDrawsNothing)
{
    QFile::remove(full_path("InboxView.Html"));
    // A folder in the place of the page file makes opening it for writing fail, whatever rights
    // the user running the test has.
    ASSERT_TRUE(QDir().mkpath(full_path("InboxView.Html")));
    auto folder = folder_of(2, 0);
    MailViews views(folder, screen, MessageQueue());
    EXPECT_EQ(views.draw_inbox(true), 1);
    // The file is opened before the screen is cleared or the mode changed, so a failure leaves
    // both untouched.
    EXPECT_TRUE(screen.page.isEmpty());
    EXPECT_FALSE(views.inbox_showing());
}

namespace {

// Counts the window messages posted to it.
struct Receiver : QObject {
    std::vector<int> numbers;
    bool event(QEvent* event) override
    {
        // Events that are not window messages take QObject's usual way, so the recorded numbers
        // are those of window messages only.
        if (!is_window_message(event))
            return QObject::event(event);
        numbers.push_back(int(event->type()));
        return true;
    }
};

} // namespace

TEST_F(MailViewsTest, ScrollingMovesTheSelectionAndSettles)
{
    auto folder = folder_of(30, 0);
    Receiver window;
    MailViews views(folder, screen, MessageQueue(&window));
    // A reference, so it shows the current count each time it is read.
    int const& interrupts = screen.interrupts;

    views.on_scroll(SCROLL_LINE_DOWN, 0);
    EXPECT_EQ(folder.selected, 1);
    views.on_scroll(SCROLL_PAGE_DOWN, 0);
    EXPECT_EQ(folder.selected, 9);
    // From 9 the step to the bottom is 30 - 9 - 1 = 20, which leads to 29 and is cut to 24, the
    // last entry of the window.
    views.on_scroll(SCROLL_BOTTOM, 0);
    EXPECT_EQ(folder.selected, 24);
    EXPECT_EQ(screen.scroll_maximum, 24);
    views.on_scroll(SCROLL_LINE_UP, 0);
    EXPECT_EQ(folder.selected, 23);
    views.on_scroll(SCROLL_TOP, 0);
    EXPECT_EQ(folder.selected, 0);
    // 0 - 8 is cut to 0. The event still interrupts the dialogue, which makes six interruptions
    // for six events.
    views.on_scroll(SCROLL_PAGE_UP, 0);
    EXPECT_EQ(folder.selected, 0);
    EXPECT_EQ(interrupts, 6);

    // The thumb: the position is remembered, and applied at the end of a drag only.
    views.on_scroll(SCROLL_THUMB_POSITION, 12);
    views.on_scroll(SCROLL_END, 0);
    EXPECT_EQ(folder.selected, 0);
    views.on_scroll(SCROLL_THUMB_TRACK, 12);
    views.on_scroll(SCROLL_THUMB_POSITION, 12);
    views.on_scroll(SCROLL_END, 0);
    EXPECT_EQ(folder.selected, 12);
    EXPECT_EQ(screen.scroll_position, 12);
    // Scrolling does not move the page itself; the next draw_inbox aligns its top with the
    // selection.
    EXPECT_EQ(folder.top, 0);

    EXPECT_TRUE(views.settle_timer_running());
    // The elapsed time is passed in by hand, so the test need not wait. One millisecond short of
    // the delay posts nothing and leaves the timer running.
    views.settle_tick(MailViews::SETTLE_DELAY_MS - 1);
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_TRUE(window.numbers.empty());
    // At exactly the delay the message is posted. sendPostedEvents then delivers it to the
    // receiver, as no event loop is running.
    views.settle_tick(MailViews::SETTLE_DELAY_MS);
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_EQ(window.numbers, (std::vector<int> { MSG_RESTART }));
    EXPECT_FALSE(views.settle_timer_running());
}

TEST_F(MailViewsTest, ScrollingAnEmptyListDoesNothing)
{
    FolderFixture folder;
    MailViews views(folder, screen, MessageQueue());
    int const& interrupts = screen.interrupts;
    views.on_scroll(SCROLL_LINE_DOWN, 0);
    // An empty list is turned away before the dialogue is interrupted and before apply_step starts
    // the timer or computes a range with no entries in it.
    EXPECT_EQ(interrupts, 0);
    EXPECT_FALSE(views.settle_timer_running());
}
