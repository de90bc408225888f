/*
 * Builds a tabbed sheet from loaded forms and ties each control to a value in the options record.
 * The constructor makes the frame, add_page() picks the set-up method for each page, and that
 * method shows the stored value before it connects the control. A change then runs one fixed path:
 * the handler calls a setter on m_options, then store() saves the record. Initial values therefore
 * cause no saving. Controls are found by object name, so the templates and the names used here
 * must agree.
 */
#include "OptionsSheet.h"

#include "OptionsRecord.h"
#include "Settings.h"
#include "SpeechOutput.h"
#include "VoiceTable.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// The tab of each page template, with the key that reaches it.
QString tab_title(int number)
{
    // The marked letters T, L, E, N, P and G all differ, so each Alt key reaches a single tab. A
    // new page needs a free letter.
    switch (number) {
    case 204:
        return "&TTS";
    case 208:
        return "&Listen";
    case 205:
        return "H&eader";
    case 206:
        return "&Navigation";
    case 207:
        return "&Playback";
    case 203:
        return "&General";
    default:
        return {};
    }
}

// 50 gives "Pitch: 50%  ". The second percent sign has no digit after it, so arg() leaves it as
// text.
QString pitch_text(int value)
{
    return QString("Pitch: %1%  ").arg(value);
}

QString speed_text(int value)
{
    return QString("Speed: %1 wpm  ").arg(value);
}

} // namespace

OptionsSheet::OptionsSheet(OptionsRecord& options, Settings& settings, SpeechOutput& speech,
    TemplateSource const& templates, QWidget* parent)
    : QDialog(parent)
    , m_options(options)
    , m_settings(settings)
    , m_speech(speech)
{
    setObjectName("optionsSheet");
    setWindowTitle("Options");
    setAccessibleName("Options");
    setAccessibleDescription("Voices, listening, header, navigation, playback and general options; "
                             "each change takes effect at once");
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("optionsTabs");
    m_tabs->setTabPosition(QTabWidget::South);
    // Every page's tab stays in sight; the sheet widens to hold them.
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setAccessibleName("Option pages");
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName("buttons");
    QPushButton* done = buttons->button(QDialogButtonBox::Close);
    done->setObjectName("done");
    // No Alt key of its own: the pages use the letters; Escape closes the sheet too.
    done->setText("Done");
    done->setAccessibleName("Done");
    done->setAccessibleDescription("Closes the options; every change is already kept");
    // A Close button has the reject role, so the box emits rejected(). The sheet still ends with
    // accept(), as there is nothing to cancel.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);

    // Pages are added in array order, which sets the tab order. A missing template shifts the
    // later tabs, so a tab index is not a position in PAGE_TEMPLATES.
    for (int number : PAGE_TEMPLATES) {
        QWidget* page = build_template(templates(number), m_tabs);
        if (page)
            add_page(page, number);
    }
}

// The pitch setting is converted for the given voice by average_pitch(), while the rate goes in
// unchanged: 180 gives "[:rate 180]". The name fills both the command and the spoken sentence.
QString OptionsSheet::sample_text(uint32_t voice, uint32_t pitch_setting, uint32_t rate)
{
    QString const name = QString::fromLatin1(voice_row(voice).name);
    return QString("[:name %1] [:dv ap %2] [:rate %3] This is the %4 voice")
        .arg(name)
        .arg(average_pitch(pitch_setting, voice))
        .arg(rate)
        .arg(name);
}

// The number selects both the set-up here and the title in tab_title(), so a new page needs a case
// in each. The counts 4, 2 and 2 are the numbers of radio buttons looked for on the page.
void OptionsSheet::add_page(QWidget* page, int number)
{
    switch (number) {
    case 204:
        set_up_tts(page);
        break;
    case 208:
        set_up_listen(page);
        break;
    case 205:
        set_up_choice(page, "header", 4, m_options.header_option(),
            [this](uint32_t v) { m_options.set_header_option(v); });
        break;
    case 206:
        set_up_choice(page, "navigation", 2, m_options.navigation_option(),
            [this](uint32_t v) { m_options.set_navigation_option(v); });
        break;
    case 207:
        set_up_choice(page, "playback", 2, m_options.playback_option(),
            [this](uint32_t v) { m_options.set_playback_option(v); });
        break;
    case 203:
        set_up_general(page);
        break;
    default:
        break;
    }
    int const index = m_tabs->addTab(page, tab_title(number));
    m_tabs->setTabToolTip(index, page->accessibleDescription());
}

