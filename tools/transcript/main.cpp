// ambrel-transcript: plays the main paths of the spoken conversation through the dialog engine
// and the dialog pages, with a sample Inbox of four messages, and prints the transcript as
// Markdown.
//
//     ambrel-transcript PAGES_FOLDER > docs/conversation.md
//
// Exits with 1 when a step of the script cannot be played, for example because a page no
// longer listens where the script expects to speak.

#include "Conversation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

using namespace ambrel;

namespace {

// The newest message comes first, as the mailbox expects. Each one serves a part of the script: a
// new short message, an unread one long enough for sections, a voice message that plays and one
// that does not. The script relies on this order.
std::vector<SampleMessage> sample_inbox()
{
    using Voice = SampleMessage::Voice;
    return {
        { "Ann Hill", "Lunch on Friday", "18/12/2026", "12:40",
            "Shall we meet at the Blue Door at one?\n\nAnn", false, true, Voice::None },
        { "Bob Stone", "Re: Project plan", "17/12/2026", "09:15",
            "Thanks for the draft plan. I have read it twice and I think the order of the first "
            "three steps is right, but the dates are too tight for the team we have.\n\n"
            "Could we move the testing week to the end of January? That would give us time to "
            "fix what the first trial finds, and nobody would have to work over the holidays.\n\n"
            "I will bring the budget figures to the meeting on Monday morning, so that we can "
            "agree on the whole plan and send it to the board before the end of the week.\n\n"
            "Bob",
            false, false, Voice::None },
        { "Carol Diaz", "Voice note about the garden", "15/12/2026", "18:02",
            "I recorded a short message for you, it is attached.", true, false, Voice::Playable },
        { "Dave Lee", "Recording from the meeting", "14/12/2026", "16:30",
            "Here is the recording I promised.", true, false, Voice::Empty },
    };
}

// Each step starts from the selection, options and page that the steps before it left, so
// inserting or moving one can change what later words mean. A word said when Ambrel is not
// listening is noted as a problem and the script goes on.
void play(Conversation& c)
{
    c.heading("Starting and the Inbox",
        "Ambrel greets the user and tells them what is waiting. The first *help* on a page lists "
        "the words it offers, a second *help* opens the page's help page.");
    c.start();
    c.user_says("help");
    c.user_says("inbox");
    c.user_says("help");
    c.user_says("help");
    c.user_says("continue");

    c.heading("Moving through the messages",
        "*next*, *previous*, *first* and *last* move the selection and announce the header; "
        "*repeat* reads the whole header again.");
    c.user_says("repeat");
    c.user_says("next");
    c.user_says("last");
    // The last message is already selected, so this asks for one beyond the end; previous after
    // first does the same at the beginning.
    c.user_says("next");
    c.user_says("first");
    c.user_says("previous");
    c.user_mumbles();

    c.heading("Reading a message, and moving on by itself",
        "Navigation is automatic by default: when a message has been read and the user says "
        "nothing, Ambrel moves on to the next message.");
    c.user_says("read");
    // Silence moves the selection from Ann's short message to Bob's long one, which the next
    // section needs for reading in parts.
    c.user_waits();

    c.heading("Reading in sections",
        "A long message is read in sections; *continue* reads the next one, *stop* stops.");
    c.user_says("read");
    c.user_says("continue");
    c.user_says("stop");
    c.user_says("read");
    c.user_says("stop");

    c.heading("Voice attachments",
        "Saying *next* while a message is open reads the next message, header and body. A "
        "received voice message can be played; one that cannot be played is reported.");
    // Goes on to Carol, whose voice message is Playable. The following next reaches Dave, whose
    // Empty one leads to the failure page.
    c.user_says("next");
    c.user_says("play");
    c.user_says("skip");
    c.user_says("next");
    c.user_says("play");
    c.user_says("skip");
    // Dave's message is the last, so this shows silence with no further message to move on to.
    c.user_waits();

    c.heading("Replying by voice",
        "A reply is recorded, played back, extended, then sent, saved as a draft or cancelled.");
    // Three replies follow, one for each ending: sent, saved as a draft and cancelled.
    c.user_says("previous");
    c.user_says("reply");
    c.user_says("record");
    c.user_says("play");
    c.user_says("add more");
    c.user_says("send");
    // This reply goes to all, so its event line names the sender "and everyone else".
    c.user_says("reply all");
    c.user_says("record");
    c.user_says("save");
    c.user_says("reply");
    c.user_says("record");
    c.user_says("cancel");

    c.heading("Deleting, with reading carrying on",
        "A message is deleted only after *yes*. When it was deleted while messages were being "
        "read one after another, reading carries on with the next one.");
    c.user_says("first");
    c.user_says("read");
    // Selects Bob at index 1. The no keeps him; after the yes he is erased and Carol's message
    // takes index 1, where reading carries on.
    c.user_says("next");
    c.user_says("delete");
    c.user_says("no");
    c.user_says("delete");
    c.user_says("yes");
    c.user_says("skip");
    c.user_says("stop");

    c.heading(
        "Options by voice", "Manual navigation, a shorter header and whole messages, each chosen by voice.");
    c.user_says("inbox");
    c.user_says("options");
    // The numbers come in pairs, in the order of the heading: three and two for manual navigation,
    // one and three for the shorter header, two and two for whole messages.
    c.user_says("three");
    c.user_says("two");
    c.user_says("options");
    c.user_says("one");
    c.user_says("three");
    // Announces another message so that the shorter header is heard.
    c.user_says("next");
    c.user_says("options");
    c.user_says("two");
    c.user_says("two");
    // The playback option is no longer 1, so start_reading hands over the whole body without
    // cutting it.
    c.user_says("read");

    c.heading("Listening off and on");
    c.user_says("listening off");
    // While listening is off no word can be said, so the button has to turn it on; the repeat
    // after it shows that it worked.
    c.press_listen_button();
    c.user_says("repeat");

    c.heading("New mail");
    // The new message goes to the front of the list. Its time and platform number give the text
    // rules something to turn into speech.
    c.mail_arrives({ "Eve Park", "Train times", "21/12/2026", "10:05",
        "The last train leaves at 11.30pm from platform 2.", false, true, SampleMessage::Voice::None });
    // Answers the question of readnewmailconf.html, which mail_arrives opened.
    c.user_says("yes");

    c.heading("General help and status");
    c.user_says("general help");
    c.user_says("continue");
    c.user_says("status");
    c.user_says("continue");

    c.heading("Leaving", "Ambrel closes only after *yes*.");
    c.user_says("goodbye");
    c.user_says("no");
    c.user_says("goodbye");
    // Has to stay the last step: once Ambrel has closed, any further word would be noted as a
    // problem.
    c.user_says("yes");
}

// Fixed text, not worked out from the data: the senders, their states and the options named here
// must be kept in step with sample_inbox and with the values set in main.
char const* const INTRODUCTION
    = "# The spoken conversation\n\n"
      "Generated from the dialog pages in `app/pages` by running the dialog engine over them; do "
      "not edit by hand. Regenerate after changing a page:\n\n"
      "    cmake --build build/debug --target ambrel-transcript\n"
      "    build/debug/bin/ambrel-transcript app/pages > docs/conversation.md\n\n"
      "The Inbox holds four sample messages: from Ann Hill (new), Bob Stone (unread, long), Carol "
      "Diaz (with a voice message) and Dave Lee (with a voice message that cannot be played). The "
      "options are the installed defaults: the whole header, long messages in sections, automatic "
      "navigation. Speech, the recogniser and the mail store are stand-ins that record what would "
      "be said and heard; the pages, the engine and the header and body texts are the real ones. "
      "Small grey names are the pages as they open. Ambrel repeats each word it understood before "
      "acting on it. Besides the words each page names, *help*, *general help* and *listening off* "
      "can be said everywhere.\n";

// Printed to standard output when asked for and to standard error after a wrong call, so a
// redirected transcript file does not receive it by mistake.
char const USAGE[] = "Usage: ambrel-transcript PAGES_FOLDER\n"
                     "Plays the sample conversation through the dialog engine over the pages in\n"
                     "PAGES_FOLDER and prints it as Markdown.\n"
                     "  --help      show this text\n"
                     "  --version   show the version\n";

} // namespace

