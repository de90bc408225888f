#pragma once

// The nine speakers the user can choose from, and the voice commands that select one.

#include <QString>

#include <array>
#include <cstdint>

namespace ambrel {

// How a text is spoken: unchanged (it carries its own commands), in the message voice (mail
// text) or in the help voice (everything the application itself says).
enum class SpeechStyle : int { raw = 0, message = 1, help = 2 };

struct VoiceRow {
    char const* name; // the engine's speaker name, also what the options dialog lists
    uint32_t base_pitch; // hertz
};

// Rows in the order the voice settings index them (0..8).
inline constexpr std::array<VoiceRow, 9> VoiceTable = { {
    { "Dennis", 110 },
    { "Frank", 109 },
    { "Harry", 96 },
    { "Paul", 106 },
    { "Betty", 150 },
    { "Kit", 176 },
    { "Rita", 146 },
    { "Ursula", 192 },
    { "Wendy", 160 },
} };

// The row of a stored voice setting; a setting out of range (a hand-edited file) gives row 0.
inline VoiceRow const& voice_row(uint32_t voice)
{
    return VoiceTable[voice < VoiceTable.size() ? voice : 0];
}

// Average pitch in hertz for a pitch setting of 1..100, where 50 is the voice's base pitch.
inline uint32_t average_pitch(uint32_t pitch_setting, uint32_t voice)
{
    return (pitch_setting * voice_row(voice).base_pitch) / 50;
}

// "[:name %s] [:dv ap %d] [:rate %d] %s" for the voice, pitch setting and rate.
inline QString with_voice_commands(QString const& text, uint32_t voice, uint32_t pitch_setting,
    uint32_t rate)
{
    return QString("[:name %1] [:dv ap %2] [:rate %3] %4")
        .arg(QString::fromLatin1(voice_row(voice).name))
        .arg(average_pitch(pitch_setting, voice))
        .arg(rate)
        .arg(text);
}

} // namespace ambrel
