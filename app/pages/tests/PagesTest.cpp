/*
 * Checks the shipped pages, their pictures and the word list as data, without running the engine.
 * PageFacts gives each page's links, directives and spoken text, and destinations() and
 * next_pages() turn these into a graph that the reachability test walks. The vocabulary tests
 * compare the words offered by pages with vocabulary.txt, and that file with the decoder's models.
 * The source and library folders come from environment variables, so the vocabulary test fails
 * when the source folder is not set.
 */
#include "ShippedPages.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <map>

using namespace ambrel::testing;

namespace {

// The recogniser takes at most this many words per listening.
constexpr int WORD_LIMIT = 30;

// Built on the first call and shared afterwards. The arguments are static because QGuiApplication
// keeps references to them.
QGuiApplication& app()
{
    static int argc = 1;
    static char name[] = "pages_tests";
    static char* argv[] = { name, nullptr };
    static QGuiApplication application(argc, argv);
    return application;
}

class Pages : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // Without this, a wrong folder would give loops over no pages, and many tests would pass
        // without checking anything.
        ASSERT_FALSE(shipped_pages().empty()) << "no pages in " << pages_folder().toStdString();
    }
};

bool page_exists(QString const& name)
{
    return QFile::exists(pages_folder() + '/' + name);
}

// Accepts both .htm and .html in either case. The text must come after at least one character:
// \"header.html\" has it at 7, while a value that begins with \"htm\" counts as a command.
bool names_page(QString const& value)
{
    return value.toLower().indexOf("htm") > 0;
}

// Link targets and the values of "!command" and "!defer": everything that leads somewhere.
QStringList destinations(PageFacts const& page)
{
    QStringList list;
    for (auto const& link : page.commands)
        list << link.target;
    list << page.values("!command") << page.values("!defer");
    return list;
}

// The pages a page may lead to: its own links and directives, the engine's answers to the
// built-in commands it uses, and what the user or the mailbox may do while it is current.
QStringList next_pages(PageFacts const& page)
{
    // Gathers every page that could follow, including ones the page source does not mention. A
    // page name is taken as it is; a command is replaced by the pages the engine opens in answer
    // to it.
    QStringList list;
    for (auto const& value : destinations(page))
        list << (names_page(value) ? QStringList { value } : pages_opened_by(value));
    // After a deletion the engine chooses where to go on, so all three outcomes count as
    // reachable.
    if (page.has("!ReadAfterDelete"))
        list << "readadvance.html"
             << "readback.html"
             << "header.html";
    if (page.name.startsWith("autonav."))
        list << "header.html"
             << "navinbox.html"; // a time-out moves on
    list << help_page_for(page.name) << "genhelp.html";
    // Listening can be switched off only where there is something to listen for.
    if (!page.commands.empty())
        list << "listenoff.html";
    if (page.name == "listenoff.html")
        list << "listenon.html"; // the Listen button
    if (page.has("!upd_inbox"))
        list << "readnewmailconf.html"
             << "beforeread.html"; // new mail; tapping the selected row
    // The attachment links are written into the message page when it is drawn, so they are not
    // among this page's own links and have to be added here.
    if (page.has("!showmsg"))
        list << pages_opened_by("readnonaudio") << pages_opened_by("playreceived"); // attachment taps
    return list;
}

// Returns the words in file order without blank lines and # comments; trimming also removes a
// carriage return. A file that cannot be opened gives an empty list, which a caller has to check
// for.
QStringList vocabulary()
{
    QFile file(qEnvironmentVariable("AMBREL_SOURCE_DIR") + "/app/pages/vocabulary.txt");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList words;
    for (auto const& line : QString::fromUtf8(file.readAll()).split('\n')) {
        QString const word = line.trimmed();
        if (!word.isEmpty() && !word.startsWith('#'))
            words << word;
    }
    return words;
}

// Turns a phrase into the decoder's spelling, for example \"go back\" into \"GO_BACK\".
QString model_name(QString const& word)
{
    return word.toUpper().replace(' ', '_');
}

} // namespace

// The limit applies to all words listened for, while duplicates are looked for among the page's
// own words. Each word is looked up before it is inserted, so the second occurrence is the one
// reported.
TEST_F(Pages, EveryPageParsesQuietlyWithinTheWordLimit)
{
    for (auto const& page : shipped_pages()) {
        SCOPED_TRACE(page.name.toStdString());
        EXPECT_TRUE(page.notices.isEmpty()) << page.notices.join("; ").toStdString();
        EXPECT_LE(page.listened_words().size(), WORD_LIMIT);
        QSet<QString> seen;
        for (auto const& word : page.words()) {
            EXPECT_FALSE(seen.contains(word)) << "offered twice: " << word.toStdString();
            seen.insert(word);
        }
    }
}

// These names come from the engine and need not be linked from a page, so the check of link
// targets would not notice a missing one.
TEST_F(Pages, EveryPageTheEngineOpensExists)
{
    for (auto const& name : engine_named_pages())
        EXPECT_TRUE(page_exists(name)) << name.toStdString();
}

