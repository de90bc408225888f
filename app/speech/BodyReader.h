#pragma once

// Reads the selected message's body aloud in the message voice, whole or section by section,
// remembering where the last section ended.

#include <QString>

namespace ambrel {

class BodySource;
class OptionsRecord;
class SpeechHost;
class SpeechOutput;

class BodyReader {
public:
    BodyReader(SpeechOutput& speech, OptionsRecord const& options, BodySource& body, SpeechHost& host);

    // Sets up the reading (tap-and-hold, Play and Pause buttons, pause cleared, speech flushed,
    // mark-as-read countdown), fetches and prepares the body and speaks the next section from
    // the reading position. Returns true when text remains after what was spoken.
    bool speak_body();

    int reading_position() const { return m_position; }
    // Another message was selected, or the Inbox view was rebuilt: the next reading starts at
    // the top.
    void reset_reading_position() { m_position = 0; }

    // 40 ticks of the 250 ms timer: a message is marked read after 10 s of reading.
    static constexpr int MARK_READ_TICKS = 40;

private:
    void set_up_reading();

    SpeechOutput& m_speech;
    OptionsRecord const& m_options;
    BodySource& m_body;
    SpeechHost& m_host;
    int m_position = 0;
};

} // namespace ambrel
