#include "ShippedPages.h"

#include "EngineState.h"
#include "Notifier.h"
#include "NullServices.h"
#include "PageParser.h"
#include "WindowMessages.h"

#include <QDir>
#include <QObject>
#include <QRegularExpression>

namespace ambrel::testing {

namespace {

// Appends in the order of the calls and keeps repeated tags, which PageFacts::values() relies on
// to return each occurrence.
class DirectiveRecorder : public DirectiveObserver {
public:
    std::vector<std::pair<QString, QString>> seen;
    void directive(QString const& tag, QString const& value) override { seen.emplace_back(tag, value); }
};

// Requests the directives post go nowhere; the checks only read what the parse produced.
class Sink : public QObject {
protected:
    // Returning true marks a window message as handled and drops it; other events still get
    // QObject's normal treatment.
    bool event(QEvent* event) override { return is_window_message(event) || QObject::event(event); }
};

// Everything the parser works on is local to the call, so no page sees engine state left by an
// earlier one. The parser is declared after the state, sink and queue it is built from and is
// therefore destroyed before them.
PageFacts parse_page(QString const& folder, QString const& name)
{
    NullServices services;
    EngineState state { services };
    Sink sink;
    MessageQueue queue { &sink };
    PageParser parser { state, services.services(), queue };
    DirectiveRecorder recorder;
    parser.set_observer(&recorder);
    // Has to exist before parse() runs: it takes over the process-wide notifier, so boxes raised
    // by the page are collected here. The previous notifier returns when the function ends.
    RecordingNotifier notices;

    PageFacts facts;
    facts.name = name;
    PageResult const result = parser.parse(folder + '/' + name);
    facts.spoken = result.spoken;
    facts.display = result.display;
    // The prompt and the listening time are not part of PageResult; they are read from the engine
    // state, so only after parse().
    facts.prompt = state.page_prompt;
    facts.listen_time = state.listen_time;
    for (int index = 0; index < parser.commands().count(); ++index)
        facts.commands.push_back({ parser.commands().word(index), parser.commands().target(index) });
    facts.directives = recorder.seen;
    for (auto const& notice : notices.notices())
        facts.notices << notice.text + " / " + notice.caption;
    return facts;
}

// Accepts `base` alone or followed by a decimal number. With base "advance", "advance 3" and
// "advance3" leave "3" and match, while "advanced" leaves "d" and does not. Bare "advance" matches
// only when no count is required.
bool has_count_suffix(QString const& word, QString const& base, bool count_required)
{
    if (!word.startsWith(base))
        return false;
    QString const rest = word.mid(base.size()).trimmed();
    if (rest.isEmpty())
        return !count_required;
    static QRegularExpression const digits("^[0-9]+$");
    return digits.match(rest).hasMatch();
}

// Drops one leading marker at most: "*ReadMsg" becomes "readmsg", but "**x" becomes "*x".
QString normalised(QString const& word)
{
    QString lower = word.toLower();
    if (lower.startsWith('*') || lower.startsWith('#'))
        lower.remove(0, 1);
    return lower;
}

} // namespace

// Tag names are compared without regard to case, and a tag with an empty value still counts as
// present.
bool PageFacts::has(QString const& tag) const
{
    for (auto const& [tag_name, value] : directives)
        if (tag_name.compare(tag, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// One entry per occurrence in page order, with empty values included, so the size of the list is
// the number of times the tag was used.
QStringList PageFacts::values(QString const& tag) const
{
    QStringList list;
    for (auto const& [tag_name, value] : directives)
        if (tag_name.compare(tag, Qt::CaseInsensitive) == 0)
            list << value;
    return list;
}

QStringList PageFacts::words() const
{
    QStringList list;
    for (auto const& link : commands)
        list << link.word;
    return list;
}

// The comparison is case-sensitive: a page that links "help" gains the other two words only, while
// one that links "Help" gains all three.
QStringList PageFacts::listened_words() const
{
    QStringList list = words();
    for (auto const& word : always_listened())
        if (!list.contains(word))
            list << word;
    return list;
}

// Reads the environment variable alone, without the fallbacks install_dir() has; when it is unset
// the result is "/pages".
QString pages_folder()
{
    return qEnvironmentVariable("AMBREL_INSTALL_DIR") + "/pages";
}

std::vector<PageFacts> const& shipped_pages()
{
    // Initialised once, on the first call, so the environment variable must be set before then;
    // later changes have no effect. A folder that is missing or holds no pages gives an empty
    // list.
    static std::vector<PageFacts> const pages = [] {
        std::vector<PageFacts> list;
        QString const folder = pages_folder();
        for (auto const& name : QDir(folder).entryList({ "*.html" }, QDir::Files, QDir::Name))
            list.push_back(parse_page(folder, name));
        return list;
    }();
    return pages;
}

// The name must match the file's exact case. The pointer stays valid for the rest of the process
// because the list is constant after it is built; null means there is no such page.
PageFacts const* find_page(QString const& name)
{
    for (auto const& page : shipped_pages())
        if (page.name == name)
            return &page;
    return nullptr;
}

// Tries three kinds of match in turn: the whole word, a prefix with anything after it, and a base
// with an optional count. "select" stands apart because it needs its number: "select 2" is built
// in, bare "select" is not.
bool is_builtin_command(QString const& word)
{
    QString const lower = normalised(word);
    static QStringList const whole
        = { "autoadv", "autonav", "listening on", "listening off", "addtoreply", "replysend", "replysave",
              "replycancel", "refresh", "help", "general help", "exit", "voicesetup", "forgetvoice" };
    static QStringList const prefixes
        = { "replymsg", "replyplay", "readmsg", "playreceived", "readnonaudio" };
    if (whole.contains(lower))
        return true;
    for (auto const& prefix : prefixes)
        if (lower.startsWith(prefix))
            return true;
    for (auto const& base : { "advance", "back", "popnode", "cancel" })
        if (has_count_suffix(lower, base, false))
            return true;
    return has_count_suffix(lower, "select", true);
}

QStringList pages_opened_by(QString const& word)
{
    QString const lower = normalised(word);
    struct Opens {
        char const* prefix;
        QStringList pages;
    };
    static Opens const table[] = {
        { "readmsg", { "duringread.html", "afterread.html", "MsgPlayQuery.html", "navinbox.html" } },
        { "advance", { "header.html", "readadvance.html", "noadvance.html" } },
        { "back", { "header.html", "readback.html", "noback.html" } },
        { "select", { "header.html" } },
        // A recording ends in the halted-reply message, which opens the page after recording.
        { "replymsg", { "duringrecord.html" } },
        { "addtoreply", { "duringrecord.html" } },
        { "replyplay", { "afterrecord.html" } },
        { "replysend", { "afterreplysend.html", "afterreplyheld.html", "afterreplyfailed.html" } },
        { "replysave", { "afterreplysave.html", "afterreplyfailed.html" } },
        { "replycancel", { "afterreplycancel.html" } },
        { "playreceived", { "MsgPlayQuery.html", "MsgPlayAttachmentFail.html" } },
        { "readnonaudio", { "msgplaynonaudio.html" } },
        { "autonav", { "autonav.html", "navinbox.html" } },
        { "autoadv", { "header.html", "navinbox.html", "readadvance.html" } },
        { "listening off", { "listenoff.html" } },
        { "listening on", { "listenon.html" } },
        { "general help", { "genhelp.html" } },
        // The set-up ends where the dialogue was; forgetting the voice says so on a page.
        { "voicesetup", { "start.html" } },
        { "forgetvoice", { "voiceforgot.html" } },
    };
    for (auto const& entry : table)
        if (lower.startsWith(QLatin1String(entry.prefix)))
            return entry.pages;
    return {};
}

// The result is lower-case whatever the input: "Start.html" gives "start_help.html",
// "Inbox_Basic.html" gives "inbox_help.html", and a name that already holds "_help.html" changes
// only in case.
QString help_page_for(QString const& page)
{
    QString name = page.toLower();
    // Above zero rather than at least zero: something must precede the suffix, so a page called
    // just "_basic.html" takes the ordinary rule below and becomes "_basic_help.html".
    if (name.indexOf("_basic.html") > 0)
        return name.replace("_basic", "_help");
    if (!name.contains("_help.html"))
        name.replace(".html", "_help.html");
    return name;
}

// The mixed case of some names matters, since find_page() compares exactly.
QStringList engine_named_pages()
{
    return { "start.html", "header.html", "navinbox.html", "autonav.html", "readback.html",
        "readadvance.html", "noback.html", "noadvance.html", "beforeread.html", "afterread.html",
        "duringread.html", "MsgPlayQuery.html", "msgplaynonaudio.html", "afterok.html", "delconf.html",
        "closeconfirm.html", "navinbox_help.html", "beforereply.html", "beforereplytoall.html",
        "contpref.html", "listenon.html", "listenoff.html", "afterreplysend.html", "afterreplysave.html",
        "afterreplycancel.html", "duringrecord.html", "afterrecord.html", "MsgPlayAttachmentFail.html",
        "readnewmailconf.html", "genhelp.html" };
}

// Lower-case, as is_builtin_command() lists them; all three are built-in words there.
QStringList always_listened()
{
    return { "help", "listening off", "general help" };
}

} // namespace ambrel::testing