void OptionsSheet::set_up_tts(QWidget* page)
{
    // The setters capture this reference to the record itself, not to a local object, so they stay
    // valid after the method returns.
    OptionsRecord& o = m_options;
    set_up_voice(page, "msg", o.msg_selected_voice(), o.msg_voice_pitch(), o.msg_voice_rate(),
        { .set_voice = [&o](uint32_t v) { o.set_msg_selected_voice(v); },
            .set_pitch = [&o](uint32_t v) { o.set_msg_voice_pitch(v); },
            .set_rate = [&o](uint32_t v) { o.set_msg_voice_rate(v); } });
    set_up_voice(page, "help", o.help_selected_voice(), o.help_voice_pitch(), o.help_voice_rate(),
        { .set_voice = [&o](uint32_t v) { o.set_help_selected_voice(v); },
            .set_pitch = [&o](uint32_t v) { o.set_help_voice_pitch(v); },
            .set_rate = [&o](uint32_t v) { o.set_help_voice_rate(v); } });
}

// Serves both voices; the prefix tells their controls apart, so "msg" finds "msgVoice", "msgPitch"
// and so on. The caller passes only the setters in `c`, and the widget pointers are filled in
// here. Each handler keeps its own copy of `c`, because the parameter is gone by the time a signal
// arrives.
void OptionsSheet::set_up_voice(
    QWidget* page, QString const& prefix, uint32_t voice, uint32_t pitch, uint32_t rate, VoiceControls c)
{
    c.voice = control<QComboBox>(page, prefix + "Voice");
    c.pitch = control<QSlider>(page, prefix + "Pitch");
    c.pitch_label = control<QLabel>(page, prefix + "PitchLabel");
    c.speed = control<QSlider>(page, prefix + "Speed");
    c.speed_label = control<QLabel>(page, prefix + "SpeedLabel");
    c.test = control<QPushButton>(page, prefix + "Test");

    if (c.voice) {
        // Items from the template are dropped, so that a list index is also a row of VoiceTable.
        c.voice->clear();
        for (VoiceRow const& row : VoiceTable)
            c.voice->addItem(QString::fromLatin1(row.name));
        // A stored voice beyond the table selects nothing, and the test button then stays silent.
        c.voice->setCurrentIndex(voice < VoiceTable.size() ? int(voice) : -1);
    }
    // Without tracking a slider reports its value only once a drag ends, so the label and the
    // option stay as they were while the thumb moves; steps and keys report at once.
    auto set_up_slider
        = [](QSlider* slider, int minimum, int maximum, uint32_t value, QLabel* label, QString (*text)(int)) {
              if (!slider)
                  return;
              slider->setRange(minimum, maximum);
              slider->setTracking(false);
              // The clamp affects only the thumb: a stored rate of 400 puts it at 350, and the
              // record keeps 400 until the user changes something.
              slider->setValue(int(std::clamp<uint32_t>(value, uint32_t(minimum), uint32_t(maximum))));
              if (label)
                  label->setText(text(int(value)));
          };
    set_up_slider(c.pitch, 1, 100, pitch, c.pitch_label, pitch_text);
    set_up_slider(c.speed, 150, 350, rate, c.speed_label, speed_text);

    if (c.pitch) {
        connect(c.pitch, &QSlider::valueChanged, this, [this, c](int value) {
            if (c.pitch_label)
                c.pitch_label->setText(pitch_text(value));
            // The record must be updated before store(), which saves whatever it holds at that
            // moment.
            c.set_pitch(uint32_t(value));
            store();
        });
    }
    if (c.speed) {
        connect(c.speed, &QSlider::valueChanged, this, [this, c](int value) {
            if (c.speed_label)
                c.speed_label->setText(speed_text(value));
            c.set_rate(uint32_t(value));
            store();
        });
    }
    // A new speaker starts at its own pitch.
    if (c.voice) {
        // activated() comes from a choice by the user, not from setCurrentIndex(). It also fires
        // when the same voice is picked again, which resets the pitch too.
        connect(c.voice, &QComboBox::activated, this, [this, c](int index) {
            if (index < 0)
                return;
            c.set_voice(uint32_t(index));
            c.set_pitch(50);
            if (c.pitch) {
                // The record already has the 50, so the slider moves silently; its own handler
                // would save a second time. The reset also works when the template has no pitch
                // slider.
                QSignalBlocker quiet(c.pitch);
                c.pitch->setValue(50);
            }
            if (c.pitch_label)
                c.pitch_label->setText(pitch_text(50));
            store();
        });
    }
    // Nothing is stopped first, so tests pressed one after another queue.
    if (c.test) {
        connect(c.test, &QPushButton::clicked, this, [this, c] {
            if (!c.voice || c.voice->currentIndex() < 0)
                return;
            // The test speaks with what the controls show, falling back to pitch 50 and rate 180
            // for a missing slider. During a drag, value() is still the last reported one.
            uint32_t const pitch_setting = c.pitch ? uint32_t(c.pitch->value()) : 50;
            uint32_t const speed = c.speed ? uint32_t(c.speed->value()) : 180;
            m_speech.speak(
                sample_text(uint32_t(c.voice->currentIndex()), pitch_setting, speed), SpeechStyle::raw);
        });
    }
}

