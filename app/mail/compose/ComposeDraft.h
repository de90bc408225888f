#pragma once

// One message being written on screen: its fields as the mode starts them, up to six attached
// files, the forwarded or edited message's attachments copied into private temporary files, the
// field limits and the address check, and saving or sending through the composer.

#include "MailComposer.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

namespace ambrel {

enum class ComposeMode { New, Forward, Edit };

struct DraftFields {
    QString to, cc, bcc, subject, body;
};

// Longest texts kept when a message is saved or sent; longer ones are cut.
inline constexpr int ADDRESS_FIELD_LIMIT = 259;
inline constexpr int SUBJECT_FIELD_LIMIT = 99;
inline constexpr int BODY_FIELD_LIMIT = 4095;
// Longest subject a forward or an edit starts with.
inline constexpr int START_SUBJECT_LIMIT = 259;
// Longest name of a temporary attachment file.
inline constexpr int TEMPORARY_NAME_LIMIT = 100;

// The names of the fields that are longer than their limits, in the order To, Cc, Bcc,
// Subject, body.
QStringList fields_over_limit(DraftFields const& fields);
// The fields cut to their limits.
DraftFields cut_to_limits(DraftFields fields);
// The box text of the first non-empty field (To, Cc, Bcc) without both "@" and "."; nothing
// when all are plausible.
std::optional<QString> recipient_error(DraftFields const& fields);
// An attachment's name as a file name of its own: no folders, no leading dots, at most
// TEMPORARY_NAME_LIMIT characters with its extension kept; "attachment" when nothing is left.
QString temporary_file_name(QString const& name);

class ComposeDraft {
public:
    // Forward and Edit start from the list's selected message, whose attachments are copied into
    // files in a private folder of Ambrel's runtime folder. Edit sets the composer's edit flag
    // until the draft is gone.
    ComposeDraft(MailComposer& composer, MessageList& list, MessageReader& reader, ComposeMode mode,
        bool include_original);
    ~ComposeDraft();
    ComposeDraft(ComposeDraft const&) = delete;
    ComposeDraft& operator=(ComposeDraft const&) = delete;

    ComposeMode mode() const { return m_mode; }
    DraftFields const& initial() const { return m_initial; }
    QStringList const& attachment_paths() const { return m_paths; }
    // The temporary files made for the forwarded or edited message's attachments.
    QStringList const& temporary_files() const { return m_temporary; }
    // The folder that holds them; empty when none was needed.
    QString temporary_folder() const;

    // False when six files are attached already (the choice is dropped).
    bool add_attachment(QString const& path);
    // Removes attached file `index` (in the order they were attached); the others keep their
    // order, so that the list on screen and the files sent stay the same.
    void remove_attachment(int index);

    // Saves into Drafts (an empty To becomes "[no recipients]", an empty Subject "[no
    // subject]"). Returns 0 or the store code.
    store::StoreCode save(DraftFields const& fields);
    // Submits through the account's sending path; `sent` as for MailComposer::send_message.
    store::StoreCode send(DraftFields const& fields, std::function<void(store::StoreCode)> sent);

private:
    void start_from_selected(bool include_original);
    void copy_attachments();
    store::StoreCode reopen_edited();

    MailComposer& m_composer;
    MessageList& m_list;
    MessageReader& m_reader;
    ComposeMode m_mode;
    QByteArray m_selected_id;
    DraftFields m_initial;
    QStringList m_paths;
    QStringList m_temporary;
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace ambrel
