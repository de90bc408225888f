// ambrel-pagecheck: shows what the dialog engine reads from one page.

#include "PageReport.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

// Wrong arguments and an unreadable page have separate statuses, so a script can tell them apart.
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_UNREADABLE = 1;

char const* const USAGE = "Usage: ambrel-pagecheck [--json] PAGE.html\n"
                          "Parses one dialog page as the voice dialog engine does, with no mailbox and no\n"
                          "connection, and prints its spoken text, display flag, prompt, listen time,\n"
                          "commands, directives and message boxes.\n"
                          "  --json   print one JSON object\n"
                          "  --help   show this text\n"
                          "  --version  show the version\n"
                          "Exit status: 0 parsed, 1 page unreadable, 2 wrong arguments.\n";

// Writes by length and not through a format string, so a percent sign in the page's text comes out
// as it is.
void write_out(QByteArray const& bytes) { std::fwrite(bytes.constData(), 1, bytes.size(), stdout); }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    // Help and version are looked for anywhere in the arguments before these are counted, so
    // "--json --help" prints the usage and returns 0.
    if (arguments.contains("--help") || arguments.contains("-h")) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (arguments.contains("--version")) {
        std::puts("ambrel-pagecheck " TOOL_VERSION);
        return 0;
    }
    // Removing each "--json" leaves just the path to count. "--json --frob x.html" leaves two
    // arguments and ends with status 2.
    bool const json = arguments.removeAll("--json") > 0;
    if (arguments.size() != 1 || arguments[0].startsWith("--")) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    QString const path = arguments[0];
    QFile page(path);
    // This open is a readability test that yields the system's reason for a failure. of_page()
    // leaves the check to its caller and takes the path, so the file is closed again first.
    if (!page.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ambrel-pagecheck: cannot read %s: %s\n", qPrintable(path),
            qPrintable(page.errorString()));
        return EXIT_UNREADABLE;
    }
    page.close();
    ambrel::PageReport const report = ambrel::PageReport::of_page(path);
    write_out(json ? report.to_json() : report.to_text());
    return 0;
}
