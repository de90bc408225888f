/*
 * Tests the page checker from outside: a page is written into a test environment, the built
 * program runs on it as a separate process, and its standard output and exit status are compared
 * with what is expected. The JSON tests parse the output back before comparing, so they do not
 * depend on its layout. The plain text test looks for single lines and then goes through the exit
 * statuses.
 */
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <ostream>

// GoogleTest uses this overload to show a QString as quoted text when a comparison fails. It is
// declared ahead of the GoogleTest header.
inline void PrintTo(QString const& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#include <gtest/gtest.h>

using ambrel::testing::TestEnvironment;

namespace {

struct Outcome {
    int status;
    QByteArray out;
};

// Waits at most 30 seconds for the program. What it writes to standard error is not part of the
// outcome.
Outcome run(QStringList const& arguments)
{
    QProcess process;
    process.start(PAGECHECK_PROGRAM, arguments);
    process.waitForFinished(30000);
    return { process.exitCode(), process.readAllStandardOutput() };
}

// The file name is fixed, so a second call in the same environment overwrites the first page.
QString write_page(TestEnvironment const& environment, QByteArray const& bytes)
{
    QString const path = environment.path("page.html");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QByteArray const PAGE = "<html><!nodisplay><body>\n"
                        "<!pushnode><!prompt=\"Say read.\"><!listentime='7'>\n"
                        "You have mail. <!say_status><!say_connect>\n"
                        "<a href=\"beforeread.html\">Read</a>\n"
                        "<img alt=\"next\" href=\"advance\">\n"
                        "</body></html>\n";

TEST(Pagecheck, JsonHoldsEverythingTheParserRead)
{
    TestEnvironment environment;
    Outcome const result = run({ "--json", write_page(environment, PAGE) });
    ASSERT_EQ(result.status, 0);
    QJsonObject const object = QJsonDocument::fromJson(result.out).object();
    // The connection sentence is expected first, although the two status directives stand after
    // "You have mail." in the page.
    EXPECT_EQ(object["spoken"].toString(), "You are not connected to the internet.\nYou have mail. \nRead\n");
    // The fallback is true, so a missing "display" key fails the test instead of passing as false.
    EXPECT_FALSE(object["display"].toBool(true));
    EXPECT_EQ(object["prompt"].toString(), "Say read.");
    EXPECT_EQ(object["listen_time"].toInt(), 7);
    // The link's word is its text in lower case, "Read" giving "read"; the image's word is its alt
    // text.
    EXPECT_EQ(object["commands"].toArray(),
        (QJsonArray { QJsonArray { "read", "beforeread.html" }, QJsonArray { "next", "advance" } }));
    EXPECT_EQ(object["directives"].toArray(),
        (QJsonArray { QJsonArray { "!nodisplay", "" }, QJsonArray { "!pushnode", "" },
            QJsonArray { "!prompt", "Say read." }, QJsonArray { "!listentime", "7" },
            QJsonArray { "!say_status", "" }, QJsonArray { "!say_connect", "" } }));
    EXPECT_EQ(object["messages"].toArray(), QJsonArray {});
}

TEST(Pagecheck, ReportsMessageBoxes)
{
    TestEnvironment environment;
    QByteArray page;
    // Gives the words w0 to w50, which is 51 links: one more than the 50 commands expected below,
    // so the last one brings up the message box.
    for (int index = 0; index < 51; ++index)
        page += QString("<a href=\"p%1.html\">w%1</a>\n").arg(index).toLatin1();
    Outcome const result = run({ "--json", write_page(environment, page) });
    QJsonObject const object = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(object["commands"].toArray().size(), 50);
    EXPECT_EQ(object["messages"].toArray(), (QJsonArray { QJsonArray { "Too many commands", "HTMLParse" } }));
}

TEST(Pagecheck, PlainOutputAndExitStatuses)
{
    TestEnvironment environment;
    Outcome const text = run({ write_page(environment, PAGE) });
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(text.out.contains("  read -> beforeread.html\n"));
    EXPECT_TRUE(text.out.contains("  !prompt = \"Say read.\"\n"));
    EXPECT_TRUE(text.out.contains("Display: no\n"));
    EXPECT_EQ(run({ "--help" }).status, 0);
    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run({ "--json", "--frob", "x.html" }).status, 2);
    // Nothing has written this name into the environment, so opening it fails.
    EXPECT_EQ(run({ "--json", environment.path("missing.html") }).status, 1);
}

} // namespace
