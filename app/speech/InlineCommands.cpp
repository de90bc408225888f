#include "InlineCommands.h"

#include <QStringList>

#include <array>

namespace ambrel {

namespace {

// The engine's built-in speakers, in the voice table's order.
constexpr std::array<char16_t const*, 9> SPEAKER_NAMES = { u"Dennis", u"Frank", u"Harry", u"Paul",
    u"Betty", u"Kit", u"Rita", u"Ursula", u"Wendy" };

// Applies one command ("name Paul", "dv ap 106", "rate 200", "pp -320"); others are ignored.
void apply_command(QString const& command, VoiceSettings& voice)
{
    QStringList words = command.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    QString verb = words[0].toLower();
    bool ok = false;
    if (verb == "name" || verb == "n") {
        if (words.size() >= 2) {
            int index = speaker_index(words[1]);
            if (index >= 0) {
                voice.speaker = index;
                // A speaker comes with its own pitch.
                voice.average_pitch = 0;
            }
        }
    } else if (verb == "dv") {
        for (int i = 1; i + 1 < words.size(); i += 2) {
            if (words[i].toLower() != "ap")
                continue;
            int hertz = words[i + 1].toInt(&ok);
            if (ok && hertz >= 0)
                voice.average_pitch = hertz;
        }
    } else if (verb == "rate" || verb == "ra") {
        int rate = words.size() >= 2 ? words[1].toInt(&ok) : 0;
        if (ok && rate > 0)
            voice.rate = rate;
    }
    // "pp" changes only the pause between the words it separates, which the split gives.
}

bool has_words(QString const& text)
{
    for (QChar c : text)
        if (!c.isSpace())
            return true;
    return false;
}

} // namespace

QString neutralise_commands(QString text)
{
    // One pass is enough: the inserted space cannot make a new opener.
    text.replace(QLatin1String("[:"), QLatin1String("[ :"));
    return text;
}

int speaker_index(QStringView name)
{
    for (size_t i = 0; i < SPEAKER_NAMES.size(); ++i)
        if (name.compare(QStringView(SPEAKER_NAMES[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

std::vector<SpeechSegment> parse_inline_commands(QString const& text)
{
    std::vector<SpeechSegment> segments;
    VoiceSettings voice;
    QString pending;
    auto flush = [&] {
        if (!has_words(pending)) {
            pending.clear();
            return;
        }
        if (!segments.empty() && segments.back().voice == voice)
            segments.back().text += pending;
        else
            segments.push_back({ voice, pending });
        pending.clear();
    };
    int at = 0;
    while (at < text.size()) {
        int open = text.indexOf(u"[:", at);
        int close = open >= 0 ? text.indexOf(']', open) : -1;
        if (open < 0 || close < 0) {
            pending += QStringView(text).mid(at);
            break;
        }
        pending += QStringView(text).mid(at, open - at);
        pending += ' ';
        QString body = text.mid(open + 2, close - open - 2);
        // Several commands may share one bracket: "[:name Paul :rate 200]".
        VoiceSettings next = voice;
        for (QString const& command : body.split(':', Qt::SkipEmptyParts))
            apply_command(command, next);
        if (!(next == voice)) {
            flush();
            voice = next;
        }
        at = close + 1;
    }
    flush();
    return segments;
}

} // namespace ambrel