TEST_F(Pages, EveryTargetIsAPageOrABuiltInCommand)
{
    for (auto const& page : shipped_pages()) {
        SCOPED_TRACE(page.name.toStdString());
        for (auto const& value : destinations(page)) {
            if (names_page(value))
                EXPECT_TRUE(page_exists(value)) << "missing page " << value.toStdString();
            else
                EXPECT_TRUE(is_builtin_command(value)) << "no such command " << value.toStdString();
        }
    }
}

// A breadth-first walk. A name is marked as reached when it is queued, not when it is taken out,
// so it enters the queue once and pages that link to each other cannot keep the loop going.
TEST_F(Pages, EveryPageIsReachableFromStart)
{
    QSet<QString> reached { "start.html" };
    QStringList queue { "start.html" };
    while (!queue.isEmpty()) {
        // A name without a page is passed over here; missing targets are reported by the tests on
        // page existence.
        PageFacts const* page = find_page(queue.takeFirst());
        if (!page)
            continue;
        for (auto const& next : next_pages(*page)) {
            if (!reached.contains(next)) {
                reached.insert(next);
                queue << next;
            }
        }
    }
    for (auto const& page : shipped_pages())
        EXPECT_TRUE(reached.contains(page.name)) << page.name.toStdString() << " is never opened";
}

TEST_F(Pages, EveryPageHasAHelpPageThatLeadsBack)
{
    for (auto const& page : shipped_pages()) {
        SCOPED_TRACE(page.name.toStdString());
        QString const help = help_page_for(page.name);
        ASSERT_TRUE(page_exists(help)) << "missing " << help.toStdString();
        // A help page is recognised by being its own help page. Other pages need only have one
        // that exists, and the rest of the loop is for help pages.
        if (help != page.name)
            continue;
        // A help page remembers the page it explains and offers a word that returns there.
        EXPECT_TRUE(page.has("!pushnode"));
        // Matched by prefix, because a command may carry more text after its name.
        bool leads_back = false;
        for (auto const& link : page.commands)
            leads_back = leads_back || link.target.startsWith("popnode") || link.target.startsWith("cancel");
        EXPECT_TRUE(leads_back);
        EXPECT_FALSE(page.spoken.trimmed().isEmpty());
    }
}

TEST_F(Pages, NoPageNameContainsAnother)
{
    // The node stack finds a page it already holds by substring, so "header.html" inside
    // "prefheader.html" would unwind to the wrong page.
    for (auto const& outer : shipped_pages()) {
        for (auto const& inner : shipped_pages()) {
            // Compares addresses and not names, so two entries with the same name are still
            // reported. This relies on shipped_pages() giving both loops the same objects.
            if (&outer != &inner) {
                EXPECT_FALSE(outer.name.contains(inner.name))
                    << outer.name.toStdString() << " contains " << inner.name.toStdString();
            }
        }
    }
}

TEST_F(Pages, SetoptValuesAreInRange)
{
    // Allowed values of each option: listening, header amount, navigation, playback,
    // auto-navigation allowed, reply to all.
    std::map<int, std::pair<int, int>> const ranges = {
        { 0, { 0, 1 } },
        { 1, { 1, 4 } },
        { 2, { 1, 2 } },
        { 3, { 1, 2 } },
        { 4, { 0, 1 } },
        { 5, { 0, 1 } },
    };
    // Two unsigned numbers, option then value, with spaces allowed: \" 3 , 2 \" sets option 3 to
    // 2, which lies within 1 to 2. A minus sign or a third number does not match.
    static QRegularExpression const form("^\\s*(\\d+)\\s*,\\s*(\\d+)\\s*$");
    int seen = 0;
    for (auto const& page : shipped_pages()) {
        for (auto const& value : page.values("!setopt")) {
            SCOPED_TRACE((page.name + ": " + value).toStdString());
            auto const match = form.match(value);
            ASSERT_TRUE(match.hasMatch());
            auto const range = ranges.find(match.captured(1).toInt());
            ASSERT_NE(range, ranges.end());
            int const option_value = match.captured(2).toInt();
            EXPECT_GE(option_value, range->second.first);
            EXPECT_LE(option_value, range->second.second);
            ++seen;
        }
    }
    // Fails if no page has the directive, as the loop above would then have checked nothing.
    EXPECT_GT(seen, 0);
}

TEST_F(Pages, EveryListeningPageSaysWhatCanBeSaid)
{
    // Pages without commands are skipped, since they offer nothing to say. For the others one
    // offered word inside the prompt is enough, and it is found as a substring in the same letter
    // case.
    for (auto const& page : shipped_pages()) {
        if (page.commands.empty())
            continue;
        SCOPED_TRACE(page.name.toStdString());
        EXPECT_FALSE(page.spoken.trimmed().isEmpty());
        // The prompt is repeated after a word that was not understood, so it names the words.
        EXPECT_FALSE(page.prompt.isEmpty());
        EXPECT_LT(page.prompt.size(), 80);
        EXPECT_TRUE(page.prompt.startsWith("Say ")) << page.prompt.toStdString();
        EXPECT_TRUE(page.prompt.endsWith('.')) << "cut short? " << page.prompt.toStdString();
        bool names_a_word = false;
        for (auto const& word : page.words())
            names_a_word = names_a_word || page.prompt.contains(word);
        EXPECT_TRUE(names_a_word) << page.prompt.toStdString();
    }
}

