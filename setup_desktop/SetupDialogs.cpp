/*
 * Builds the installer's dialogs from shared helpers: make_dialog() creates the window and its
 * layout, then texts and buttons are added from top to bottom. The dialogs come back unopened, and
 * the caller opens them and reads the answer from QDialog's own result.
 */
#include "SetupDialogs.h"

#include "SetupTexts.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel::setup {

namespace {

// The object name lets a test find the label without relying on its wording.
QLabel* add_text(QDialog* dialog, QVBoxLayout* layout, char const* name, QString const& text)
{
    auto* label = new QLabel(text, dialog);
    label->setObjectName(name);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

// The accepting button is the default one, as Enter should accept; Cancel rejects.
void add_buttons(QDialog* dialog, QVBoxLayout* layout, QString const& accept_text)
{
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* accept = buttons->addButton(accept_text, QDialogButtonBox::AcceptRole);
    accept->setObjectName("accept");
    accept->setDefault(true);
    QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName("cancel");
    // The two roles become QDialog's Accepted and Rejected results, which is what the caller's
    // finished() handler sees.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

// Hands the layout back through the reference, so callers can pass a null pointer in. Creating the
// layout with the dialog as parent installs it there, and the dialog then owns it.
QDialog* make_dialog(char const* name, QString const& caption, QWidget* parent, QVBoxLayout*& layout)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setWindowTitle(caption);
    dialog->setModal(true);
    layout = new QVBoxLayout(dialog);
    return dialog;
}

} // namespace

QDialog* make_welcome_dialog(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = make_dialog("welcome", SETUP_CAPTION, parent, layout);
    add_text(dialog, layout, "intro", WELCOME_INTRO);
    add_text(dialog, layout, "advice", WELCOME_ADVICE);
    add_buttons(dialog, layout, INSTALL_BUTTON);
    return dialog;
}

QDialog* make_licence_dialog(QString const& licence_text, QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = make_dialog("licence", LICENCE_CAPTION, parent, layout);
    auto* text = new QPlainTextEdit(dialog);
    text->setObjectName("licence_text");
    text->setReadOnly(true);
    // Set as plain text, so anything in the licence that looks like markup is shown literally.
    text->setPlainText(licence_text);
    // Both colours are set together: with a white base alone, a dark theme's light text would be
    // hard to read.
    QPalette palette = text->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    text->setPalette(palette);
    text->setMinimumSize(480, 260);
    layout->addWidget(text);
    add_text(dialog, layout, "note", LICENCE_NOTE);
    add_text(dialog, layout, "advice", LICENCE_ADVICE);
    add_buttons(dialog, layout, "OK");
    return dialog;
}

QDialog* make_ready_dialog(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = make_dialog("ready", READY_CAPTION, parent, layout);
    add_text(dialog, layout, "text", READY_TEXT);
    add_buttons(dialog, layout, DOWNLOAD_BUTTON);
    return dialog;
}

QString licence_text(QString const& path)
{
    QFile file(path);
    // The replacement text is returned like a licence, so the dialog still opens and shows it.
    if (!file.open(QIODevice::ReadOnly))
        return LICENCE_MISSING;
    return QString::fromUtf8(file.readAll());
}

} // namespace ambrel::setup
