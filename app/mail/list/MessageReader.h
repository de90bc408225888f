#pragma once

// The content of one message: its body as text (the store's plain body for local accounts, the
// text chosen from the MIME source for internet accounts), its recipients by kind and its
// attachments, with the voice attachment recognised.

#include "ListSession.h"
#include "MessageList.h"
#include "RecipientReader.h"

#include <QIODevice>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ambrel {

struct AttachmentEntry {
    QString file_name; // PR_ATTACH_FILENAME
    uint32_t number = 0; // PR_ATTACH_NUM, for opening the attachment
    uint32_t size = 0;   // PR_ATTACH_SIZE
    bool is_voice = false;
};

using AttachmentList = std::vector<AttachmentEntry>;

// A voice attachment's file name contains ".wav" (exactly, case-sensitive, anywhere).
bool is_voice_attachment_name(QString const& file_name);

// Where the body of a message is read from on another thread: its file, and whether it is an
// internet account's (whose body is chosen from the MIME source alone).
struct BodyFile {
    QByteArray entry_id;
    QString path;
    bool internet = false;
};

// One attachment of a message file as read_attachments lists it, with how long it plays as
// voice_seconds reads it.
struct FileAttachment {
    AttachmentEntry entry;
    std::optional<int> seconds;
};

// The body text of a message's whole source as read_body finds it in the store. Touches
// nothing of the store, so it may run on any thread.
QString body_of_source(QByteArray const& source, bool internet);
// The message file's body with white space trimmed from both ends; empty when the file cannot
// be read. With `attachments`, also fills it from the same reading of the file. Any thread.
QString read_body_file(BodyFile const& file, std::vector<FileAttachment>* attachments = nullptr);
// The attachments of the message file at `path`, as the same reading lists them; none when it
// cannot be read. Any thread.
std::vector<FileAttachment> read_file_attachments(QString const& path);
// The decoded data of attachment `number` of the message file at `path`. Any thread.
std::optional<QByteArray> read_file_attachment(QString const& path, uint32_t number);
// The entries of a file's attachments, as the store's attachment table lists them.
AttachmentList entries_of(std::vector<FileAttachment> const& attachments);

struct AttachmentSummary {
    bool has_voice = false;
    uint32_t count = 0;
    uint64_t total_size = 0;
};

class MessageReader {
public:
    MessageReader(ListSession& session, MessageList& list);

    // Releases the current message and opens this one. Returns 0 or the store code.
    store::StoreCode open_message(QByteArray const& entry_id);
    // The body text of the message. Returns 0 or the store code.
    store::StoreCode read_body(QByteArray const& entry_id, QString& text);
    // The selected message's body with white space trimmed from both ends; empty when it has
    // none or cannot be read.
    QString body_text();
    // Where the selected message's body can be read off this thread. Returns the store code
    // when it cannot be opened.
    Result<BodyFile> selected_body_file();
    // The same for message `entry_id`, which becomes the session's current message.
    Result<BodyFile> body_file(QByteArray const& entry_id);
    // The recipients by kind, without the sender's address (read from the selected message).
    store::StoreCode recipient_lists(QByteArray const& entry_id, RecipientLists& lists);
    // Fills `list` and the current attachment list with the message's attachments in table
    // order. Returns 0 when all rows were read, else the code that stopped the reading.
    store::StoreCode read_attachments(QByteArray const& entry_id, AttachmentList& list, AttachmentSummary& summary);
    store::StoreCode read_selected_attachments(AttachmentList& list, AttachmentSummary& summary);
    // Copies attachment `number` of the current message into the file `path` in 4096-byte
    // blocks (replacing the file whole once every byte is there). Returns 0 or the store code;
    // MAPI_E_DISK_ERROR when the file cannot be written.
    store::StoreCode save_attachment(uint32_t number, QString const& path);
    // The same into an open device, which the caller closes.
    store::StoreCode save_attachment(uint32_t number, QIODevice& out);
    // How many seconds voice attachment `number` of message `entry_id` plays (wav_seconds);
    // empty when it cannot be read or its header makes no sense.
    std::optional<int> voice_seconds(QByteArray const& entry_id, uint32_t number);
    // The number of the last voice attachment met by read_attachments.
    uint32_t voice_attachment_number() const { return m_voice_number; }
    // The attachments read last (the message that compose works on).
    AttachmentList const& current_attachments() const { return m_current_attachments; }
    void clear_current_attachments()
    {
        m_current_attachments.clear();
        ++m_list_changes;
    }
    // Makes `list`, read from the file of message `entry_id` elsewhere, the current attachment
    // list, as read_attachments would have. Returns 0 or the store code of opening it.
    store::StoreCode adopt_attachments(QByteArray const& entry_id, AttachmentList const& list);
    // Counts the changes of the current list, so that a list read elsewhere is not adopted over
    // one read since.
    uint64_t attachment_list_changes() const { return m_list_changes; }
    ListSession& session() { return m_session; }

private:
    ListSession& m_session;
    MessageList& m_list;
    AttachmentList m_current_attachments;
    uint32_t m_voice_number = 0;
    uint64_t m_list_changes = 0;
};

// Reads a whole property stream of the current message. Returns 0 or the store code; `bytes`
// holds what was read.
store::StoreCode read_property_stream(store::Message& message, uint32_t tag, QByteArray& bytes);

} // namespace ambrel
