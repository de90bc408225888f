/*
 * Turns requests to speak into engine calls, adding the voice commands for the chosen style on the
 * way. The engine is created by the first start(), and until it runs the speech calls do nothing
 * to it. Speaking, preparing and asking whether a text is prepared all build the engine's text
 * through engine_text(), so the same words and settings give the same string. Logging is separate
 * and works without an engine.
 */
#include "SpeechOutput.h"

#include "EspeakEngine.h"
#include "Notifier.h"
#include "OptionsRecord.h"
#include "Paths.h"
#include "Product.h"

#include <QDateTime>
#include <QFile>
#include <QtDebug>

namespace ambrel {

namespace {

QString const CAPTION = QString::fromLatin1(PRODUCT_NAME);

// An invalid parameter leaves only a debug line. Any other code is reported twice: report_failure
// gets the cause and the WAV alternative, notify shows the shorter text in a box.
void report_start_failure(int code)
{
    if (code == TTS_INVALID_PARAMETER) {
        qDebug("Invalid parameter");
        return;
    }
    QString text = code == TTS_DEVICE_BUSY
        ? QStringLiteral("The current versions of Datebright and Ambrel cannot be run at the same "
                         "time. Please close Datebright first.")
        : QString("Error = %1\n\nExiting out of application").arg(code);
    qDebug().noquote() << CAPTION << text;
    QString const cause = code == TTS_DEVICE_BUSY ? QString("the sound output is in use by another program")
        : code == TTS_BAD_DEVICE   ? QString("there is no sound output device")
        : code == TTS_NO_DRIVER    ? QString("there is no audio system")
                                   : QString("the sound output failed");
    report_failure(QString("the speech output cannot start (error %1): %2; AMBREL_SPEECH_OUT=DIR speaks into "
                           "WAV files instead")
                       .arg(code)
                       .arg(cause));
    notify(text, CAPTION, NoticeIcon::Error);
}

} // namespace

SpeechOutput::SpeechOutput(OptionsRecord const& options, MessageQueue messages,
    std::unique_ptr<AudioDevice> device)
    : m_options(options)
    , m_messages(messages)
    , m_device(std::move(device))
{
}

SpeechOutput::~SpeechOutput()
{
    shutdown();
}

bool SpeechOutput::start()
{
    // The device is moved into the engine here, so m_device is empty afterwards and a second
    // start() reuses the same engine.
    if (!m_engine)
        m_engine = std::make_unique<EspeakEngine>(std::move(m_device));
    // The handler captures this copy instead of `this`, so it does not depend on the SpeechOutput
    // object when an event arrives.
    MessageQueue messages = m_messages;
    int code = m_engine->startup([messages](int event) {
        if (event == TTS_EVENT_AUDIO_STOPPED)
            messages.post(MSG_TTS_DONE);
    });
    if (code == TTS_OK)
        return true;
    report_start_failure(code);
    shutdown();
    return false;
}

// Keeps the engine object, so start() can be called again; without an engine it does nothing.
void SpeechOutput::shutdown()
{
    if (m_engine)
        m_engine->shutdown();
}

bool SpeechOutput::running() const
{
    return m_engine && m_engine->running();
}

QString SpeechOutput::engine_text(QString const& text, SpeechStyle style) const
{
    switch (style) {
    case SpeechStyle::raw:
        return text;
    case SpeechStyle::message:
        return with_voice_commands(text, m_options.msg_selected_voice(), m_options.msg_voice_pitch(),
            m_options.msg_voice_rate());
    case SpeechStyle::help:
        return with_voice_commands(text, m_options.help_selected_voice(),
            m_options.help_voice_pitch(), m_options.help_voice_rate());
    }
    // Reached only by a value outside the enumeration; speak() drops the empty result.
    return {};
}

void SpeechOutput::speak(QString const& text, SpeechStyle style)
{
    // Logged before the checks and without voice commands, so the log also shows texts that were
    // never spoken.
    if (m_logging_enabled)
        log("Say", text);
    if (text.isEmpty() || !running())
        return;
    QString composed = engine_text(text, style);
    if (!composed.isEmpty())
        m_engine->speak(composed);
}

void SpeechOutput::prepare(QStringList const& texts, SpeechStyle style)
{
    if (!running())
        return;
    QStringList composed;
    for (QString const& text : texts) {
        if (!text.isEmpty())
            composed << engine_text(text, style);
    }
    // Passed on even when empty, so that an empty list can drop what was prepared earlier.
    m_engine->prepare(composed);
}

bool SpeechOutput::is_prepared(QString const& text, SpeechStyle style) const
{
    return running() && !text.isEmpty() && m_engine->is_prepared(engine_text(text, style));
}

void SpeechOutput::stop()
{
    if (running())
        m_engine->reset(true);
    // The listener is told even when the engine is not running, so its own pending state is
    // cleared either way.
    if (m_listener)
        m_listener->speech_stopped();
}

// Unlike stop(), this does not tell the listener, and it leaves m_paused as it was.
void SpeechOutput::flush()
{
    if (!running())
        return;
    m_engine->reset(false);
    m_engine->resume();
}

bool SpeechOutput::is_speaking() const
{
    return running() && m_engine->is_speaking();
}

void SpeechOutput::pause()
{
    if (running())
        m_engine->pause();
}

void SpeechOutput::resume()
{
    if (running())
        m_engine->resume();
}

// m_paused is changed only here and by set_paused(); pause() and resume() act on the engine alone,
// so their direct callers must keep the flag in step.
void SpeechOutput::toggle_pause()
{
    if (!is_speaking())
        return;
    if (m_paused)
        resume();
    else
        pause();
    m_paused = !m_paused;
}

QString SpeechOutput::log_path()
{
    return full_path("AmbrelMailLog.txt");
}

void SpeechOutput::reset_log()
{
    QFile file(log_path());
    // The log holds spoken mail.
    if (open_private_file(file, QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}

void SpeechOutput::log(QString const& label, QString const& text)
{
    QFile file(log_path());
    if (!open_private_file(file, QIODevice::WriteOnly | QIODevice::Append))
        return;
    QString const time = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz");
    // The three-argument arg() fills all places in one pass, so a "%1" inside the spoken text is
    // written as it stands. The file is closed on return, after each entry.
    file.write(QString("%1 %2 - %3\n").arg(time, label, text).toUtf8());
}

void SpeechOutput::toggle_logging()
{
    m_logging_enabled = !m_logging_enabled;
    if (m_listener)
        m_listener->logging_switched(m_logging_enabled);
}

} // namespace ambrel
