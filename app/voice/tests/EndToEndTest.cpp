// The whole chain without a hand on the device: the real ambrel program, offscreen, on a real
// Maildir, hears a session of spoken commands through the recogniser's file capture device at
// the pace of a microphone (one command each time it listens) and speaks into the file speech
// device. Afterwards the log, the folders, the sent voice reply and the spoken audio show that
// every step took place.

#include "MailFixture.h"
#include "MessageStore.h"
#include "RecogniserBinding.h"
#include "VoiceFixture.h"
#include "VoiceSetup.h"

#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace ambrel::voice {
namespace {

using testing::read_file;

// What the user says, in order: one entry per time Ambrel listens (or records).
// How long after the listen beep the user starts to speak.
constexpr int REACTION_MS = 300;

struct Step {
    char const* spoken; // what the capture device plays
    char const* heard;  // the command the log shows ("" for the recorded reply)
    int pause_ms = 0;   // silence before the user speaks
};

Step const SESSION[] = {
    { "inbox", "inbox" },                  // start page, after the summary
    { "read", "read" },                    // the Inbox page: read the newest message
    { "next", "next" },                    // after reading: the next message is read
    { "delete", "delete" },
    { "yes", "yes" },                      // it goes to Deleted Items; the next one is read
    // Its voice attachment. The user thinks first, long enough for ten seconds of reading to
    // have passed, which marks the message read.
    { "play", "play", 8000 },
    { "reply", "reply" },
    { "record", "record" },
    { "Thank you for the message. I will call you back tomorrow.", "" },
    { "play", "play" },                    // the recorded reply
    { "send", "send" },
    { "help", "help" },
    { "general help", "general help" },
    { "inbox", "inbox" },
    { "goodbye", "goodbye" },
    { "exit", "exit" },
};

// Who speaks the commands: a synthesiser voice (see testing::synthesise) and the spellings that
// make it say a word as a user giving the command would.
struct Speaker {
    char const* voice;
    std::vector<std::pair<QString, QString>> said_as;

    QString text(char const* spoken) const
    {
        for (auto const& [word, text] : said_as) {
            if (word == spoken)
                return text;
        }
        return spoken;
    }
};

// A voice the recogniser was trained on.
Speaker const TRAINING_SPEAKER { "espeak", {} };
// A voice that is in no training or tuning data of the shipped models: the model tool keeps
// Flite's slt out of them for this session. Flite's lexicon gives "read" the past tense, "red";
// a user giving the command says "reed". Festival's English voices ("festival:ked_diphone",
// "festival:cmu_us_slt_arctic_hts", which say "read" as a command) are never used for training
// or tuning either.
Speaker const UNSEEN_SPEAKER { "flite:slt", { { "read", "reed" } } };

QByteArray plain_message(QByteArray const& from, QByteArray const& subject, QByteArray const& body)
{
    return "From: " + from + "\nTo: owner@example.org\nSubject: " + subject
        + "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
}

QByteArray voice_message(QByteArray const& wav)
{
    return "From: Carol <carol@example.org>\nTo: owner@example.org\nSubject: Voice note\n"
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"part\"\n\n"
           "--part\nContent-Type: text/plain\n\nListen to this.\n\n"
           "--part\nContent-Type: audio/wav\nContent-Disposition: attachment; filename=\"Voice.wav\"\n"
           "Content-Transfer-Encoding: base64\n\n"
        + wav.toBase64() + "\n--part--\n";
}

// The loudest sample of a 16-bit WAV file.
int peak(QByteArray const& wav)
{
    int loudest = 0;
    for (qsizetype i = 44; i + 1 < wav.size(); i += 2) {
        int16_t sample;
        std::memcpy(&sample, wav.constData() + i, 2);
        loudest = std::max(loudest, std::abs(int(sample)));
    }
    return loudest;
}

// Subjects of a folder's messages, those marked read, and the attachment data of the first
// with one.
struct FolderContent {
    QStringList subjects;
    QStringList read;
    QByteArray voice;
    QString voice_name;
};

FolderContent folder_content(testing::MailFixture& mail, QString const& folder)
{
    FolderContent content;
    if (!mail.select_folder(folder))
        return content;
    auto table = mail.store_session().current_folder()->get_contents_table();
    if (!table)
        return content;
    auto rows = (*table)->query_rows(100);
    for (auto const& row : rows.value_or({})) {
        auto message = mail.store_session().store()->open_message(row[0].as_binary(), 0);
        if (!message)
            continue;
        content.subjects << row[2].as_text();
        if (row[5].as_ulong() & store::MSGFLAG_READ)
            content.read << row[2].as_text();
        if (!content.voice.isEmpty())
            continue;
        auto attachment = (*message)->open_attach(0);
        if (!attachment)
            continue;
        uint32_t const name_tag[] = { store::PR_ATTACH_FILENAME };
        if (auto name = (*attachment)->get_props(name_tag); name && !name->empty())
            content.voice_name = name->front().as_text();
        auto stream = (*attachment)->open_property(store::PR_ATTACH_DATA_BIN, 0);
        char chunk[4096];
        while (stream) {
            auto got = (*stream)->read(chunk, sizeof chunk);
            if (!got || *got == 0)
                break;
            content.voice.append(chunk, qsizetype(*got));
        }
    }
    return content;
}

// Puts `ms` milliseconds of silence before the speech of a WAV file.
bool pad_start(QString const& wav, int ms)
{
    QString const padded = wav + ".padded.wav";
    QProcess sox;
    sox.start("sox", { wav, padded, "pad", QString::number(ms / 1000.0) });
    return sox.waitForFinished(30000) && sox.exitCode() == 0 && QFile::remove(wav) && QFile::rename(padded, wav);
}

// Ambrel's environment for a session heard from the WAV files in `capture`, with its speech and
// playbacks going to files; `fast` capture goes as fast as the recogniser takes it.
QProcessEnvironment ambrel_variables(testing::TestEnvironment& environment, QString const& capture, bool fast)
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("HARKWELL_CAPTURE_FILES", capture);
    variables.insert("HARKWELL_AUDIO_FAST", fast ? "1" : "0");
    variables.insert("HARKWELL_PLAYBACK_DIR", environment.path("playback"));
    variables.insert("HARKWELL_STATE_DIR", environment.path("harkwell-state"));
    variables.insert("AMBREL_SPEECH_OUT", environment.path("speech"));
    variables.insert("AMBREL_AUDIO_FAST", "1");
    return variables;
}

