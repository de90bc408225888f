/*
 * Turns a message body into speech: the host and speech output are made ready, the body source
 * delivers the spoken form, and the text is spoken whole or one section at a time. The source may
 * answer later, so a reading number ties each answer to its request.
 */
#include "BodyReader.h"

#include "MailFacts.h"
#include "OptionsRecord.h"
#include "SpeechHost.h"
#include "SpeechOutput.h"
#include "TextRules.h"

namespace ambrel {

BodyReader::BodyReader(SpeechOutput& speech, OptionsRecord const& options, BodySource& body,
    SpeechHost& host)
    : m_speech(speech)
    , m_options(options)
    , m_body(body)
    , m_host(host)
{
}

void BodyReader::set_up_reading()
{
    m_host.set_tap_and_hold(true);
    m_host.enable_play_pause();
    m_host.press_play();
    m_speech.set_paused(false);
    m_speech.flush();
    // A countdown already running is kept, so going on to the next section doesn't start the wait
    // again.
    if (!m_host.mark_read_countdown_running())
        m_host.start_mark_read_countdown(MARK_READ_TICKS);
    m_host.set_reading_in_progress(true);
}

// This default answers before it returns, on the caller's thread.
void BodySource::spoken_body(std::function<void(QString)> ready)
{
    ready(BodyReader::spoken_form(body_text()));
}

QString BodyReader::spoken_form(QString body)
{
    bool const cut = body.size() > READ_BODY_LIMIT;
    if (cut)
        body = cut_for_speech(std::move(body), READ_BODY_LIMIT);
    QString text = prepare_body(std::move(body));
    // Added after the text rules have run, so they can't alter the note.
    if (cut)
        text += QString("\n\n") + BODY_CUT_NOTE;
    text.remove('\r');
    return text;
}

void BodyReader::speak_body(std::function<void(bool)> started)
{
    set_up_reading();
    // If this is reading 4 and cancel() makes the count 5, the late answer no longer matches and
    // is dropped without calling `started`.
    int const reading = ++m_reading;
    m_body.spoken_body([this, reading, started = std::move(started)](QString text) {
        // A stop or another reading while the body was being prepared wins.
        if (reading != m_reading)
            return;
        started(speak_prepared(text));
    });
}

bool BodyReader::speak_prepared(QString const& text)
{
    if (text.isEmpty()) {
        m_speech.speak(QString::fromLatin1(NO_BODY_TEXT), SpeechStyle::help);
        return false;
    }
    if (m_options.playback_option() != 1) {
        m_speech.speak(text, SpeechStyle::message);
        return false;
    }
    Section section = next_section(text, m_position);
    m_speech.speak(section.text, SpeechStyle::message);
    return section.more;
}

} // namespace ambrel
