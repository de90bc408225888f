/*
 * Builds a dialog at run time from a template, fills it from one draft, and turns buttons,
 * shortcuts, the Delete key and a context menu into calls on that draft. The constructor looks the
 * controls up by name and connects them once every one is found. Edits then flow through
 * textChanged to the Send button and the cut note. Send, Save and Cancel end in close_with(),
 * where m_closed lets the first through and turns later ones away. List rows and the draft's
 * attachment paths must keep one order, because removal goes by row number.
 */
#include "ComposerDialog.h"

#include "Notifier.h"

#include <QAccessible>
#include <QBuffer>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QUiLoader>

namespace ambrel {

namespace {

// Returns a dialog even when the template is empty, does not load or has another kind of widget at
// its root. The plain QDialog made then has no children, so the constructor's lookups fail and
// usable() is false.
QDialog* load_dialog(QByteArray const& ui_template, QWidget* parent)
{
    QBuffer buffer;
    buffer.setData(ui_template);
    if (!ui_template.isEmpty() && buffer.open(QIODevice::ReadOnly)) {
        QUiLoader loader;
        QWidget* widget = loader.load(&buffer, parent);
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            return dialog;
        // The loader may have built a widget that is not a dialog; it would otherwise stay behind
        // as a child of the parent. Deleting null is harmless when nothing was loaded.
        delete widget;
    }
    return new QDialog(parent);
}

// Delete on the attachment list removes the selected file.
class DeleteKeyFilter final : public QObject {
public:
    DeleteKeyFilter(QObject* parent, std::function<void()> action)
        : QObject(parent)
        , m_action(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            m_action();
            // True ends the event here, so the list does not handle the key as well.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

QString FileDialogChooser::choose_file(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, "Add Attachment", {}, "All Files (*)");
}

ComposerDialog::ComposerDialog(QByteArray const& ui_template, QPixmap const& send_off, QPixmap const& send_on,
    ComposeDraft& draft, FileChooser& chooser, QWidget* parent)
    : m_dialog(load_dialog(ui_template, parent))
    , m_draft(draft)
    , m_chooser(chooser)
    , m_send_off(send_off)
    , m_send_on(send_on)
{
    // The names looked up below are the contract with the template: renaming a control there makes
    // the whole dialog unusable.
    m_dialog->setObjectName("composerDialog");
    m_to = m_dialog->findChild<QLineEdit*>("toField");
    m_cc = m_dialog->findChild<QLineEdit*>("ccField");
    m_bcc = m_dialog->findChild<QLineEdit*>("bccField");
    m_subject = m_dialog->findChild<QLineEdit*>("subjectField");
    m_body = m_dialog->findChild<QPlainTextEdit*>("bodyField");
    m_attachments = m_dialog->findChild<QListWidget*>("attachmentList");
    m_cut_note = m_dialog->findChild<QLabel*>("cutNote");
    m_send = m_dialog->findChild<QPushButton*>("sendButton");
    m_add = m_dialog->findChild<QPushButton*>("addAttachment");
    m_remove = m_dialog->findChild<QPushButton*>("removeAttachment");
    auto* save_button = m_dialog->findChild<QPushButton*>("saveButton");
    auto* cancel_button = m_dialog->findChild<QPushButton*>("cancelButton");
    m_usable = m_to && m_cc && m_bcc && m_subject && m_body && m_attachments && m_cut_note && m_send && m_add
        && m_remove && save_button && cancel_button;
    // Leaves before anything is connected, so the slots that use the control pointers unchecked
    // cannot be reached from a signal.
    if (!m_usable)
        return;

    DraftFields const& initial = draft.initial();
    m_to->setText(initial.to);
    m_cc->setText(initial.cc);
    m_subject->setText(initial.subject);
    // The editor keeps line feeds only, as the store does.
    m_body->setPlainText(QString(initial.body).replace("\r\n", "\n"));
    for (QString const& path : draft.attachment_paths())
        m_attachments->addItem(QFileInfo(path).fileName());
    if (m_attachments->count() > 0)
        m_attachments->setCurrentRow(0);
    m_add->setEnabled(draft.attachment_paths().size() < MAX_ATTACHMENTS);

    // Connected after the fields are filled, so the initial texts do not run the slots. The two
    // update calls at the end set the first state once instead.
    connect(m_to, &QLineEdit::textChanged, this, &ComposerDialog::update_send);
    for (QLineEdit* field : { m_to, m_cc, m_bcc, m_subject })
        connect(field, &QLineEdit::textChanged, this, &ComposerDialog::update_cut_note);
    connect(m_body, &QPlainTextEdit::textChanged, this, &ComposerDialog::update_cut_note);
    connect(m_send, &QPushButton::clicked, this, &ComposerDialog::send);
    connect(save_button, &QPushButton::clicked, this, &ComposerDialog::save);
    connect(cancel_button, &QPushButton::clicked, m_dialog, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &ComposerDialog::add_attachment);
    connect(m_remove, &QPushButton::clicked, this, &ComposerDialog::remove_attachment);
    // The list emits this signal only under the Qt::CustomContextMenu policy, which must come from
    // the template since it is not set here.
    connect(m_attachments, &QListWidget::customContextMenuRequested, this, &ComposerDialog::show_list_menu);
    // The filter sits on the list alone, so Delete in the text fields still edits text.
    m_attachments->installEventFilter(new DeleteKeyFilter(this, [this] { remove_attachment(); }));
    // The shortcut works while the Send button is disabled, which is why send() tests
    // send_enabled() itself.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), m_dialog), &QShortcut::activated, this,
        &ComposerDialog::send);
    connect(new QShortcut(QKeySequence::Save, m_dialog), &QShortcut::activated, this, &ComposerDialog::save);
    // Cancel and other ways of rejecting the dialog all arrive here.
    connect(m_dialog, &QDialog::rejected, this, [this] { close_with(false); });
    update_send();
    update_cut_note();
}

ComposerDialog::~ComposerDialog()
{
    // The QPointer turns null if the parent has already deleted the dialog, and this delete then
    // does nothing.
    delete m_dialog.data();
}

DraftFields ComposerDialog::fields() const
{
    if (!m_usable)
        return {};
    return { m_to->text(), m_cc->text(), m_bcc->text(), m_subject->text(), m_body->toPlainText() };
}

bool ComposerDialog::send_enabled() const
{
    // Any text in To is enough: "bob" enables the button, and send() then holds it back through
    // recipient_error().
    return m_usable && !m_to->text().isEmpty();
}

void ComposerDialog::update_send()
{
    bool const enabled = send_enabled();
    m_send->setEnabled(enabled);
    QPixmap const& picture = enabled ? m_send_on : m_send_off;
    m_send->setIcon(picture.isNull() ? QIcon() : QIcon(picture));
}

void ComposerDialog::update_cut_note()
{
    QStringList const over = fields_over_limit(fields());
    m_cut_note->setVisible(!over.isEmpty());
    if (over.isEmpty()) {
        // Emptying the label makes the comparison below fail the next time a field is too long, so
        // the note is announced again even with the same words.
        m_cut_note->clear();
        return;
    }
    QStringList parts;
    for (QString const& name : over) {
        // The names must match the spelling fields_over_limit() returns; any name other than these
        // two gets the address limit.
        int const limit = name == "Subject" ? SUBJECT_FIELD_LIMIT
            : name == "message text"        ? BODY_FIELD_LIMIT
                                            : ADDRESS_FIELD_LIMIT;
        parts << QString("%1 (only the first %2 characters are kept)").arg(name).arg(limit);
    }
    QString const text = "Too long, cut when the message is saved or sent: " + parts.join(", ") + ".";
    if (text == m_cut_note->text())
        return;
    m_cut_note->setText(text);
    // A screen reader says the note when it appears or changes, not at every key.
    QAccessibleEvent alert(m_cut_note, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    // Room for the note at once, not only at the next layout pass.
    if (m_dialog->layout())
        m_dialog->layout()->activate();
}

void ComposerDialog::send()
{
    if (!send_enabled() || m_closed)
        return;
    // One copy of the fields is both checked and sent. A recipient error returns with the dialog
    // still open, so the user can correct the address.
    DraftFields const current = fields();
    if (auto error = recipient_error(current)) {
        notify(*error, "Recipient Error");
        return;
    }
    // The lambda holds a copy of the handler and not `this`, so it can run after the composer is
    // destroyed. A handler set after this point does not affect this message.
    store::StoreCode const code = m_draft.send(current, [sent = m_sent](store::StoreCode result) {
        if (sent)
            sent(result);
    });
    if (code != store::STORE_OK)
        notify("Unable to send message", "ERROR");
    close_with(true);
}

void ComposerDialog::save()
{
    if (!m_usable || m_closed)
        return;
    store::StoreCode const code = m_draft.save(fields());
    if (code != store::STORE_OK)
        notify("Unable to send message", "ERROR");
    close_with(true);
}

void ComposerDialog::add_attachment()
{
    if (!m_usable || m_draft.attachment_paths().size() >= MAX_ATTACHMENTS)
        return;
    QString const path = m_chooser.choose_file(m_dialog);
    // A path the draft refuses gets no row either; otherwise later row numbers would point at the
    // wrong file in the draft.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !m_draft.add_attachment(path))
        return;
    m_attachments->addItem(QFileInfo(path).fileName());
    // The first row becomes current, not the new one, so Delete has a target straight after an
    // addition.
    m_attachments->setCurrentRow(0);
    m_add->setEnabled(m_draft.attachment_paths().size() < MAX_ATTACHMENTS);
}

void ComposerDialog::remove_attachment()
{
    if (!m_usable)
        return;
    int const row = m_attachments->currentRow();
    if (row < 0)
        return;
    // The row is passed to the draft before the list changes. takeItem() gives up ownership of the
    // item, hence the delete.
    m_draft.remove_attachment(row);
    delete m_attachments->takeItem(row);
    m_add->setEnabled(true);
}

void ComposerDialog::show_list_menu(QPoint position)
{
    // popup() returns at once, so the menu must outlive this function; it deletes itself when it
    // closes.
    auto* menu = new QMenu(m_dialog);
    menu->setObjectName("attachmentMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* add = menu->addAction("Add Attachment", this, &ComposerDialog::add_attachment);
    add->setEnabled(m_draft.attachment_paths().size() < MAX_ATTACHMENTS);
    if (m_attachments->currentItem())
        menu->addAction("Delete Attachment", this, &ComposerDialog::remove_attachment);
    menu->popup(m_attachments->viewport()->mapToGlobal(position));
}

void ComposerDialog::close_with(bool handed_over)
{
    if (m_closed)
        return;
    // Set before done(), whose rejected signal comes back into this method and must find it
    // closed. After Cancel the dialog is already hidden, so done() is skipped and only the signal
    // is left to emit.
    m_closed = true;
    if (m_dialog->isVisible())
        m_dialog->done(handed_over ? QDialog::Accepted : QDialog::Rejected);
    Q_EMIT closed(handed_over);
}

} // namespace ambrel
