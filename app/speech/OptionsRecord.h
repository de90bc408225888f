#pragma once

// The user's options: the two voices, how much of a header is read, how a body is read, how the
// Inbox is navigated, and five switches. Loaded from the "Options" settings key at start-up and
// written back when the main window closes; setters change memory only.

#include <QString>

#include <cstdint>

namespace ambrel {

class Settings;

// Bits of the OptionWord1 value; bit 3 and bits 6 to 31 are unused.
enum OptionWord1Bit : uint32_t {
    LISTEN_BEEP_BIT = 0x1,
    SENT_MAIL_FOOTER_BIT = 0x2,
    CLEAR_TYPE_BIT = 0x4,
    INCLUDE_ORIGINAL_BIT = 0x10,
    SHOW_RECOGNITION_SETUP_BIT = 0x20,
};

class OptionsRecord {
public:
    static constexpr int VERSION_MAX_LENGTH = 49;

    // 1 sender, subject, date and time; 2 sender, subject and date; 3 sender and subject;
    // 4 sender only.
    uint32_t header_option() const { return m_header_option; }
    void set_header_option(uint32_t value) { m_header_option = value; }
    // 1 read a body in sections, 2 read it whole.
    uint32_t playback_option() const { return m_playback_option; }
    void set_playback_option(uint32_t value) { m_playback_option = value; }
    // 1 automatic navigation through the Inbox, 2 manual.
    uint32_t navigation_option() const { return m_navigation_option; }
    void set_navigation_option(uint32_t value) { m_navigation_option = value; }

    bool listen_beep() const { return m_listen_beep; }
    void set_listen_beep(bool on) { m_listen_beep = on; }
    bool sent_mail_footer() const { return m_sent_mail_footer; }
    void set_sent_mail_footer(bool on) { m_sent_mail_footer = on; }
    bool clear_type() const { return m_clear_type; }
    void set_clear_type(bool on) { m_clear_type = on; }
    bool include_original() const { return m_include_original; }
    void set_include_original(bool on) { m_include_original = on; }
    bool show_recognition_setup() const { return m_show_recognition_setup; }
    void set_show_recognition_setup(bool on) { m_show_recognition_setup = on; }

    // Pitch 1..100 (50 = the voice's base pitch), rate 150..350 words per minute, voice 0..8.
    uint32_t msg_voice_pitch() const { return m_msg_voice_pitch; }
    void set_msg_voice_pitch(uint32_t value) { m_msg_voice_pitch = value; }
    uint32_t msg_voice_rate() const { return m_msg_voice_rate; }
    void set_msg_voice_rate(uint32_t value) { m_msg_voice_rate = value; }
    uint32_t msg_selected_voice() const { return m_msg_selected_voice; }
    void set_msg_selected_voice(uint32_t value) { m_msg_selected_voice = value; }
    uint32_t help_voice_pitch() const { return m_help_voice_pitch; }
    void set_help_voice_pitch(uint32_t value) { m_help_voice_pitch = value; }
    uint32_t help_voice_rate() const { return m_help_voice_rate; }
    void set_help_voice_rate(uint32_t value) { m_help_voice_rate = value; }
    uint32_t help_selected_voice() const { return m_help_selected_voice; }
    void set_help_selected_voice(uint32_t value) { m_help_selected_voice = value; }

    // The application's version suffix, at most 49 characters.
    QString const& version() const { return m_version; }
    void set_version(QString const& version) { m_version = version.left(VERSION_MAX_LENGTH); }

    uint32_t option_word1() const;
    void set_option_word1(uint32_t word);

    // Fills the record from the "Options" key of `settings` (the user's by default), value by
    // value; the first value that cannot be read ends the load and later fields keep what they
    // hold. When the user has no "Options" key yet, the installed defaults are copied into it
    // first, so that the load finds them and a later save has a key to write into.
    void load();
    void load(Settings& settings, Settings const* installed_defaults);
    // Writes the record back; the first failure (a missing key included) ends it silently.
    void save();
    void save(Settings& settings) const;

private:
    uint32_t m_header_option = 1;
    uint32_t m_playback_option = 1;
    uint32_t m_navigation_option = 1;
    bool m_listen_beep = true;
    bool m_sent_mail_footer = false;
    bool m_clear_type = true;
    bool m_include_original = true;
    bool m_show_recognition_setup = true;
    uint32_t m_msg_voice_pitch = 50;
    uint32_t m_msg_voice_rate = 180;
    uint32_t m_msg_selected_voice = 3;
    uint32_t m_help_voice_pitch = 50;
    uint32_t m_help_voice_rate = 180;
    uint32_t m_help_selected_voice = 4;
    QString m_version;
};

} // namespace ambrel