void OptionsSheet::set_up_listen(QWidget* page)
{
    if (auto* beep = control<QCheckBox>(page, "listenBeep")) {
        beep->setChecked(m_options.listen_beep());
        // clicked() is not emitted by setChecked(), so only a real click reaches the record.
        connect(beep, &QCheckBox::clicked, this, [this](bool on) {
            m_options.set_listen_beep(on);
            store();
        });
    }
}

// Buttons prefix1..prefixN select the values 1..N; a stored value outside them leaves all clear.
void OptionsSheet::set_up_choice(QWidget* page, QString const& prefix, int count, uint32_t stored,
    std::function<void(uint32_t)> const& set)
{
    // With prefix "header", count 4 and a stored 3, the loop visits header1 to header4 and checks
    // header3. A missing button is passed over without renumbering the others.
    for (int value = 1; value <= count; ++value) {
        auto* button = control<QRadioButton>(page, prefix + QString::number(value));
        if (!button)
            continue;
        button->setChecked(stored == uint32_t(value));
        // `set` is captured by copy because the caller's function object is a temporary. Only the
        // button pressed emits clicked(), not the one it clears, so a choice is saved once.
        connect(button, &QRadioButton::clicked, this, [this, set, value] {
            set(uint32_t(value));
            store();
        });
    }
}

void OptionsSheet::set_up_general(QWidget* page)
{
    // Both check boxes here follow the pattern of the listening page, each with its own null test,
    // so one can be absent without affecting the other.
    if (auto* footer = control<QCheckBox>(page, "sentMailFooter")) {
        footer->setChecked(m_options.sent_mail_footer());
        connect(footer, &QCheckBox::clicked, this, [this](bool on) {
            m_options.set_sent_mail_footer(on);
            store();
        });
    }
    if (auto* original = control<QCheckBox>(page, "includeOriginal")) {
        original->setChecked(m_options.include_original());
        connect(original, &QCheckBox::clicked, this, [this](bool on) {
            m_options.set_include_original(on);
            store();
        });
    }
    // The HTML view has no ClearType switch here; the option keeps the value it was loaded with.
    if (auto* clear_type = control<QCheckBox>(page, "clearType")) {
        // No handler is connected, so clearing the box does not touch the stored option.
        clear_type->setChecked(false);
        clear_type->setEnabled(false);
    }
}

// The shared last step of the handlers. It takes no argument, as the setters have already put the
// new value into m_options.
void OptionsSheet::store()
{
    m_options.save(m_settings);
}

} // namespace ambrel
