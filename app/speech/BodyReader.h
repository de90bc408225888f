#pragma once

// Reads the selected message's body aloud in the message voice, whole or section by section,
// remembering where the last section ended.

#include <QString>

#include <functional>

namespace ambrel {

class BodySource;
class OptionsRecord;
class SpeechHost;
class SpeechOutput;

class BodyReader {
public:
    BodyReader(SpeechOutput& speech, OptionsRecord const& options, BodySource& body, SpeechHost& host);

    // Sets up the reading (tap-and-hold, Play and Pause buttons, pause cleared, speech flushed,
    // mark-as-read countdown), has the body source prepare the body and speaks the next section
    // from the reading position. `started` then receives true when text remains after what was
    // spoken: at once, or once a long body has been prepared; never when cancel() or another
    // reading came first.
    void speak_body(std::function<void(bool)> started);
    // Gives up a reading whose body is still being prepared.
    void cancel() { ++m_reading; }
    // The body as it is read aloud: cut after READ_BODY_LIMIT characters with a note saying so,
    // prepared by the text rules, without carriage returns. Any thread.
    static QString spoken_form(QString body);

    int reading_position() const { return m_position; }
    // Another message was selected, or the Inbox view was rebuilt: the next reading starts at
    // the top.
    void reset_reading_position() { m_position = 0; }

    // 40 ticks of the 250 ms timer: a message is marked read after 10 s of reading.
    static constexpr int MARK_READ_TICKS = 40;

private:
    void set_up_reading();
    bool speak_prepared(QString const& text);

    SpeechOutput& m_speech;
    OptionsRecord const& m_options;
    BodySource& m_body;
    SpeechHost& m_host;
    int m_position = 0;
    int m_reading = 0;
};

} // namespace ambrel
