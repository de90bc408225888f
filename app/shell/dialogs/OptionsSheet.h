#pragma once

// The "Options" property sheet: six pages built from the resource library's templates, in this
// tab order: TTS (204), Listen (208), Header (205), Navigation (206), Playback (207) and
// General (203). Each change goes into the options record and is written to the settings at
// once; closing the sheet undoes nothing.

#include "DialogTemplate.h"

#include <QDialog>
#include <array>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;

namespace ambrel {

class OptionsRecord;
class Settings;
class SpeechOutput;

class OptionsSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr std::array<int, 6> PAGE_TEMPLATES = { 204, 208, 205, 206, 207, 203 };

    // `options`, `settings` and `speech` outlive the sheet. A page whose template is missing is
    // left out; a control missing from its template is skipped.
    OptionsSheet(OptionsRecord& options, Settings& settings, SpeechOutput& speech,
        TemplateSource const& templates, QWidget* parent);

    QTabWidget* tabs() const { return m_tabs; }

    // "[:name %s] [:dv ap %d] [:rate %d] This is the %s voice" for a voice row, a pitch setting
    // and a rate.
    static QString sample_text(uint32_t voice, uint32_t pitch_setting, uint32_t rate);

private:
    // The controls of one voice on the TTS page and where its settings live in the record.
    struct VoiceControls {
        QComboBox* voice = nullptr;
        QSlider* pitch = nullptr;
        QLabel* pitch_label = nullptr;
        QSlider* speed = nullptr;
        QLabel* speed_label = nullptr;
        QPushButton* test = nullptr;
        std::function<void(uint32_t)> set_voice;
        std::function<void(uint32_t)> set_pitch;
        std::function<void(uint32_t)> set_rate;
    };

    void add_page(QWidget* page, int number);
    void set_up_tts(QWidget* page);
    void set_up_voice(QWidget* page, QString const& prefix, uint32_t voice, uint32_t pitch, uint32_t rate,
        VoiceControls controls);
    void set_up_listen(QWidget* page);
    void set_up_choice(QWidget* page, QString const& prefix, int count, uint32_t stored,
        std::function<void(uint32_t)> const& set);
    void set_up_general(QWidget* page);
    // Writes the whole record to the settings.
    void store();

    OptionsRecord& m_options;
    Settings& m_settings;
    SpeechOutput& m_speech;
    QTabWidget* m_tabs = nullptr;
};

} // namespace ambrel