bool start_ambrel(QProcess& ambrel, QProcessEnvironment const& variables)
{
    ambrel.setProcessEnvironment(variables);
    ambrel.setProcessChannelMode(QProcess::MergedChannels);
    ambrel.start(AMBREL_PROGRAM, { "--offscreen", "--log" });
    return ambrel.waitForStarted();
}

void run_session(Speaker const& speaker)
{
    QString const program = AMBREL_PROGRAM;
    if (!QFile::exists(program))
        GTEST_SKIP() << "the ambrel program is not built in this tree";
    testing::MailFixture mail;
    testing::TestEnvironment& environment = mail.environment();

    QString const commands = environment.path("commands");
    QDir().mkpath(commands);
    int number = 0;
    for (Step const& step : SESSION) {
        QString const wav = commands + QString("/%1.wav").arg(++number, 2, 10, QLatin1Char('0'));
        if (!testing::synthesise(speaker.voice, speaker.text(step.spoken), wav))
            GTEST_SKIP() << "the synthesiser for the " << speaker.voice << " voice is not installed";
        // A listener answers the beep after a moment, never in the same instant.
        ASSERT_TRUE(pad_start(wav, REACTION_MS + step.pause_ms)) << "sox is needed";
    }
    QString const attachment_wav = environment.path("attachment.wav");
    if (!testing::synthesise("espeak", "Please call me when you get this.", attachment_wav))
        GTEST_SKIP() << "espeak-ng is not installed";

    mail.add_message({}, voice_message(read_file(attachment_wav)), 1700000000);
    mail.add_message({}, plain_message("Bob <bob@example.org>", "Budget", "The budget is ready."), 1700000100);
    mail.add_message({}, plain_message("Ann <ann@example.org>", "Lunch", "Lunch at noon?"), 1700000200);

    QString const speech = environment.path("speech");
    QString const playback = environment.path("playback");
    QString const recogniser_state = environment.path("harkwell-state");
    QProcess ambrel;
    ASSERT_TRUE(start_ambrel(ambrel, ambrel_variables(environment, commands, false)));
    // Ambrel leaves at the end of the session; a log that stops growing for longer than the
    // longest recording (60 s) means it waits for a word that never came.
    QString const log_path = environment.path("state/ambrel/AmbrelMailLog.txt");
    qint64 log_size = -1;
    int quiet = 0;
    while (ambrel.state() == QProcess::Running && quiet < 900) {
        ambrel.waitForFinished(100);
        qint64 const size = QFileInfo(log_path).size();
        quiet = size == log_size ? quiet + 1 : 0;
        log_size = size;
    }
    bool const finished = ambrel.state() == QProcess::NotRunning;
    if (!finished) {
        ambrel.kill();
        ambrel.waitForFinished();
    }
    QString const output = QString::fromLocal8Bit(ambrel.readAll());
    QString const log = QString::fromUtf8(read_file(log_path));

    ASSERT_TRUE(finished) << "ambrel did not leave; its log:\n"
                          << log.toStdString() << output.toStdString() << "the recogniser's log:\n"
                          << read_file(recogniser_state + "/Harkwelllog.txt").toStdString();
    EXPECT_EQ(ambrel.exitCode(), 0);

    // Ambrel gave the summary, and every command was heard, in order.
    EXPECT_TRUE(log.contains("Say - You have 3 new messages and no unread messages.")) << log.toStdString();
    qsizetype position = 0;
    for (Step const& step : SESSION) {
        if (!*step.heard)
            continue;
        qsizetype const found = log.indexOf(QString("CMD - %1\n").arg(step.heard), position);
        ASSERT_GE(found, 0) << "\"" << step.heard << "\" was not heard after position " << position << "; log:\n"
                            << log.toStdString();
        position = found + 1;
    }

    // Help and general help were spoken.
    EXPECT_TRUE(log.contains("Say - 11 commands are available, play, skip, read")) << log.toStdString();
    EXPECT_TRUE(log.contains("Say - Ambrel reads your mail to you and listens for short command words."))
        << log.toStdString();

    ASSERT_TRUE(mail.open());
    // The deleted message waits in Deleted Items; the others stay in the Inbox. Both were read:
    // Lunch to the end of its body, the voice note for ten seconds of reading.
    EXPECT_EQ(folder_content(mail, "Deleted Items").subjects, QStringList { "Budget" });
    FolderContent inbox = folder_content(mail, "Inbox");
    inbox.subjects.sort();
    EXPECT_EQ(inbox.subjects, (QStringList { "Lunch", "Voice note" }));
    inbox.read.sort();
    EXPECT_EQ(inbox.read, (QStringList { "Lunch", "Voice note" }));

    // The reply carries the recorded sentence without its lead-in and trailing silence.
    QString sent_folder = "Outbox";
    FolderContent sent = folder_content(mail, sent_folder);
    if (sent.subjects.isEmpty())
        sent = folder_content(mail, sent_folder = "Sent Items");
    ASSERT_EQ(sent.subjects.size(), 1);
    EXPECT_TRUE(sent.subjects[0].startsWith("Voicemail from ")) << sent.subjects[0].toStdString();
    // It is a MIME message that carries the reply as Voice.wav.
    EXPECT_EQ(sent.voice_name, "Voice.wav");
    QStringList const sent_files = mail.files(sent_folder);
    ASSERT_EQ(sent_files.size(), 1);
    QByteArray const mime = read_file(sent_files[0]);
    EXPECT_TRUE(mime.contains("MIME-Version: 1.0")) << mime.left(2000).toStdString();
    EXPECT_TRUE(mime.contains("Voice.wav")) << mime.left(2000).toStdString();
    QByteArray const recording = read_file(full_path("Record.Pcm"));
    ASSERT_GT(recording.size(), 45124);
    // The recording ends about 3.5 s after the sentence (some 3.5 s long), as with a microphone,
    // not at the 60 s limit.
    EXPECT_LT(recording.size(), 10 * 22050);
    ASSERT_EQ(sent.voice.size(), 44 + recording.size() - 45124);
    EXPECT_EQ(sent.voice.left(4), "RIFF");
    EXPECT_EQ(sent.voice.mid(44), recording.mid(1024, recording.size() - 45124));

    // Ambrel spoke every prompt aloud, and played the attachment and the reply.
    QStringList const spoken = QDir(speech).entryList({ "speech-*.wav" }, QDir::Files, QDir::Name);
    EXPECT_GE(spoken.size(), qsizetype(std::size(SESSION)));
    for (QString const& file : spoken) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_GT(peak(read_file(speech + "/" + file)), 1000);
    }
    // The attachment, a 22,050 Hz file as espeak-ng writes it, plays converted to the capture
    // rate: as long as it is, not twice as long.
    QByteArray const attachment = read_file(attachment_wav);
    ASSERT_GT(attachment.size(), 44);
    uint32_t const rate = qFromLittleEndian<uint32_t>(attachment.constData() + 24);
    double const expected_bytes = double(attachment.size() - 44) * 11025 / rate;
    QStringList const played = testing::playback_files(playback);
    bool attachment_played = false;
    for (QString const& file : played)
        attachment_played |= std::abs(testing::wav_samples(file).size() - expected_bytes) < 0.01 * expected_bytes;
    EXPECT_TRUE(attachment_played);
}