TEST_F(Pages, NoPageIsADeadEnd)
{
    for (auto const& page : shipped_pages()) {
        SCOPED_TRACE(page.name.toStdString());
        // A page can go on by a spoken command, by a directive that leads to another page, or by
        // what follows a deletion.
        bool const moves_on = !page.commands.empty() || page.has("!defer") || page.has("!command")
            || page.has("!ReadAfterDelete");
        // With listening off only the Listen button can go on, and the page says so.
        if (page.name == "listenoff.html")
            EXPECT_TRUE(page.spoken.contains("Listen button"));
        else
            EXPECT_TRUE(moves_on);
    }
}

TEST_F(Pages, ScreenShowsNoEngineTags)
{
    static QRegularExpression const image("src=\"([^\"]+)\"", QRegularExpression::CaseInsensitiveOption);
    for (auto const& page : shipped_pages()) {
        SCOPED_TRACE(page.name.toStdString());
        QFile file(pages_folder() + '/' + page.name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray const source = file.readAll();
        QTextDocument document;
        document.setHtml(QString::fromLatin1(source));
        QString const shown = document.toPlainText();
        // An exclamation mark in the rendered text means that a directive shows on the screen, so
        // the pages' visible text cannot use that character at all.
        EXPECT_FALSE(shown.contains('!')) << shown.toStdString();
        EXPECT_FALSE(shown.contains('<')) << shown.toStdString();
        EXPECT_FALSE(shown.trimmed().isEmpty());
        for (auto it = image.globalMatch(QString::fromLatin1(source)); it.hasNext();)
            EXPECT_TRUE(page_exists(it.next().captured(1)));
    }
}

// Compares in both directions, so the list and the offered words must be the same set. Words
// listened for everywhere are added first, because no page has to offer them.
TEST(Vocabulary, EveryOfferedWordIsInTheVocabularyAndEveryWordIsOffered)
{
    QStringList const words = vocabulary();
    ASSERT_FALSE(words.isEmpty());
    QSet<QString> offered;
    for (auto const& word : always_listened())
        offered.insert(word);
    for (auto const& page : shipped_pages())
        for (auto const& word : page.words())
            offered.insert(word);
    for (auto const& word : offered)
        EXPECT_TRUE(words.contains(word)) << "not in the vocabulary: " << word.toStdString();
    for (auto const& word : words)
        EXPECT_TRUE(offered.contains(word)) << "no page offers: " << word.toStdString();
}

TEST(Vocabulary, DecoderHasAModelForEveryWord)
{
    // The model file and the lister are optional: if either is absent the test is skipped, not
    // failed.
    QString const decoder = qEnvironmentVariable("AMBREL_SOURCE_DIR") + "/harkwell/data/Decoder.hmb";
    if (!QFile::exists(decoder))
        GTEST_SKIP() << "no harkwell/data/Decoder.hmb yet";
    QString const lister = qEnvironmentVariable("AMBREL_LIB_DIR") + "/../bin/harkwell-recognise";
    if (!QFile::exists(lister))
        GTEST_SKIP() << "harkwell-recognise is not built";
    QProcess process;
    process.start(lister, { "--list-models", "--model", decoder });
    // False if the program did not start or took longer than a minute. The exit code is checked
    // next, before its output is used.
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QSet<QString> models;
    for (auto const& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
        // Takes the first column. Skipping empty sections keeps leading spaces from giving an
        // empty name, so \"  GO_BACK 3\" yields \"GO_BACK\".
        QString const name = line.section(QRegularExpression("\\s+"), 0, 0, QString::SectionSkipEmpty);
        if (!name.isEmpty())
            models.insert(name.toUpper());
    }
    for (auto const& word : vocabulary())
        EXPECT_TRUE(models.contains(model_name(word))) << "no model for " << word.toStdString();
}

// The envelopes are 16 pixels square and the attachment icons 32, the size the message page gives
// in its IMG tags, so those are shown unscaled. A picture that is missing or cannot be decoded
// loads as a null image and ends the test.
TEST(PageImages, PicturesHaveTheirSizes)
{
    struct Picture {
        char const* name;
        int size;
    };
    Picture const pictures[] = {
        { "EnvOpen.gif", 16 },
        { "EnvOpenWithAttachment.gif", 16 },
        { "EnvClosed.gif", 16 },
        { "EnvClosedWithAttachment.gif", 16 },
        { "VoiceAttachment.gif", 32 },
        { "NonaudioAttachment.gif", 32 },
    };
    for (auto const& picture : pictures) {
        SCOPED_TRACE(picture.name);
        QImage const image(pages_folder() + '/' + picture.name);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), picture.size);
        EXPECT_EQ(image.height(), picture.size);
    }
}
