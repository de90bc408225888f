/*
 * Builds the recognition set-up dialog and mirrors the state of the VoiceSetup session it is
 * given. The constructor lays out the widgets, ties the three buttons to the session and calls
 * refresh() once. The buttons and reject() only call the session; the labels, bars and enabled
 * states change in refresh(), which reads the session afresh and keeps no copy of its state.
 */
#include "VoiceSetupDialog.h"

#include "VoiceSetup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// Maximum of the level bar; refresh() limits the peak to it.
constexpr int FULL_SCALE = 32768;

QPushButton* button(QString const& text, QString const& name, QWidget* parent)
{
    auto* push = new QPushButton(text, parent);
    push->setObjectName(name);
    // Buttons in a QDialog are auto-default, so Enter would click one of them; this turns that
    // off.
    push->setAutoDefault(false);
    return push;
}

} // namespace

VoiceSetupDialog::VoiceSetupDialog(voice::VoiceSetup& setup, QWidget* parent)
    : QDialog(parent)
    , m_setup(setup)
{
    setObjectName("voiceSetupDialog");
    setWindowTitle("Recognition Setup");
    auto* layout = new QVBoxLayout(this);
    m_prompt = new QLabel("Please say:", this);
    m_word = new QLabel(this);
    m_word->setObjectName("setupWord");
    QFont large = m_word->font();
    large.setPointSize(large.pointSize() * 2);
    large.setBold(true);
    m_word->setFont(large);
    m_word->setAlignment(Qt::AlignCenter);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName("setupProgress");
    m_progress->setFormat("%v of %m words done");
    m_level = new QProgressBar(this);
    m_level->setObjectName("setupLevel");
    m_level->setRange(0, FULL_SCALE);
    m_level->setTextVisible(false);
    m_status = new QLabel(this);
    m_status->setObjectName("setupStatus");
    m_status->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    m_skip = button("Skip", "setupSkip", this);
    m_redo = button("Redo", "setupRedo", this);
    m_cancel = button("Cancel", "setupCancel", this);
    for (QPushButton* push : { m_skip, m_redo, m_cancel })
        buttons->addWidget(push);
    layout->addWidget(m_prompt);
    layout->addWidget(m_word);
    layout->addWidget(m_progress);
    layout->addWidget(new QLabel("Level of the last take:", this));
    layout->addWidget(m_level);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    connect(m_skip, &QPushButton::clicked, this, [this] { m_setup.skip(); });
    connect(m_redo, &QPushButton::clicked, this, [this] { m_setup.redo(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_setup.cancel(); });
    refresh();
}

void VoiceSetupDialog::refresh()
{
    using Stage = voice::VoiceSetup::Stage;
    m_word->setText(m_setup.word());
    // A range of 0 to 0 would turn QProgressBar into a moving busy indicator, so an empty word
    // list gets 0 to 1.
    m_progress->setRange(0, std::max(1, m_setup.word_count()));
    // The range is set first because QProgressBar ignores a value outside its current range; for
    // the same reason the index is limited to the count.
    m_progress->setValue(std::min(m_setup.word_index(), m_setup.word_count()));
    // A peak of 40000 shows as 32768, a full bar; unlimited, it would be ignored and the previous
    // level would stay.
    m_level->setValue(std::min(m_setup.last_peak(), FULL_SCALE));
    m_status->setText(m_setup.status());
    // Skip and Redo need a word being asked, while Cancel also works during the Adapting stage.
    bool const asking = m_setup.active() && m_setup.stage() != Stage::Adapting;
    // No word is asked for while the takes are learnt or once the session has ended.
    m_prompt->setVisible(asking && !m_setup.word().isEmpty());
    m_skip->setEnabled(asking);
    m_redo->setEnabled(asking);
    m_cancel->setEnabled(m_setup.active());
}

// Escape and the window's close button cancel; the session closes the dialog when it has said so.
void VoiceSetupDialog::reject()
{
    m_setup.cancel();
}

} // namespace ambrel
