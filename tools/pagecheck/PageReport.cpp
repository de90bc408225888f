/*
 * Runs one page through the page parser with a fresh engine state and gathers what it leaves
 * behind into a plain report, which can then be written as JSON or as text. The results come from
 * several places: the parser's return value, the engine state it was given, its command table, a
 * recorder that is called while parsing runs, and a notifier that holds the message boxes. The two
 * writers work from the finished report and need no parser.
 */
#include "PageReport.h"

#include "EngineState.h"
#include "Notifier.h"
#include "NullServices.h"
#include "PageParser.h"
#include "WindowMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

namespace ambrel {

namespace {

// Appends to a list it does not own, so that list must outlive the recorder. Directives stay in
// the order of the calls, and a repeated tag gives a repeated entry.
class DirectiveRecorder : public DirectiveObserver {
public:
    explicit DirectiveRecorder(std::vector<PageReport::Pair>& list)
        : m_list(list)
    {
    }
    void directive(QString const& tag, QString const& value) override { m_list.emplace_back(tag, value); }

private:
    std::vector<PageReport::Pair>& m_list;
};

// A pair becomes a two-element array, not an object member, so order and repeated words or tags
// survive.
QJsonArray pairs_to_json(std::vector<PageReport::Pair> const& pairs)
{
    QJsonArray array;
    for (auto const& [first, second] : pairs)
        array.append(QJsonArray { first, second });
    return array;
}

} // namespace

PageReport PageReport::of_page(QString const& path)
{
    PageReport report;
    // This object is passed to nothing below, yet its notices are read after the parse, so it must
    // exist before parsing starts.
    RecordingNotifier notices;
    NullServices services;
    EngineState state(services);
    // Whatever the page posts stays in this window's queue and is dropped with it.
    QObject window;
    MessageQueue queue(&window);
    PageParser parser(state, services.services(), queue);
    DirectiveRecorder recorder(report.directives);
    // Must come before parse(), or the directive list would stay empty.
    parser.set_observer(&recorder);
    PageResult const result = parser.parse(path);
    queue.remove_range();

    report.spoken = result.spoken;
    report.display = result.display;
    // The prompt and listen time are taken from the engine state, not from the parser's result.
    report.prompt = state.page_prompt;
    report.listen_time = state.listen_time;
    for (int index = 0; index < parser.commands().count(); ++index)
        report.commands.emplace_back(parser.commands().word(index), parser.commands().target(index));
    for (auto const& notice : notices.notices())
        report.messages.emplace_back(notice.text, notice.caption);
    return report;
}

QByteArray PageReport::to_json() const
{
    QJsonObject object;
    object["spoken"] = spoken;
    object["display"] = display;
    object["prompt"] = prompt;
    object["listen_time"] = listen_time;
    object["commands"] = pairs_to_json(commands);
    object["directives"] = pairs_to_json(directives);
    object["messages"] = pairs_to_json(messages);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray PageReport::to_text() const
{
    QString text;
    text += QString("Display: %1\n").arg(display ? "yes" : "no");
    text += QString("Prompt: %1\n").arg(prompt);
    text += QString("Listen time: %1\n").arg(listen_time);
    text += "Spoken:\n";
    for (QString const& line : spoken.split('\n', Qt::SkipEmptyParts))
        text += "  " + line + "\n";
    text += QString("Commands (%1):\n").arg(commands.size());
    for (auto const& [word, target] : commands)
        text += "  " + word + " -> " + target + "\n";
    text += "Directives:\n";
    // A directive with an empty value prints its tag alone; "!prompt" with a value prints as
    // !prompt = "Say read.".
    for (auto const& [tag, value] : directives)
        text += "  " + tag + (value.isEmpty() ? QString() : " = \"" + value + "\"") + "\n";
    text += "Messages:\n";
    for (auto const& [message, caption] : messages)
        text += "  " + message + (caption.isEmpty() ? QString() : " (" + caption + ")") + "\n";
    return text.toUtf8();
}

} // namespace ambrel
