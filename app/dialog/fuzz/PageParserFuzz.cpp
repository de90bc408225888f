// Feeds arbitrary bytes to the page parser as one page, with every service inert.

#include "EngineState.h"
#include "NullServices.h"
#include "Notifier.h"
#include "PageParser.h"
#include "WindowMessages.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

struct Harness {
    Harness()
    {
        ambrel::set_notifier([](ambrel::Notice const&) { });
    }
    QObject window;
    ambrel::NullServices services;
    ambrel::EngineState state { services };
    ambrel::MessageQueue queue { &window };
    ambrel::PageParser parser { state, services.services(), queue };
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static int argc = 1;
    static char name[] = "dialog_parser_fuzz";
    static char* argv[] = { name, nullptr };
    static QCoreApplication application(argc, argv);
    static Harness harness;

    QByteArray bytes(reinterpret_cast<char const*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ambrel::PageResult result = harness.parser.parse(buffer);
    (void)result;
    // Drop what the page posted so the queue does not grow across inputs.
    ambrel::MessageQueue(&harness.window).remove_range();
    return 0;
}