// The chain itself, on commands in a voice the recogniser was trained on: hearing, recording,
// sending, deleting and playing, whatever the recogniser makes of unseen speakers.
TEST(EndToEnd, AHandsFreeSessionInATrainingVoiceReadsDeletesRepliesAndLeaves)
{
    run_session(TRAINING_SPEAKER);
}

// The same session spoken by a voice the recogniser has never heard, as its users will be.
TEST(EndToEnd, AHandsFreeSessionInAnUnseenVoiceReadsDeletesRepliesAndLeaves)
{
    run_session(UNSEEN_SPEAKER);
}

// The first start of a small device: Ambrel offers to learn the user's voice, the user says yes
// and then every word of the core vocabulary twice in a voice no model was trained or tuned on,
// and goes on giving commands, which the adapted models hear.
TEST(EndToEnd, AHeldOutVoiceIsLearntAtTheFirstStartAndThenGivesCommands)
{
    QString const program = AMBREL_PROGRAM;
    if (!QFile::exists(program))
        GTEST_SKIP() << "the ambrel program is not built in this tree";
    testing::MailFixture mail;
    testing::TestEnvironment& environment = mail.environment();
    // Held out from every model's training and tuning, and never used for the takes at a rate
    // the commands are said at.
    QString const voice = "espeak:en-029+f4";
    QStringList said { "yes" };
    for (QString const& word : core_vocabulary())
        said << word << word;
    QStringList const commands { "status", "continue", "goodbye", "exit" };
    said << commands;
    QString const capture = environment.path("capture");
    QDir().mkpath(capture);
    for (qsizetype i = 0; i < said.size(); ++i) {
        QString const wav = capture + QString("/%1.wav").arg(i, 3, 10, QLatin1Char('0'));
        if (!testing::synthesise(voice, said[i], wav))
            GTEST_SKIP() << "espeak-ng is not installed";
        ASSERT_TRUE(pad_start(wav, REACTION_MS)) << "sox is needed";
    }

    QProcessEnvironment variables = ambrel_variables(environment, capture, true);
    variables.insert("AMBREL_DEVICE_MODEL", "hp iPAQ h1940");
    QProcess ambrel;
    ASSERT_TRUE(start_ambrel(ambrel, variables));
    bool const finished = ambrel.waitForFinished(300000);
    if (!finished) {
        ambrel.kill();
        ambrel.waitForFinished();
    }
    QString const log = QString::fromUtf8(read_file(environment.path("state/ambrel/AmbrelMailLog.txt")));
    ASSERT_TRUE(finished) << "ambrel did not leave; its log:\n" << log.toStdString();
    EXPECT_EQ(ambrel.exitCode(), 0);

    // Ambrel asked, then asked for every word twice, and learnt the voice.
    EXPECT_TRUE(log.contains("Say - Would you like me to learn your voice? Say yes or no."))
        << log.toStdString();
    for (QString const& word : core_vocabulary()) {
        EXPECT_TRUE(log.contains(QString("Please say: %1\n").arg(word))) << word.toStdString();
        EXPECT_TRUE(log.contains(QString("Say - Once more: %1\n").arg(word))) << word.toStdString();
    }
    qsizetype const done = log.indexOf("Say - Done. I have learnt your voice. Please try a command.\n");
    ASSERT_GE(done, 0) << log.toStdString();
    qsizetype const adapted = log.indexOf("Voice - adapted models in use\n", done);
    EXPECT_GE(adapted, 0) << log.toStdString();

    // Then the commands, heard through the adapted models, in order.
    qsizetype position = done;
    for (QString const& command : commands) {
        qsizetype const found = log.indexOf(QString("CMD - %1\n").arg(command), position);
        ASSERT_GE(found, 0) << "\"" << command.toStdString() << "\" was not heard; log:\n"
                            << log.toStdString();
        position = found + 1;
    }

    // The adapted models and the takes stay in the user's voice folder.
    QString const folder = RecogniserBinding::voice_dir();
    EXPECT_TRUE(QFile::exists(folder + "/Decoder.hmb"));
    EXPECT_TRUE(QFile::exists(folder + "/transform.bin"));
    EXPECT_EQ(
        QDir(folder + "/takes").entryList({ "*.wav" }, QDir::Files).size(), 2 * core_vocabulary().size());
}

} // namespace
} // namespace ambrel::voice
