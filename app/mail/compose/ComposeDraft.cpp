/*
 * Holds one message while it is written and hands it to the MailComposer to be saved or sent. For
 * a forward or an edit the constructor reads the list's selected message, sets the starting fields
 * and copies its attachments into temporary files, whose paths join the same list as files the
 * user adds. Saving and sending first reopen an edited message, then cut the fields to their
 * limits, fill in placeholders and pass the paths as a fixed set of slots. The free functions
 * check limits and addresses and make file names, and need no draft.
 */
#include "ComposeDraft.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ambrel {

using namespace store;

namespace {

// The pointer to member lets one table serve both the check and the cut, so the two cannot
// disagree about a limit.
struct FieldLimit {
    char const* name;
    QString DraftFields::*field;
    int limit;
};

// In the order the fields are checked and named.
FieldLimit const FIELD_LIMITS[] = {
    { "To", &DraftFields::to, ADDRESS_FIELD_LIMIT },
    { "Cc", &DraftFields::cc, ADDRESS_FIELD_LIMIT },
    { "Bcc", &DraftFields::bcc, ADDRESS_FIELD_LIMIT },
    { "Subject", &DraftFields::subject, SUBJECT_FIELD_LIMIT },
    { "message text", &DraftFields::body, BODY_FIELD_LIMIT },
};

// An empty field passes, since To, Cc or Bcc may be left out. The text is looked at as a whole and
// not split into addresses.
bool plausible_address(QString const& text)
{
    return text.isEmpty() || (text.contains('@') && text.contains('.'));
}

} // namespace

QStringList fields_over_limit(DraftFields const& fields)
{
    QStringList names;
    for (FieldLimit const& limit : FIELD_LIMITS) {
        // A text of exactly the limit is accepted: a subject of 99 characters passes and one of
        // 100 is named.
        if ((fields.*limit.field).size() > limit.limit)
            names << limit.name;
    }
    return names;
}

DraftFields cut_to_limits(DraftFields fields)
{
    for (FieldLimit const& limit : FIELD_LIMITS)
        (fields.*limit.field).truncate(limit.limit);
    return fields;
}

std::optional<QString> recipient_error(DraftFields const& fields)
{
    for (auto [text, name] :
        { std::pair { &fields.to, "To" }, { &fields.cc, "Cc" }, { &fields.bcc, "Bcc" } }) {
        if (!plausible_address(*text))
            return QString("Please check the recipient address is correct in the %1 field").arg(name);
    }
    return std::nullopt;
}

