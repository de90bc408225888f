// Parsing speed of a typical dialog page of about 3 KB: links, directives, entities and text.

#include "EngineState.h"
#include "Notifier.h"
#include "NullServices.h"
#include "PageParser.h"
#include "WindowMessages.h"

#include <QBuffer>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Builds the page from a head with directives, twelve links that each hold an image and an entity,
// and plain paragraphs as filler.
QByteArray typical_page()
{
    QByteArray page = "<html><head><title>Inbox</title></head>\r\n<body bgcolor=\"#ffffff\">\r\n"
                      "<!pushnode><!setopt=\"0,1\"><!prompt=\"Say read, next or help.\"><!listentime=\"10\">\r\n"
                      "<p>You are in the Inbox.&nbsp;<!say_status></p>\r\n";
    char const* const words[] = { "read", "next", "previous", "first", "last", "delete", "reply", "reply all",
        "status", "options", "repeat", "skip" };
    for (char const* word : words) {
        page += "<p><a href=\"";
        page += word;
        page += ".html\" alt=\"";
        page += word;
        page += "\"><img src=\"bullet.gif\" width=\"8\" height=\"8\"> Say ";
        page += word;
        page += " &amp; wait for the beep.</a></p>\r\n";
    }
    page += "<!notalk>\r\n";
    // Each paragraph adds 75 bytes, so the loop stops between 3000 and 3074; with the 23 closing
    // bytes the page has at most 3097.
    while (page.size() < 3000)
        page += "<p>Messages are read aloud in the voice you chose in the preferences.</p>\r\n";
    page += "<!talk></body></html>\r\n";
    return page;
}

void parse_typical_page(benchmark::State& run)
{
    // The library may call this function several times to settle the number of iterations, but a
    // process may have only one QCoreApplication. It also keeps references to argc and argv, so
    // these must live as long as it does.
    static int argc = 1;
    static char name[] = "bench_dialog";
    static char* argv[] = { name, nullptr };
    static QCoreApplication application(argc, argv);
    // Notices are dropped, so handling them does not add to the time.
    ambrel::set_notifier([](ambrel::Notice const&) { });
    ambrel::NullServices services;
    ambrel::EngineState state(services);
    QObject window;
    ambrel::MessageQueue queue(&window);
    // One parser serves the whole run, so building it is not timed and its state carries over from
    // page to page.
    ambrel::PageParser parser(state, services.services(), queue);
    QByteArray page = typical_page();
    for (auto _ : run) {
        // Parsing reads the device to its end, so each pass needs a fresh buffer at position 0. It
        // works on the page's bytes without copying them.
        QBuffer buffer(&page);
        buffer.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(parser.parse(buffer));
    }
    // A rate counter is divided by the measured time, so the plain iteration count becomes pages
    // per second.
    run.counters["pages/s"] = benchmark::Counter(static_cast<double>(run.iterations()), benchmark::Counter::kIsRate);
    run.SetBytesProcessed(static_cast<int64_t>(run.iterations()) * page.size());
}

} // namespace

BENCHMARK(parse_typical_page);
BENCHMARK_MAIN();
