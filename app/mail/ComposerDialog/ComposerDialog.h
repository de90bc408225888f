#pragma once

// The composer on screen: To, Cc, Bcc, Subject, the text and the attached files of one draft,
// from the dialog template and the two Send pictures of the resource library. Send works only
// with a To address; a field longer than its limit is named in a note before anything is cut.

#include "ComposeDraft.h"

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace ambrel {

// Where the composer gets a file to attach: the file-open dialog, or what a test gives.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // An existing file's full path; empty when the user chose none.
    virtual QString choose_file(QWidget* parent) = 0;
};

class FileDialogChooser final : public FileChooser {
public:
    QString choose_file(QWidget* parent) override;
};

class ComposerDialog final : public QObject {
    Q_OBJECT
public:
    // `send_off` and `send_on` picture the Send button without and with a To address. The draft
    // and the chooser outlive the dialog.
    ComposerDialog(QByteArray const& ui_template, QPixmap const& send_off, QPixmap const& send_on,
        ComposeDraft& draft, FileChooser& chooser, QWidget* parent);
    ~ComposerDialog() override;

    // Receives the code of a sent message's delivery, which may come after the dialog is gone.
    void set_sent_handler(std::function<void(store::StoreCode)> handler) { m_sent = std::move(handler); }

    QDialog* dialog() const { return m_dialog; }
    // False when the template lacks one of the composer's controls; such a dialog is not shown.
    bool usable() const { return m_usable; }
    DraftFields fields() const;
    bool send_enabled() const;

    // The buttons' work, public so that keys and tests reach it.
    void send();
    void save();
    void add_attachment();
    void remove_attachment();

Q_SIGNALS:
    // The dialog has closed; `handed_over` after Send or Save (even when the store failed, which
    // has been shown), not after Cancel.
    void closed(bool handed_over);

private:
    void update_send();
    void update_cut_note();
    void show_list_menu(QPoint position);
    void close_with(bool handed_over);

    QPointer<QDialog> m_dialog;
    ComposeDraft& m_draft;
    FileChooser& m_chooser;
    QPixmap m_send_off;
    QPixmap m_send_on;
    std::function<void(store::StoreCode)> m_sent;
    QLineEdit* m_to = nullptr;
    QLineEdit* m_cc = nullptr;
    QLineEdit* m_bcc = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QListWidget* m_attachments = nullptr;
    QLabel* m_cut_note = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    bool m_usable = false;
    bool m_closed = false;
};

} // namespace ambrel
