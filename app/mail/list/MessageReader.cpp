/*
 * Reads a message's body text and attachments by two routes. The free functions work from the
 * message file's bytes alone, while the MessageReader methods go through the store session, which
 * has one current message that open_message replaces. body_file links the two: it hands out the
 * path that read_body_file takes, and adopt_attachments brings a list read that way back as the
 * current one. Saving an attachment uses whichever message is current, so the right one has to be
 * opened first.
 */
#include "MessageReader.h"

#include "Charset.h"
#include "MimeDocument.h"
#include "MimeText.h"
#include "VoiceLength.h"

#include <QFile>
#include <QSaveFile>

namespace ambrel {

using namespace store;

namespace {

constexpr uint32_t BLOCK_SIZE = 4096;

// Decodes little-endian UTF-16 up to the first NUL unit or the end. Halving the size drops an odd
// last byte, so 5 bytes give 2 units.
QString utf16_text(QByteArray const& bytes)
{
    qsizetype units = bytes.size() / 2;
    QString text;
    text.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        // The uint8_t casts keep bytes from 0x80 up from being sign-extended where char is signed:
        // E9 00 has to give 0x00E9, not 0xFFE9.
        char16_t unit = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

// Space, tab, line feed, vertical tab, form feed and carriage return.
bool is_trimmed_space(QChar c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Narrower than QString::trimmed, which would also strip a no-break space. For " \tHi\r\n" begin
// stops at 2 and end at 4, leaving "Hi"; a text of white space alone ends with begin == end and
// gives an empty string.
QString trimmed(QString const& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_trimmed_space(text[begin]))
        ++begin;
    while (end > begin && is_trimmed_space(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

namespace {

// `document` is the source parsed, when the caller has parsed it already.
QString body_of_document(QByteArray const& source, bool internet, mime::Document const* document)
{
    if (!internet) {
        // The store's plain body, which ends at its first NUL as the UTF-16 stream does.
        std::unique_ptr<mime::Document> parsed;
        // `parsed` owns a document made here and is declared outside this block because `document`
        // merely points at it and is used further down.
        if (!document) {
            parsed = mime::Document::parse(source);
            document = parsed.get();
        }
        QString text = document ? document->body_text() : QString();
        // Cutting comes before the empty check, so a text that starts with NUL counts as empty and
        // falls through to extract_mime_text.
        if (qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
            text.truncate(nul);
        if (!text.isEmpty())
            return text;
    }
    return extract_mime_text(source);
}

} // namespace

QString body_of_source(QByteArray const& source, bool internet)
{
    return body_of_document(source, internet, nullptr);
}

namespace {

// An empty path, a file that cannot be opened and an empty file all give the same empty result,
// which the callers treat as having no attachments.
QByteArray file_bytes(QString const& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The store lists a file it cannot parse as a message without attachments.
std::vector<FileAttachment> attachments_of(mime::Document const* document)
{
    std::vector<FileAttachment> attachments;
    if (!document)
        return attachments;
    for (mime::AttachmentInfo const& info : document->attachments()) {
        FileAttachment attachment;
        attachment.entry.number = info.number;
        attachment.entry.file_name = info.file_name;
        // Sizes are capped at INT32_MAX before narrowing: 3000000000 is listed as 2147483647.
        attachment.entry.size = uint32_t(int32_t(std::min<int64_t>(info.size, INT32_MAX)));
        attachment.entry.is_voice = is_voice_attachment_name(info.file_name);
        QByteArray const data = document->attachment_data(info.number).value_or(QByteArray());
        // The parser gets the same stretch of the file's start as in voice_seconds, plus the full
        // size. It runs whatever the name is; data that is not WAV, or is missing, just leaves
        // `seconds` empty.
        qsizetype const head = std::min<qsizetype>(data.size(), WAV_HEAD_BYTES);
        attachment.seconds = wav_seconds(QByteArrayView(data).first(head), uint64_t(data.size()));
        attachments.push_back(std::move(attachment));
    }
    return attachments;
}

} // namespace

QString read_body_file(BodyFile const& body, std::vector<FileAttachment>* attachments)
{
    // Cleared before anything can fail, so an unreadable file does not leave an earlier message's
    // entries behind.
    if (attachments)
        attachments->clear();
    QFile file(body.path);
    if (body.path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray const source = file.readAll();
    if (!attachments)
        return trimmed(body_of_source(source, body.internet));
    // One parse serves both the attachments and the body; `document` has to outlive both calls,
    // which get a bare pointer.
    auto document = mime::Document::parse(source);
    *attachments = attachments_of(document.get());
    return trimmed(body_of_document(source, body.internet, document.get()));
}

std::vector<FileAttachment> read_file_attachments(QString const& path)
{
    QByteArray const source = file_bytes(path);
    if (source.isEmpty())
        return {};
    // The temporary document lives until this full expression ends, so the pointer is valid while
    // attachments_of copies from it.
    return attachments_of(mime::Document::parse(source).get());
}

std::optional<QByteArray> read_file_attachment(QString const& path, uint32_t number)
{
    QByteArray const source = file_bytes(path);
    auto document = source.isEmpty() ? nullptr : mime::Document::parse(source);
    if (!document)
        return std::nullopt;
    return document->attachment_data(number);
}

AttachmentList entries_of(std::vector<FileAttachment> const& attachments)
{
    AttachmentList list;
    list.reserve(attachments.size());
    for (FileAttachment const& attachment : attachments)
        list.push_back(attachment.entry);
    return list;
}

bool is_voice_attachment_name(QString const& file_name)
{
    return file_name.contains(QLatin1String(".wav"), Qt::CaseSensitive);
}

StoreCode read_property_stream(Message& message, uint32_t tag, QByteArray& bytes)
{
    bytes.clear();
    auto stream = message.open_property(tag, 0);
    if (!stream)
        return stream.status();
    // The length comes from seeking to the end, so the stream must be set back to the start before
    // reading, or the first read would find nothing.
    auto size = (*stream)->seek(0, SeekOrigin::End);
    if (!size)
        return size.status();
    if (auto start = (*stream)->seek(0, SeekOrigin::Set); !start)
        return start.status();
    if (*size == 0)
        return STORE_OK;
    bytes.resize(qsizetype(*size));
    qsizetype filled = 0;
    // A failing read leaves what was read; it is not reported.
    while (filled < bytes.size()) {
        // Asks for at most one block and not more than the buffer has left: 10000 bytes are read
        // as 4096, 4096 and 1808.
        uint32_t want = uint32_t(std::min<qsizetype>(bytes.size() - filled, BLOCK_SIZE));
        auto got = (*stream)->read(bytes.data() + filled, want);
        if (!got || *got == 0)
            break;
        filled += *got;
    }
    // Drops the tail that no read has filled, which resize left uninitialized.
    bytes.truncate(filled);
    return STORE_OK;
}

MessageReader::MessageReader(ListSession& session, MessageList& list)
    : m_session(session)
    , m_list(list)
{
}

StoreCode MessageReader::open_message(QByteArray const& entry_id)
{
    return m_session.open_message(entry_id);
}

StoreCode MessageReader::read_body(QByteArray const& entry_id, QString& text)
{
    text.clear();
    if (StoreCode code = open_message(entry_id))
        return code;
    Message* message = m_session.current_message();
    if (!message)
        return MAPI_E_CALL_FAILED;
    bool internet = m_session.is_internet_account();
    QByteArray bytes;
    // An error on PR_BODY ends the call with its code; an empty text leads on to the MIME source,
    // where internet accounts start.
    if (!internet) {
        StoreCode code = read_property_stream(*message, PR_BODY, bytes);
        if (code != STORE_OK)
            return code;
        text = utf16_text(bytes);
        if (!text.isEmpty())
            return STORE_OK;
    }
    StoreCode code = read_property_stream(*message, PR_CE_MIME_TEXT, bytes);
    if (code != STORE_OK)
        return code;
    // Without a text part the raw source (headers, boundaries, base64) is no body to read:
    // take whatever text the MIME structure leads to, or nothing, which is read as no body text.
    text = extract_mime_text(bytes);
    return STORE_OK;
}

QString MessageReader::body_text()
{
    auto row = m_list.fetch_selected_row();
    if (!row)
        return {};
    QString text;
    if (read_body(m_list.current_entry_id(), text) != STORE_OK)
        return {};
    return trimmed(text);
}

Result<BodyFile> MessageReader::selected_body_file()
{
    auto row = m_list.fetch_selected_row();
    if (!row)
        return Result<BodyFile>::failure(row.status());
    return body_file(m_list.current_entry_id());
}

Result<BodyFile> MessageReader::body_file(QByteArray const& entry_id)
{
    if (StoreCode code = open_message(entry_id))
        return Result<BodyFile>::failure(code);
    Message* message = m_session.current_message();
    if (!message)
        return Result<BodyFile>::failure(MAPI_E_CALL_FAILED);
    // Everything the other thread needs is gathered here, so it does not have to ask the session
    // for the path or the account kind.
    return BodyFile { entry_id, message->file_path(), m_session.is_internet_account() };
}

StoreCode MessageReader::recipient_lists(QByteArray const& entry_id, RecipientLists& lists)
{
    lists = {};
    // The sender comes from the list's selection, not from `entry_id`, so the caller has to pass
    // the selected message's id for the two to match.
    auto sender = m_list.message_text_property(PR_SENDER_EMAIL_ADDRESS, m_list.selection());
    // A message that cannot be opened for its sender lists nobody.
    if (!sender && sender.status() != MAPI_E_NOT_FOUND)
        return sender.status();
    return read_recipient_lists(m_session, entry_id, sender.value_or({}), lists);
}

StoreCode MessageReader::read_attachments(QByteArray const& entry_id, AttachmentList& list, AttachmentSummary& summary)
{
    summary = {};
    if (StoreCode code = open_message(entry_id))
        return code;
    Message* message = m_session.current_message();
    if (!message)
        return MAPI_E_CALL_FAILED;
    auto table = message->get_attachment_table();
    // A message without a readable table must not keep the previous message's list, so both lists
    // are emptied and the change is counted.
    if (!table) {
        list.clear();
        m_current_attachments.clear();
        ++m_list_changes;
        return table.status();
    }
    std::vector<uint32_t> const columns { PR_ATTACH_NUM, PR_ATTACH_FILENAME, PR_ATTACH_SIZE };
    auto next_row = [&](Row& row) -> StoreCode {
        if (StoreCode code = (*table)->set_columns(columns))
            return code;
        auto rows = (*table)->query_rows(1);
        if (!rows)
            return rows.status();
        // 1 marks the end of the table. It is told apart from the store's own codes at the end of
        // the method, where it becomes STORE_OK.
        if (rows->empty())
            return 1;
        row = std::move(rows->front());
        return STORE_OK;
    };
    Row row;
    size_t rows = 0;
    // The first pass just counts rows, stopping at the end or at an error alike; the second one
    // starts over at row 0 and reports errors.
    while (next_row(row) == STORE_OK)
        ++rows;
    list.clear();
    list.reserve(rows);
    StoreCode code = (*table)->seek_row(0);
    while (code == STORE_OK && list.size() < rows) {
        code = next_row(row);
        if (code != STORE_OK)
            break;
        AttachmentEntry entry;
        // A row with fewer columns than asked for gives 0 or an empty name for the missing ones.
        entry.number = row.size() > 0 ? row[0].as_ulong() : 0;
        entry.file_name = row.size() > 1 ? row[1].as_text() : QString();
        entry.size = row.size() > 2 ? row[2].as_ulong() : 0;
        entry.is_voice = is_voice_attachment_name(entry.file_name);
        if (entry.is_voice) {
            summary.has_voice = true;
            // With several voice attachments the last one wins. With none the earlier number
            // stays, so has_voice has to be checked first.
            m_voice_number = entry.number;
        }
        ++summary.count;
        summary.total_size += entry.size;
        list.push_back(entry);
    }
    // Also reached after an error part-way: the rows read until then become the current list, and
    // the code is still returned.
    m_current_attachments = list;
    ++m_list_changes;
    return code == 1 ? STORE_OK : code;
}

StoreCode MessageReader::adopt_attachments(QByteArray const& entry_id, AttachmentList const& list)
{
    // Saving or playing an attachment works on the session's current message.
    if (StoreCode code = open_message(entry_id))
        return code;
    for (AttachmentEntry const& entry : list)
        if (entry.is_voice)
            m_voice_number = entry.number;
    m_current_attachments = list;
    ++m_list_changes;
    return STORE_OK;
}

StoreCode MessageReader::save_attachment(uint32_t number, QString const& path)
{
    // QSaveFile writes to a temporary file and replaces `path` in commit. Returning early destroys
    // it without a commit, which leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return MAPI_E_DISK_ERROR;
    if (StoreCode code = save_attachment(number, file))
        return code;
    return file.commit() ? STORE_OK : MAPI_E_DISK_ERROR;
}

StoreCode MessageReader::save_attachment(uint32_t number, QIODevice& out)
{
    // Does not open a message itself; `number` is looked up in whatever message the session holds
    // at this moment.
    Message* message = m_session.current_message();
    if (!message)
        return MAPI_E_NOT_INITIALIZED;
    auto attachment = message->open_attach(number);
    if (!attachment)
        return attachment.status();
    auto stream = (*attachment)->open_property(PR_ATTACH_DATA_BIN, 0);
    if (!stream)
        return stream.status();
    char block[BLOCK_SIZE];
    for (;;) {
        auto got = (*stream)->read(block, BLOCK_SIZE);
        if (!got)
            return got.status();
        if (*got == 0)
            break;
        // A short write counts as a disk error too. Blocks written before it stay in `out`, so the
        // caller has to discard them.
        if (out.write(block, *got) != qint64(*got))
            return MAPI_E_DISK_ERROR;
    }
    return STORE_OK;
}

std::optional<int> MessageReader::voice_seconds(QByteArray const& entry_id, uint32_t number)
{
    // This makes `entry_id` the session's current message, which a later save_attachment will then
    // use.
    if (open_message(entry_id) != STORE_OK || !m_session.current_message())
        return std::nullopt;
    auto attachment = m_session.current_message()->open_attach(number);
    if (!attachment)
        return std::nullopt;
    auto stream = (*attachment)->open_property(PR_ATTACH_DATA_BIN, 0);
    if (!stream)
        return std::nullopt;
    auto size = (*stream)->seek(0, SeekOrigin::End);
    if (!size || !(*stream)->seek(0, SeekOrigin::Set))
        return std::nullopt;
    QByteArray head(qsizetype(std::min<uint64_t>(*size, WAV_HEAD_BYTES)), '\0');
    auto got = (*stream)->read(head.data(), uint32_t(head.size()));
    if (!got)
        return std::nullopt;
    // The read may return less than asked for; without the cut the zero filling would be parsed as
    // header bytes.
    head.truncate(*got);
    return wav_seconds(head, *size);
}

StoreCode MessageReader::read_selected_attachments(AttachmentList& list, AttachmentSummary& summary)
{
    auto row = m_list.fetch_selected_row();
    if (!row) {
        // Without a selected row the summary is reset but `list` and the current attachments stay
        // untouched.
        summary = {};
        return row.status();
    }
    return read_attachments(m_list.current_entry_id(), list, summary);
}

} // namespace ambrel