QString temporary_file_name(QString const& name)
{
    // Both kinds of separator count, whichever comes last. Without one, both searches give -1 and
    // the name is taken from 0.
    QString plain = name.mid(std::max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
    plain.remove(QChar(0));
    while (plain.startsWith('.'))
        plain.remove(0, 1);
    plain = plain.trimmed();
    if (plain.isEmpty())
        return QStringLiteral("attachment");
    if (plain.size() <= TEMPORARY_NAME_LIMIT)
        return plain;
    // Keep a short extension, so that the receiver still knows the kind of file.
    qsizetype dot = plain.lastIndexOf('.');
    // The extension counts its dot and may have 10 characters in all. A name of 120 characters
    // ending in ".pdf" becomes its first 96 characters and ".pdf", which makes 100.
    QString extension = dot > 0 && plain.size() - dot <= 10 ? plain.mid(dot) : QString();
    return plain.left(TEMPORARY_NAME_LIMIT - extension.size()) + extension;
}

ComposeDraft::ComposeDraft(
    MailComposer& composer, MessageList& list, MessageReader& reader, ComposeMode mode, bool include_original)
    : m_composer(composer)
    , m_list(list)
    , m_reader(reader)
    , m_mode(mode)
{
    if (mode != ComposeMode::New)
        start_from_selected(include_original);
    // Set for every mode, so a new or forwarded draft also clears a flag left from before.
    m_composer.set_editing(mode == ComposeMode::Edit);
}

// Uses the composer, which must therefore outlive the draft. Only files the draft made are
// removed, never those the user attached; the folder itself goes when m_folder is destroyed
// afterwards.
ComposeDraft::~ComposeDraft()
{
    m_composer.set_editing(false);
    for (QString const& path : m_temporary)
        QFile::remove(path);
}

QString ComposeDraft::temporary_folder() const
{
    return m_folder ? m_folder->path() : QString();
}

// When the row cannot be fetched the draft stays blank and m_selected_id empty; for an edit,
// saving and sending then return MAPI_E_NOT_FOUND.
void ComposeDraft::start_from_selected(bool include_original)
{
    if (!m_list.fetch_selected_row())
        return;
    m_selected_id = m_list.current_entry_id();
    QString subject = m_list.subject().value_or({});
    RecipientLists lists;
    if (m_mode == ComposeMode::Edit) {
        (void)m_reader.recipient_lists(m_list.current_entry_id(), lists);
        m_initial.to = lists.to;
        m_initial.cc = lists.cc;
        m_initial.body = m_reader.body_text();
    } else {
        subject = "FW: " + subject;
        m_initial.body = m_composer.forward_header(include_original);
    }
    // This limit is longer than the 99 characters that are stored, so a long subject starts out
    // uncut and fields_over_limit() can name it.
    m_initial.subject = subject.left(START_SUBJECT_LIMIT);
    copy_attachments();
}

// The attachments go into files of a folder of this draft's own, so that two of the same name
// do not meet and nothing else can read them.
void ComposeDraft::copy_attachments()
{
    AttachmentList attachments;
    AttachmentSummary summary;
    (void)m_reader.read_selected_attachments(attachments, summary);
    if (attachments.empty())
        return;
    QString const runtime = runtime_dir();
    if (runtime.isEmpty() || !make_private_dir(runtime))
        return;
    m_folder = std::make_unique<QTemporaryDir>(runtime + "/attachments-XXXXXX");
    if (!m_folder->isValid()) {
        // Without a usable folder m_folder is null again, so temporary_folder() gives an empty
        // string.
        m_folder.reset();
        return;
    }
    QDir const folder(m_folder->path());
    for (AttachmentEntry const& attachment : attachments) {
        if (m_paths.size() >= MAX_ATTACHMENTS)
            break;
        QString name = temporary_file_name(attachment.file_name);
        for (int copy = 2; folder.exists(name); ++copy)
            name = temporary_file_name(QString("%1-%2").arg(copy).arg(attachment.file_name));
        QString const path = folder.filePath(name);
        QFile file(path);
        // A file that cannot be made is still listed; its missing file is left out when sending.
        if (open_private_file(file, QIODevice::WriteOnly | QIODevice::Truncate)) {
            // Noted before the contents are written, so that a partly written file is removed with
            // the draft too.
            m_temporary << path;
            (void)m_reader.save_attachment(attachment.number, file);
            file.close();
        }
        m_paths << path;
    }
}

// The path is not opened or checked here. It does not join m_temporary, so the user's file is left
// alone when the draft ends.
bool ComposeDraft::add_attachment(QString const& path)
{
    if (path.isEmpty() || m_paths.size() >= MAX_ATTACHMENTS)
        return false;
    m_paths << path;
    return true;
}

void ComposeDraft::remove_attachment(int index)
{
    // Only the path leaves the list; a temporary copy stays on disk until the draft is destroyed.
    if (index >= 0 && index < m_paths.size())
        m_paths.removeAt(index);
}

namespace {

// The six attachment slots of the composer, empty ones last.
std::array<QString, MAX_ATTACHMENTS> slots_of(QStringList const& paths)
{
    // Unused slots stay empty strings. The array has its full length even with nothing attached,
    // so the composer still takes its attachment step and an edited message loses the attachments
    // that were removed here.
    std::array<QString, MAX_ATTACHMENTS> slots;
    for (qsizetype i = 0; i < paths.size() && i < MAX_ATTACHMENTS; ++i)
        slots[size_t(i)] = paths[i];
    return slots;
}

DraftFields as_stored(DraftFields fields)
{
    fields = cut_to_limits(std::move(fields));
    // Only a truly empty field gets the placeholder; Cc and Bcc may stay empty.
    if (fields.to.isEmpty())
        fields.to = "[no recipients]";
    if (fields.subject.isEmpty())
        fields.subject = "[no subject]";
    return fields;
}

} // namespace

StoreCode ComposeDraft::reopen_edited()
{
    // New and forwarded drafts need nothing opened, because the composer creates a message for
    // them.
    if (m_mode != ComposeMode::Edit)
        return STORE_OK;
    if (m_selected_id.isEmpty())
        return MAPI_E_NOT_FOUND;
    // Other work may have opened another message meanwhile; the edited one is rewritten.
    AttachmentList attachments;
    // What is read into these is not used; the call is made for the message it opens.
    AttachmentSummary summary;
    return m_reader.read_attachments(m_selected_id, attachments, summary);
}

StoreCode ComposeDraft::save(DraftFields const& fields)
{
    if (StoreCode code = reopen_edited())
        return code;
    DraftFields const stored = as_stored(fields);
    auto const slots = slots_of(m_paths);
    return m_composer.create_message(
        stored.to, stored.cc, stored.bcc, stored.subject, stored.body, slots, false);
}

StoreCode ComposeDraft::send(DraftFields const& fields, std::function<void(StoreCode)> sent)
{
    // A failure here, or a code returned by send_message(), comes back as the return value and
    // `sent` is not called.
    if (StoreCode code = reopen_edited())
        return code;
    DraftFields const stored = as_stored(fields);
    auto const slots = slots_of(m_paths);
    return m_composer.send_message(
        stored.to, stored.cc, stored.bcc, stored.subject, stored.body, slots, std::move(sent));
}

} // namespace ambrel