// Arguments and folders are checked before anything is played, and each refusal returns 2. That
// keeps it apart from a script that ran but had problems.
int main(int argc, char** argv)
{
    // The conversation delivers posted events through the application object, so it is created
    // first and outlives the conversation.
    QCoreApplication app(argc, argv);
    // The option counts when it stands alone; with a folder after it, argc is 3 and the call ends
    // in the usage error.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("ambrel-transcript " TOOL_VERSION);
        return 0;
    }
    // A folder whose name starts with a dash has to be written with a path in front, such as
    // ./-pages.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // The path becomes the target of a link in another folder. A relative app/pages would be
    // looked up beside the link, under install, and not in the current folder.
    QString const pages = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    if (!QFileInfo(pages).isDir()) {
        std::fprintf(stderr, "ambrel-transcript: %s: no such folder\n", argv[1]);
        return 2;
    }
    // The conversation opens with this page, so a wrong folder is reported here instead of as a
    // row of failed steps.
    if (!QFileInfo::exists(pages + "/start.html")) {
        std::fprintf(stderr, "ambrel-transcript: %s: no start.html in this folder\n", argv[1]);
        return 2;
    }
    // Pages are found in <install>/pages; the user's own folders stay empty.
    QTemporaryDir home;
    // The order matters: the install folder must exist before the link can be made in it.
    if (!home.isValid() || !QDir().mkpath(home.filePath("install"))
        || !QFile::link(pages, home.filePath("install/pages"))) {
        std::fprintf(stderr, "ambrel-transcript: cannot prepare a temporary folder\n");
        return 2;
    }
    // Set before the conversation is built, so that the engine finds these folders from its first
    // lookup.
    qputenv("AMBREL_INSTALL_DIR", home.filePath("install").toLocal8Bit());
    // Each variable gets its own path under the temporary folder, named in lower case, such as
    // xdg_config_home. The folders themselves are not created here.
    for (char const* name : { "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
        qputenv(name, home.filePath(QString::fromLatin1(name).toLower()).toLocal8Bit());

    // Declared after home, so it is destroyed while the temporary folder still exists.
    Conversation conversation(sample_inbox());
    // Fixed values make the transcript independent of stored settings. Playback 1 selects reading
    // in sections; the script changes all three options later.
    conversation.options().set_header_option(1);
    conversation.options().set_playback_option(1);
    conversation.options().set_navigation_option(1);
    play(conversation);

    std::fputs(INTRODUCTION, stdout);
    std::fputs("\n", stdout);
    // The transcript is printed even when steps failed, with notes at the places concerned. The
    // list of problems goes to standard error, where it is seen although the output is redirected.
    std::fputs(conversation.markdown().toUtf8().constData(), stdout);
    for (auto const& problem : conversation.problems())
        std::fprintf(stderr, "ambrel-transcript: %s\n", problem.toUtf8().constData());
    return conversation.problems().isEmpty() ? 0 : 1;
}
