#pragma once

// The DECtalk-style commands the application writes into text ("[:name Paul]", "[:dv ap 106]",
// "[:rate 200]", "[:pp -320]", "[:pp 0]"), split off the words to be spoken. Commands are never
// spoken; unknown ones are dropped.

#include <QString>

#include <vector>

namespace ambrel {

// Voice settings that apply to a stretch of text; 0 or -1 leave the engine's default.
struct VoiceSettings {
    int speaker = -1;       // index into the engine's speaker table
    int average_pitch = 0;  // hertz
    int rate = 0;           // words per minute
    friend bool operator==(VoiceSettings const&, VoiceSettings const&) = default;
};

struct SpeechSegment {
    VoiceSettings voice;
    QString text;
};

// Index of a speaker name (case-insensitive) in the speaker table, or -1.
int speaker_index(QStringView name);

// Mail text made safe to speak as text: the command opener "[:" is broken wherever it occurs, so
// a message cannot change the voice. Apply before the application adds its own commands.
QString neutralise_commands(QString text);

// Splits `text` at its commands into segments of equal voice settings, in order. A command
// separates the words on either side of it. Segments with no words are left out.
std::vector<SpeechSegment> parse_inline_commands(QString const& text);

} // namespace ambrel
