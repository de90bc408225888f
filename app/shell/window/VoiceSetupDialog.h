#pragma once

// The recognition set-up on screen: the word being asked, the progress over the words, the level
// of the last take, and Skip, Redo and Cancel. It shows what the session says and does only
// what the session does for the same spoken answers.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ambrel {

namespace voice {
class VoiceSetup;
}

class VoiceSetupDialog final : public QDialog {
    Q_OBJECT
public:
    // The session outlives the dialog.
    VoiceSetupDialog(voice::VoiceSetup& setup, QWidget* parent);
    // Reads the session again.
    void refresh();

protected:
    void reject() override;

private:
    voice::VoiceSetup& m_setup;
    QLabel* m_prompt = nullptr;
    QLabel* m_word = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QProgressBar* m_level = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_redo = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace ambrel
