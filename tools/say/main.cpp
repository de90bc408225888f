// ambrel-say: speaks a text with one of Ambrel's voices into a WAV file, or shows what the mail
// text rules make of a message body.

#include "AudioDevice.h"
#include "OptionsRecord.h"
#include "SpeechOutput.h"
#include "TextRules.h"
#include "VoiceTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace ambrel;

namespace {

// Also used as the event loop's exit status in say(), so one set of values covers speaking and the
// process.
enum ExitCode { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

char const USAGE[] = "Usage: ambrel-say [--voice NAME] [--pitch P] [--rate R] [--style help|message|raw]\n"
                     "                  --out FILE.wav TEXT...\n"
                     "       ambrel-say --prepare < BODY\n"
                     "\n"
                     "Speaks TEXT into FILE.wav (22050 Hz mono) as Ambrel would say it.\n"
                     "  --voice NAME   Dennis, Frank, Harry, Paul, Betty, Kit, Rita, Ursula or Wendy\n"
                     "                 (default Paul)\n"
                     "  --pitch P      1 to 100; 50 is the voice's own pitch (default 50)\n"
                     "  --rate R       150 to 350 words per minute (default 180)\n"
                     "  --style S      message or help put the voice commands in front of TEXT;\n"
                     "                 raw speaks TEXT as it is, with its own [:...] commands\n"
                     "                 (default message)\n"
                     "  --prepare      read a message body on standard input and print the text\n"
                     "                 that is spoken for it when it is read whole\n"
                     "Exit status: 0 done, 1 speech or file failure, 2 bad arguments.\n";

// The voice is an index into VoiceTable, and the default 3 is the voice that the usage text calls
// Paul. The other defaults also match that text, so a change here needs one there.
struct Request {
    uint32_t voice = 3;
    uint32_t pitch = 50;
    uint32_t rate = 180;
    SpeechStyle style = SpeechStyle::message;
    QString out;
    QString text;
    bool prepare = false;
};

// Returns the exit code instead of leaving the process, so parse() can report and return in one
// statement.
int usage_error(QString const& message)
{
    std::fprintf(stderr, "ambrel-say: %s\nTry 'ambrel-say --help'.\n", qPrintable(message));
    return EXIT_USAGE;
}

// Both bounds are inclusive. Text that is not wholly an unsigned number gives no value: for a
// range of 150 to 350, "180" passes while "180wpm", "-5" and "400" do not.
std::optional<uint32_t> number_in(QString const& text, uint32_t low, uint32_t high)
{
    bool ok = false;
    uint32_t value = text.toUInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// Ignores case, so "paul" finds Paul. The result is the table index that the speech options take
// as the selected voice.
std::optional<uint32_t> voice_named(QString const& name)
{
    for (uint32_t i = 0; i < VoiceTable.size(); ++i)
        if (name.compare(QLatin1String(VoiceTable[i].name), Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}

// Returns an exit code when the arguments end the program (help or an error).
std::optional<int> parse(QStringList args, Request& request)
{
    // The first argument is the program's own name.
    args.removeFirst();
    QStringList words;
    for (int i = 0; i < args.size(); ++i) {
        QString const& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        if (arg == "--version") {
            std::puts("ambrel-say " TOOL_VERSION);
            return EXIT_OK;
        }
        // Takes no value, so it is handled ahead of the options that do. Conflicts with other
        // words are checked after the loop, as they may still follow.
        if (arg == "--prepare") {
            request.prepare = true;
            continue;
        }
        // What follows is text even if it starts with dashes, so "-- --help" speaks "--help".
        if (arg == "--") {
            words += args.mid(i + 1);
            break;
        }
        // Just two dashes mark an option here, so a word such as "-5" is spoken. The exception is
        // "-h", which was caught above.
        if (!arg.startsWith("--")) {
            words << arg;
            continue;
        }
        // The options without a value have been dealt with, so what remains must be followed by
        // one. The next argument is taken whatever it looks like.
        if (i + 1 >= args.size())
            return usage_error(arg + " needs a value");
        QString value = args[++i];
        if (arg == "--voice") {
            auto voice = voice_named(value);
            if (!voice)
                return usage_error("unknown voice '" + value + "'");
            request.voice = *voice;
        } else if (arg == "--pitch") {
            auto pitch = number_in(value, 1, 100);
            if (!pitch)
                return usage_error("--pitch must be a number from 1 to 100");
            request.pitch = *pitch;
        } else if (arg == "--rate") {
            auto rate = number_in(value, 150, 350);
            if (!rate)
                return usage_error("--rate must be a number from 150 to 350");
            request.rate = *rate;
        } else if (arg == "--style") {
            if (value == "help")
                request.style = SpeechStyle::help;
            else if (value == "message")
                request.style = SpeechStyle::message;
            else if (value == "raw")
                request.style = SpeechStyle::raw;
            else
                return usage_error("--style must be help, message or raw");
        } else if (arg == "--out") {
            request.out = value;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    // Words from separate arguments are joined with single spaces, so the text needs no quotes in
    // the shell.
    request.text = words.join(' ');
    // Decided before the checks below, because this mode writes to standard output and needs
    // neither an output file nor a text.
    if (request.prepare)
        return words.isEmpty() ? std::nullopt : std::optional<int>(usage_error("--prepare reads standard input only"));
    if (request.out.isEmpty())
        return usage_error("--out FILE.wav is required");
    // The trimming is for this test alone; the text goes on to the speech engine with its outer
    // spaces kept.
    if (request.text.trimmed().isEmpty())
        return usage_error("nothing to say");
    return std::nullopt;
}

// Applies the mail text rules without starting any speech, so it needs no event loop.
int prepare()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return EXIT_FAILED;
    QString text = prepare_body(QString::fromUtf8(input.readAll()).trimmed());
    // Checked after the rules have run, so a body that they reduce to nothing also gets the
    // standard sentence.
    if (text.isEmpty())
        text = QString::fromLatin1(NO_BODY_TEXT);
    // Leaves plain line feeds in the output.
    text.remove('\r');
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    return EXIT_OK;
}

// Ends the event loop when the engine reports that the audio has stopped.
class DoneWatcher : public QObject {
public:
    // The speech output posts its messages to this object, so the event arrives inside exec() and
    // ends it with success. Other events must go on to QObject, which handles them as usual.
    bool event(QEvent* event) override
    {
        if (int(event->type()) != MSG_TTS_DONE)
            return QObject::event(event);
        QCoreApplication::exit(EXIT_OK);
        return true;
    }
};

int say(Request const& request)
{
    // Deleted with its contents when this function returns, so the recording has to be copied out
    // before then.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "ambrel-say: cannot make a temporary folder\n");
        return EXIT_FAILED;
    }
    // Message and help speech have separate settings. Both get the same values, so the requested
    // voice, pitch and rate hold for either style.
    OptionsRecord options;
    options.set_msg_selected_voice(request.voice);
    options.set_msg_voice_pitch(request.pitch);
    options.set_msg_voice_rate(request.rate);
    options.set_help_selected_voice(request.voice);
    options.set_help_voice_pitch(request.pitch);
    options.set_help_voice_rate(request.rate);

    // Declared before the speech output, so it is destroyed after it and the queue's target exists
    // as long as the speech does.
    DoneWatcher watcher;
    SpeechOutput speech(options, MessageQueue(&watcher), make_file_audio_device(folder.path(), true));
    if (!speech.start())
        return EXIT_FAILED;
    speech.speak(request.text, request.style);
    // Gives up after two minutes if no done message comes. The timer fires inside the event loop
    // started below, and its failure code tells a timeout from a normal end.
    QTimer::singleShot(120000, [] { QCoreApplication::exit(EXIT_FAILED); });
    int status = QCoreApplication::exec();
    // Shut down on success and on timeout alike, before the folder is searched for the recording.
    speech.shutdown();
    if (status != EXIT_OK) {
        std::fprintf(stderr, "ambrel-say: speech did not finish\n");
        return EXIT_FAILED;
    }

    // Sorted by name, and the first match is the one copied. No match means that the text produced
    // no audio, for which the message below is printed.
    QStringList files = QDir(folder.path()).entryList({ "speech-*.wav" }, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "ambrel-say: the text holds nothing to speak\n");
        return EXIT_FAILED;
    }
    // QFile::copy refuses to overwrite, so an earlier output file has to go first. The result is
    // not checked: there may be no such file, and if one remains, the copy fails and is reported.
    QFile::remove(request.out);
    QFile spoken(folder.filePath(files.first()));
    if (!spoken.copy(request.out)) {
        std::fprintf(stderr, "ambrel-say: cannot write %s: %s\n", qPrintable(request.out),
            qPrintable(spoken.errorString()));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before say() runs, because the event loop and the timer depend on it.
    QCoreApplication app(argc, argv);
    Request request;
    // A value means that the program is finished, with 0 after help or version and 2 after an
    // error; no value means that the request is complete.
    if (auto done = parse(app.arguments(), request))
        return *done;
    return request.prepare ? prepare() : say(request);
}
