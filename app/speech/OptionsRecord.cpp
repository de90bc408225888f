/*
 * Moves the user's options between memory and the settings store. Loading first copies the
 * installed defaults when the user has no key, then reads value by value; saving writes the values
 * in an order of its own. Both stop at the first failure, so the record or the stored key can end
 * up part old and part new. The five switches travel together as bits of one word.
 */
#include "OptionsRecord.h"

#include "Settings.h"

namespace ambrel {

namespace {

QString const OPTIONS_KEY = QStringLiteral("Options");

} // namespace

// A record with its initial values gives 0x35: 0x1, 0x4, 0x10 and 0x20, with only the footer bit
// clear.
uint32_t OptionsRecord::option_word1() const
{
    uint32_t word = 0;
    if (m_listen_beep)
        word |= LISTEN_BEEP_BIT;
    if (m_sent_mail_footer)
        word |= SENT_MAIL_FOOTER_BIT;
    if (m_clear_type)
        word |= CLEAR_TYPE_BIT;
    if (m_include_original)
        word |= INCLUDE_ORIGINAL_BIT;
    if (m_show_recognition_setup)
        word |= SHOW_RECOGNITION_SETUP_BIT;
    return word;
}

// Bits without a switch are not kept: 0x41 turns on only the beep, and option_word1() then returns
// 0x1.
void OptionsRecord::set_option_word1(uint32_t word)
{
    m_listen_beep = word & LISTEN_BEEP_BIT;
    m_sent_mail_footer = word & SENT_MAIL_FOOTER_BIT;
    m_clear_type = word & CLEAR_TYPE_BIT;
    m_include_original = word & INCLUDE_ORIGINAL_BIT;
    m_show_recognition_setup = word & SHOW_RECOGNITION_SETUP_BIT;
}

void OptionsRecord::load()
{
    load(Settings::user(), &Settings::defaults());
}

void OptionsRecord::load(Settings& settings, Settings const* installed_defaults)
{
    // The test is for the key, not its values, so an existing key that lacks a value is not topped
    // up.
    if (installed_defaults && !settings.key_exists(OPTIONS_KEY))
        settings.copy_missing_values(*installed_defaults, OPTIONS_KEY);

    auto read = [&](char const* name, auto&& store) {
        auto value = settings.read_dword(OPTIONS_KEY, QString::fromLatin1(name));
        if (value)
            store(*value);
        // Tells whether the value was found, not whether it is non-zero, so a stored 0 lets the
        // load go on.
        return bool(value);
    };
    // In this order; the first value missing ends the load.
    bool ok = read("OptionWord1", [&](uint32_t v) { set_option_word1(v); })
        && read("HeaderOption", [&](uint32_t v) { m_header_option = v; })
        && read("NavigationOption", [&](uint32_t v) { m_navigation_option = v; })
        && read("PlaybackOption", [&](uint32_t v) { m_playback_option = v; })
        && read("MsgSelectedVoice", [&](uint32_t v) { m_msg_selected_voice = v; })
        && read("MsgVoicePitch", [&](uint32_t v) { m_msg_voice_pitch = v; })
        && read("MsgVoiceRate", [&](uint32_t v) { m_msg_voice_rate = v; })
        && read("HelpSelectedVoice", [&](uint32_t v) { m_help_selected_voice = v; })
        && read("HelpVoicePitch", [&](uint32_t v) { m_help_voice_pitch = v; })
        && read("HelpVoiceRate", [&](uint32_t v) { m_help_voice_rate = v; });
    // Version is read only after all ten numbers were found; if it is missing itself, the version
    // held stays.
    if (!ok)
        return;
    auto version = settings.read_string(OPTIONS_KEY, "Version");
    if (version)
        set_version(*version);
}

void OptionsRecord::save()
{
    save(Settings::user());
}

void OptionsRecord::save(Settings& settings) const
{
    // The result lets && stop the chain: if PlaybackOption fails, HeaderOption and
    // NavigationOption are already stored and the seven values after it are not tried.
    auto write = [&](char const* name, uint32_t value) {
        return bool(settings.write_dword(OPTIONS_KEY, QString::fromLatin1(name), value));
    };
    // In this order; Version is never written. The key is never created here.
    (void)(write("HeaderOption", m_header_option) && write("NavigationOption", m_navigation_option)
        && write("PlaybackOption", m_playback_option) && write("OptionWord1", option_word1())
        && write("MsgSelectedVoice", m_msg_selected_voice)
        && write("MsgVoicePitch", m_msg_voice_pitch) && write("MsgVoiceRate", m_msg_voice_rate)
        && write("HelpSelectedVoice", m_help_selected_voice)
        && write("HelpVoicePitch", m_help_voice_pitch) && write("HelpVoiceRate", m_help_voice_rate));
}

} // namespace ambrel
