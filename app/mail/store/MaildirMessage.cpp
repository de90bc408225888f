// Messages, their attachments and property streams, and submission.

#include "MaildirStore_p.h"
#include "MimeDocument.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::store {

namespace {

// The message file's state and its parsed text, shared by a message and its attachments.
class MessageCore {
public:
    // Only stores its arguments. Nothing is read until load(), so a message that is gone shows up
    // at the first call that needs its file.
    MessageCore(std::shared_ptr<StoreContext> context, QByteArray dir, QByteArray unique)
        : m_context(std::move(context))
        , m_dir(std::move(dir))
        , m_unique(std::move(unique))
    {
    }

    StoreContext& context() { return *m_context; }
    QByteArray const& dir() const { return m_dir; }
    QByteArray const& unique() const { return m_unique; }
    // Built from the account, folder and unique name but not the flags: a flag change keeps the
    // id, while move_to() changes it because m_dir changes.
    QByteArray entry_id() const { return entry_id::message(m_context->account().name, m_dir, m_unique); }
    StoreCode fail(StoreCode code, QString const& text) { return m_context->errors().fail(code, text); }
    // Looked up through m_dir on each call, so after move_to() has changed m_dir the same call
    // yields the target folder's state.
    std::shared_ptr<FolderState> folder() { return m_context->folder(m_dir); }

    // The message's file relative to its folder ("cur/..."), found again if it was renamed.
    Result<QByteArray> relative()
    {
        // The search goes by unique name because the ":2,FLAGS" part, and with it the file name,
        // changes whenever a program sets a flag.
        auto found = folder()->locate(m_unique);
        if (!found)
            return Result<QByteArray>::failure(fail(MAPI_E_NOT_FOUND, "The message is no longer in its folder."));
        return *found;
    }

    QByteArray path(QByteArray const& relative) { return m_context->path_of(m_dir) + "/" + relative; }

    // Reads and parses the file unless the copy in memory is still the file's.
    StoreCode load()
    {
        auto rel = relative();
        if (!rel)
            return rel.status();
        struct stat info {};
        // The inode is taken before the file is opened. If another file takes its place in
        // between, the older inode is remembered, the next load() sees a difference and reads
        // again.
        if (stat(path(*rel).constData(), &info) != 0)
            return fail(maildir::code_from_errno(errno), QString("The message cannot be read: %1").arg(strerror(errno)));
        // Path and modification time are refreshed even when the parsed copy is kept, because a
        // rename by another program changes the flags in the name without changing the inode.
        m_relative = *rel;
        m_mtime = int64_t(info.st_mtim.tv_sec);
        // A rename keeps the inode, so a flag change costs no new parse; a file swapped in by a
        // rename from tmp/ has another inode and is read again. This relies on contents being
        // changed by replacing the file, not by writing into it. When a reload does happen, edits
        // made to the old document but not saved are gone, so callers load first and edit
        // afterwards.
        if (m_document && uint64_t(info.st_ino) == m_inode)
            return STORE_OK;
        QFile file(QFile::decodeName(path(*rel)));
        if (!file.open(QIODevice::ReadOnly)) {
            // QFile reports a refused open as an open error, not a permissions error.
            bool const refused
                = access(path(*rel).constData(), R_OK) != 0 && (errno == EACCES || errno == EPERM);
            return fail(refused ? MAPI_E_NO_ACCESS : MAPI_E_DISK_ERROR,
                "The message cannot be read: " + file.errorString());
        }
        m_raw = file.readAll();
        m_document = mime::Document::parse(m_raw);
        // Text that cannot be parsed gets an empty document, so document() has something to return
        // after every successful load(); raw() still gives the file's real bytes.
        if (!m_document)
            m_document = mime::Document::create();
        m_inode = uint64_t(info.st_ino);
        return STORE_OK;
    }

    // Valid only after a load() that succeeded, since the pointer is null until then.
    mime::Document& document() { return *m_document; }
    QByteArray const& raw() const { return m_raw; }
    // Dropping four characters removes "cur/" or the equally long "new/". For "cur/U:2,RS" this
    // parses "U:2,RS" and gives "RS". The result is as fresh as m_relative, which load() and the
    // renames below set.
    QByteArray flags() const { return maildir::parse_name(m_relative.mid(4)).flags; }
    int64_t mtime() const { return m_mtime; }

    // Writes the edited document (or `raw` when given) over the message file atomically.
    StoreCode save(std::optional<QByteArray> raw = std::nullopt)
    {
        QByteArray bytes = raw ? *raw : m_document->serialise();
        // Another program may rename the file between relative() and replace(). The second round
        // looks up its new name; if the file is missing again, the message counts as gone.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto rel = relative();
            if (!rel)
                return rel.status();
            StoreCode code = maildir::replace(m_context->path_of(m_dir), path(*rel), bytes);
            if (code == MAPI_E_NOT_FOUND)
                continue; // renamed by another program just now: find it again
            if (code != STORE_OK)
                return fail(code, QString("The message cannot be written: %1").arg(strerror(errno)));
            struct stat info {};
            stat(path(*rel).constData(), &info);
            // The replacement is a different file with its own inode. Remembering it lets the next
            // load() keep the document in memory instead of parsing what was just written.
            m_inode = uint64_t(info.st_ino);
            m_raw = bytes;
            // With `raw` the old document no longer matches the file and is parsed anew; otherwise
            // the bytes came from the document itself. Bytes that do not parse end in an empty
            // document, as in load().
            if (raw)
                m_document = mime::Document::parse(bytes);
            if (!m_document)
                m_document = mime::Document::create();
            folder()->invalidate();
            return STORE_OK;
        }
        return fail(MAPI_E_NOT_FOUND, "The message is no longer in its folder.");
    }

    // Renames the file so its info flags say `flags`.
    StoreCode set_maildir_flags(QByteArray const& flags)
    {
        // Two rounds for the same reason as in save(): ENOENT means the name changed after it was
        // looked up, any other error ends the call.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto rel = relative();
            if (!rel)
                return rel.status();
            QByteArray const name = maildir::make_name(m_unique, flags);
            // The target is in cur/ even when the file is still in new/, because info flags belong
            // to names in cur/. A message in new/ is therefore moved even if its flags stay the
            // same.
            QByteArray const target = "cur/" + name;
            if (target == *rel)
                return STORE_OK;
            if (rename(path(*rel).constData(), path(target).constData()) == 0) {
                // m_relative has to follow the rename at once: flags() reads from it, and
                // set_props() may compute further flags without another load().
                m_relative = target;
                folder()->own_change(m_unique, *rel, target);
                folder()->invalidate();
                folder()->moved(m_unique, target);
                return STORE_OK;
            }
            if (errno != ENOENT)
                return fail(maildir::code_from_errno(errno), QString("The message flags cannot be changed: %1").arg(strerror(errno)));
        }
        return fail(MAPI_E_NOT_FOUND, "The message is no longer in its folder.");
    }

    // Moves the file into another folder of the store, keeping its unique name.
    StoreCode move_to(QByteArray const& target_dir, QByteArray const& flags)
    {
        // Within one folder only the name can change, so this is a plain flag change with its
        // retry.
        if (target_dir == m_dir)
            return set_maildir_flags(flags);
        auto rel = relative();
        if (!rel)
            return rel.status();
        QByteArray const target_folder = m_context->path_of(target_dir);
        // Creates cur/ of the target when missing, without which neither link() nor rename() below
        // could succeed.
        if (StoreCode code = maildir::ensure_folder(target_folder))
            return fail(code, QString("The folder \"%1\" cannot be written.").arg(m_context->display_name(target_dir)));
        QByteArray const from = path(*rel);
        QByteArray const to = target_folder + "/cur/" + maildir::make_name(m_unique, flags);
        // link() refuses an existing target with EEXIST, where rename() would silently replace it.
        // rename() is the fallback for other failures, such as a file system without hard links.
        if (link(from.constData(), to.constData()) != 0) {
            if (errno == EEXIST)
                return fail(MAPI_E_COLLISION, "The message is in that folder already.");
            if (rename(from.constData(), to.constData()) != 0)
                return fail(maildir::code_from_errno(errno), QString("The message cannot be moved: %1").arg(strerror(errno)));
        } else {
            // The old name goes only after the new one exists, so the message has at least one
            // name at every moment.
            unlink(from.constData());
        }
        // The order around the change of m_dir matters, as folder() follows it: the calls before
        // it reach the folder the message left, those after it the folder it entered. The source
        // folder gets an empty new name because the file has no successor there.
        folder()->own_change(m_unique, *rel, {});
        folder()->invalidate();
        m_dir = target_dir;
        folder()->invalidate();
        m_relative = "cur/" + maildir::make_name(m_unique, flags);
        folder()->moved(m_unique, m_relative);
        return STORE_OK;
    }

private:
    std::shared_ptr<StoreContext> m_context;
    // m_dir changes when the message is moved; m_unique stays the same for the life of the object
    // and is what the file is found by.
    QByteArray m_dir, m_unique;
    QByteArray m_relative;
    std::unique_ptr<mime::Document> m_document;
    // The whole file as last read or written. It does not include edits to m_document until save()
    // has succeeded.
    QByteArray m_raw;
    uint64_t m_inode = 0;
    int64_t m_mtime = 0;
};

// A property's bytes in memory. A writable stream hands its bytes to `commit` when committed
// or released after a write.
class MemoryStream final : public Stream {
public:
    using Commit = std::function<StoreCode(QByteArray const&)>;
    // An empty `commit` makes the stream read-only: write() is refused and commit() does nothing.
    MemoryStream(QByteArray data, Commit commit)
        : m_data(std::move(data))
        , m_commit(std::move(commit))
    {
    }
    // Saves what was written but never committed. The result is dropped because a destructor
    // cannot return it, so a caller that must know about a failed save has to call commit()
    // itself.
    ~MemoryStream() override
    {
        if (m_dirty)
            (void)commit();
    }

    Result<uint64_t> seek(int64_t offset, SeekOrigin origin) override
    {
        // Offsets from the end are normally negative: with 10 bytes and offset -3 the position
        // becomes 7. A position before the start is refused, one past the end is allowed and
        // handled by read() and write().
        int64_t base = origin == SeekOrigin::Set ? 0 : origin == SeekOrigin::Current ? int64_t(m_position) : m_data.size();
        if (base + offset < 0)
            return Result<uint64_t>::failure(MAPI_E_INVALID_PARAMETER);
        m_position = size_t(base + offset);
        return uint64_t(m_position);
    }

    Result<uint32_t> read(char* buffer, uint32_t size) override
    {
        // Covers the end of the data and positions beyond it; without it the unsigned subtraction
        // below would wrap around. With 10 bytes at position 8, a request for 4 returns 2.
        if (m_position >= size_t(m_data.size()))
            return uint32_t(0);
        uint32_t n = uint32_t(std::min<size_t>(size, size_t(m_data.size()) - m_position));
        std::memcpy(buffer, m_data.constData() + m_position, n);
        m_position += n;
        return n;
    }

    Result<uint32_t> write(char const* data, uint32_t size) override
    {
        if (!m_commit)
            return Result<uint32_t>::failure(MAPI_E_NO_ACCESS);
        // Fills the gap left by a seek past the end with zero bytes: 4 bytes of data and position
        // 6 first become 6 bytes.
        if (m_position > size_t(m_data.size()))
            m_data.resize(qsizetype(m_position), '\0');
        QByteArray const chunk(data, qsizetype(size));
        // Overwrites as much as is there and appends the rest. With 10 bytes, position 8 and 5 new
        // bytes, the last 2 are replaced by 5 and the size becomes 13.
        m_data.replace(qsizetype(m_position), std::min<qsizetype>(size, m_data.size() - qsizetype(m_position)), chunk);
        m_position += size;
        m_dirty = true;
        return size;
    }

    // Runs the callback even when nothing was written, so committing an untouched writable stream
    // stores its empty content. Releasing the stream without a write stores nothing.
    StoreCode commit() override
    {
        if (!m_commit)
            return STORE_OK;
        // Cleared before the callback runs, so the destructor does not try the same bytes again,
        // even when this commit fails.
        m_dirty = false;
        return m_commit(m_data);
    }

private:
    QByteArray m_data;
    Commit m_commit;
    size_t m_position = 0;
    bool m_dirty = false;
};

// Low byte first, without a byte order mark or closing NUL: U+20AC becomes AC 20. Characters
// outside the basic plane come out as their two surrogates.
QByteArray utf16_bytes(QString const& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// UTF-16 little-endian bytes as text, ending at the first NUL character.
QString text_from_utf16(QByteArray const& bytes)
{
    QString text;
    // Needs a full pair each time, so a single byte left at the end is ignored.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended and filling
        // the upper bits. AC 20 gives 0xAC | 0x2000 = 0x20AC.
        char16_t c = char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        if (c == 0)
            break;
        text.append(QChar(c));
    }
    return text;
}

bool wants_writing(uint32_t flags) { return (flags & (MAPI_CREATE | MAPI_MODIFY)) != 0; }

// What an attachment shows of itself, as its properties and as its row of the attachment table.
std::vector<PropValue> attachment_values(mime::AttachmentInfo const& info)
{
    // The size property is 32 bits wide, so larger sizes are capped at INT32_MAX instead of
    // wrapping to a negative number.
    return { PropValue::of_long(PR_ATTACH_NUM, int32_t(info.number)), PropValue::of_text(PR_ATTACH_FILENAME, info.file_name),
        PropValue::of_long(PR_ATTACH_SIZE, int32_t(std::min<int64_t>(info.size, INT32_MAX))),
        PropValue::of_long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), PropValue::of_text(PR_ATTACH_MIME_TAG, info.mime_type) };
}

// Refers to its attachment by number and looks it up again on each access, because the message may
// have been changed or reloaded since. Sharing the core lets it outlive the message object that
// opened it.
class MaildirAttachment final : public Attachment {
public:
    MaildirAttachment(std::shared_ptr<MessageCore> core, uint32_t number)
        : m_core(std::move(core))
        , m_number(number)
    {
    }

    uint32_t number() const override { return m_number; }

    Result<std::vector<PropValue>> get_props(std::span<uint32_t const> tags) override
    {
        using R = Result<std::vector<PropValue>>;
        if (StoreCode code = m_core->load())
            return R::failure(code);
        auto info = find();
        if (!info)
            return R::failure(m_core->fail(MAPI_E_NOT_FOUND, "The attachment does not exist any more."));
        std::vector<PropValue> values = attachment_values(*info);
        // The content is added only when asked for by tag, so reading names and sizes does not
        // fetch it.
        if (std::find(tags.begin(), tags.end(), PR_ATTACH_DATA_BIN) != tags.end())
            values.push_back(PropValue::of_binary(PR_ATTACH_DATA_BIN, m_core->document().attachment_data(m_number).value_or(QByteArray())));
        return pick(values, tags);
    }

    // An unsupported tag does not stop the others: they are applied and saved together, and
    // MAPI_E_NO_SUPPORT is reported at the end. A failed save takes precedence over it.
    StoreCode set_props(std::span<PropValue const> values) override
    {
        if (StoreCode code = m_core->load())
            return code;
        if (!find())
            return m_core->fail(MAPI_E_NOT_FOUND, "The attachment does not exist any more.");
        mime::Document& document = m_core->document();
        StoreCode result = STORE_OK;
        for (auto const& value : values) {
            switch (value.tag) {
            case PR_ATTACH_FILENAME:
                document.set_attachment_name(m_number, value.as_text());
                break;
            case PR_ATTACH_DATA_BIN:
                document.set_attachment_data(m_number, value.as_binary());
                break;
            case PR_ATTACH_SIZE:
                document.set_attachment_size(m_number, value.as_long());
                break;
            case PR_ATTACH_MIME_TAG:
                document.set_attachment_type(m_number, value.as_text());
                break;
            case PR_ATTACH_METHOD:
                // There is nothing to store, since by value is the one method attachments have
                // here; the tag is accepted so that a caller can set it along with the others.
                if (value.as_long() != ATTACH_BY_VALUE)
                    result = MAPI_E_NO_SUPPORT;
                break;
            default:
                result = MAPI_E_NO_SUPPORT;
            }
        }
        StoreCode saved = m_core->save();
        return saved != STORE_OK ? saved : result;
    }

    Result<std::unique_ptr<Stream>> open_property(uint32_t tag, uint32_t flags) override
    {
        using R = Result<std::unique_ptr<Stream>>;
        if (tag != PR_ATTACH_DATA_BIN)
            return R::failure(MAPI_E_NO_SUPPORT);
        if (StoreCode code = m_core->load())
            return R::failure(code);
        if (!find())
            return R::failure(m_core->fail(MAPI_E_NOT_FOUND, "The attachment does not exist any more."));
        // A stream for writing starts empty, so what is written becomes the whole new content and
        // the old bytes are not offered for reading.
        QByteArray data = wants_writing(flags) ? QByteArray() : m_core->document().attachment_data(m_number).value_or(QByteArray());
        MemoryStream::Commit commit;
        if (wants_writing(flags)) {
            // Holds the core and the number by value, so the stream still works after the
            // attachment object is gone. load() comes before the edit because a reload would throw
            // the edit away.
            commit = [core = m_core, number = m_number](QByteArray const& bytes) {
                if (StoreCode code = core->load())
                    return code;
                core->document().set_attachment_data(number, bytes);
                return core->save();
            };
        }
        return std::unique_ptr<Stream>(new MemoryStream(std::move(data), std::move(commit)));
    }

private:
    // Searches the document as currently loaded, so callers run load() first. The entry is
    // returned as a copy and stays valid when the document changes.
    std::optional<mime::AttachmentInfo> find()
    {
        for (auto const& info : m_core->document().attachments())
            if (info.number == m_number)
                return info;
        return std::nullopt;
    }

    std::shared_ptr<MessageCore> m_core;
    uint32_t m_number;
};

// Keeps no state of its own: everything lives in the core it shares with its attachments and
// streams. Methods that touch the content load first, edit the document and then save it.
class MaildirMessage final : public Message {
public:
    explicit MaildirMessage(std::shared_ptr<MessageCore> core)
        : m_core(std::move(core))
    {
    }

    QByteArray entry_id() const override { return m_core->entry_id(); }

    // Returns an empty string when the message can no longer be found.
    QString file_path() override
    {
        auto rel = m_core->relative();
        return rel ? QFile::decodeName(m_core->path(*rel)) : QString();
    }

    // Collects the values the message has and lets pick() match them to `tags`. Costly ones (body,
    // raw text, headers) are built only when asked for.
    Result<std::vector<PropValue>> get_props(std::span<uint32_t const> tags) override
    {
        using R = Result<std::vector<PropValue>>;
        if (StoreCode code = m_core->load())
            return R::failure(code);
        mime::Document& document = m_core->document();
        StoreContext& context = m_core->context();
        std::vector<PropValue> values;
        auto has = [&](uint32_t tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); };
        values.push_back(PropValue::of_binary(PR_ENTRYID, entry_id()));
        // A message without a From address gets no sender values; one without a display name shows
        // its address as the name.
        if (auto from = document.from()) {
            values.push_back(PropValue::of_text(PR_SENDER_NAME, from->name.isEmpty() ? from->address : from->name));
            values.push_back(PropValue::of_text(PR_SENDER_EMAIL_ADDRESS, from->address));
        }
        values.push_back(PropValue::of_text(PR_SUBJECT, document.subject()));
        // The time in the unique name is preferred because save() writes a new file and so changes
        // the modification time. A name starting "1700000000." gives 1700000000; only a name
        // without a time falls back to the file's.
        int64_t delivery = maildir::name_time(m_core->unique()).value_or(m_core->mtime());
        values.push_back(PropValue::of_time(PR_MESSAGE_DELIVERY_TIME, file_time_from_unix(delivery)));
        values.push_back(PropValue::of_time(PR_LAST_MODIFICATION_TIME, file_time_from_unix(m_core->mtime())));
        if (auto date = document.date())
            values.push_back(PropValue::of_time(PR_CLIENT_SUBMIT_TIME, file_time_from_unix(*date)));
        values.push_back(PropValue::of_long(PR_MESSAGE_SIZE, int32_t(std::min<qsizetype>(m_core->raw().size(), INT32_MAX))));
        bool const attachments = !document.attachments().empty();
        values.push_back(PropValue::of_long(PR_MESSAGE_FLAGS,
            int32_t(message_flags(context, m_core->dir(), m_core->flags(), attachments))));
        // The status is kept in the folder's cache and not in the message file, so setting it
        // never rewrites the message.
        values.push_back(PropValue::of_long(PR_MESSAGE_STATUS, int32_t(m_core->folder()->cache().status(m_core->unique()))));
        if (has(PR_BODY) && document.has_body())
            values.push_back(PropValue::of_text(PR_BODY, document.body_text()));
        if (has(PR_CE_MIME_TEXT))
            values.push_back(PropValue::of_binary(PR_CE_MIME_TEXT, m_core->raw()));
        if (has(PR_TRANSPORT_MESSAGE_HEADERS))
            values.push_back(PropValue::of_text(PR_TRANSPORT_MESSAGE_HEADERS, QString::fromUtf8(mime::header_block(m_core->raw()))));
        return pick(values, tags);
    }

    // Flags and status take effect while the loop runs; subject, body and sender are collected in
    // the document and written once at the end. Unsupported tags are skipped and reported after
    // the rest is done.
    StoreCode set_props(std::span<PropValue const> values) override
    {
        if (StoreCode code = m_core->load())
            return code;
        mime::Document& document = m_core->document();
        StoreCode result = STORE_OK;
        bool edited = false;
        std::optional<mime::Address> from;
        for (auto const& value : values) {
            switch (value.tag) {
            case PR_MESSAGE_FLAGS: {
                // Only S and D are derived from the value, and a bit that is not set removes its
                // flag; others stay. With "RS" and a value holding just MSGFLAG_UNSENT, S goes and
                // D is added, giving "DR".
                QByteArray flags = maildir::with_flag(m_core->flags(), 'S', value.as_ulong() & MSGFLAG_READ);
                flags = maildir::with_flag(flags, 'D', value.as_ulong() & MSGFLAG_UNSENT);
                if (StoreCode code = m_core->set_maildir_flags(flags))
                    return code;
                break;
            }
            case PR_MESSAGE_STATUS:
                m_core->folder()->cache().set_status(m_core->unique(), value.as_ulong());
                break;
            case PR_SUBJECT:
                document.set_subject(value.as_text());
                edited = true;
                break;
            case PR_BODY:
                document.set_body_text(value.as_text());
                edited = true;
                break;
            case PR_SENDER_NAME:
                // Name and address arrive as separate properties. The first one seen starts from
                // the current sender and the other adds to it, so setting only the name keeps the
                // address, in whichever order they come.
                from = from.value_or(document.from().value_or(mime::Address {}));
                from->name = value.as_text();
                break;
            case PR_SENDER_EMAIL_ADDRESS:
                from = from.value_or(document.from().value_or(mime::Address {}));
                from->address = value.as_text();
                break;
            default:
                result = MAPI_E_NO_SUPPORT;
            }
        }
        if (from) {
            document.set_from(*from);
            edited = true;
        }
        // A call that changes only flags or status ends here without rewriting the file.
        if (edited) {
            if (StoreCode code = m_core->save())
                return code;
        }
        return result;
    }

    Result<std::unique_ptr<Stream>> open_property(uint32_t tag, uint32_t flags) override
    {
        using R = Result<std::unique_ptr<Stream>>;
        if (tag != PR_BODY && tag != PR_CE_MIME_TEXT)
            return R::failure(MAPI_E_NO_SUPPORT);
        if (StoreCode code = m_core->load())
            return R::failure(code);
        if (!wants_writing(flags)) {
            // The body is handed out as UTF-16 bytes, the MIME text exactly as it is in the file.
            QByteArray data = tag == PR_BODY ? utf16_bytes(m_core->document().body_text()) : m_core->raw();
            return std::unique_ptr<Stream>(new MemoryStream(std::move(data), {}));
        }
        // Runs when the stream is committed or released, perhaps long after this call, so it loads
        // again and shares ownership of the core.
        MemoryStream::Commit commit = [core = m_core, tag](QByteArray const& bytes) {
            if (StoreCode code = core->load())
                return code;
            // MIME text replaces the entire file as given, while a body is put into the parsed
            // message and leaves its other parts to the document.
            if (tag == PR_CE_MIME_TEXT)
                return core->save(bytes);
            core->document().set_body_text(text_from_utf16(bytes));
            return core->save();
        };
        return std::unique_ptr<Stream>(new MemoryStream({}, std::move(commit)));
    }

    Result<std::unique_ptr<Table>> get_recipient_table() override
    {
        using R = Result<std::unique_ptr<Table>>;
        if (StoreCode code = m_core->load())
            return R::failure(code);
        std::vector<Row> rows;
        for (auto const& recipient : m_core->document().recipients()) {
            QString const& name = recipient.address.name.isEmpty() ? recipient.address.address : recipient.address.name;
            rows.push_back({ PropValue::of_long(PR_RECIPIENT_TYPE, int32_t(recipient.kind)),
                PropValue::of_text(PR_DISPLAY_NAME, name), PropValue::of_text(PR_EMAIL_ADDRESS, recipient.address.address),
                PropValue::of_text(PR_ADDRTYPE, "SMTP") });
        }
        return std::unique_ptr<Table>(
            new VectorTable(std::move(rows), { PR_RECIPIENT_TYPE, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE }));
    }

    // With MODRECIP_ADD the rows are appended to the present recipients, otherwise they replace
    // them; duplicates are not filtered. The document is touched only after every row has passed,
    // so one bad row changes nothing.
    StoreCode modify_recipients(uint32_t flags, std::vector<Row> const& rows) override
    {
        if (StoreCode code = m_core->load())
            return code;
        std::vector<mime::Recipient> recipients;
        if (flags & MODRECIP_ADD)
            recipients = m_core->document().recipients();
        for (Row const& row : rows) {
            mime::Recipient recipient;
            int32_t type = 0;
            for (auto const& value : row) {
                if (value.tag == PR_RECIPIENT_TYPE)
                    type = value.as_long();
                else if (value.tag == PR_EMAIL_ADDRESS)
                    recipient.address.address = value.as_text();
                else if (value.tag == PR_DISPLAY_NAME)
                    recipient.address.name = value.as_text();
            }
            // A row without PR_RECIPIENT_TYPE keeps type 0, which lies below MAPI_TO and is
            // refused. The range check also has to precede the cast to RecipientKind below.
            if (type < MAPI_TO || type > MAPI_BCC || recipient.address.address.trimmed().isEmpty())
                return m_core->fail(MAPI_E_INVALID_PARAMETER, "A recipient needs a kind (To, Cc, Bcc) and an address.");
            // Undoes the fallback of get_recipient_table(), which shows the address where there is
            // no name. Rows read there and written back thus do not gain the address as a display
            // name.
            if (recipient.address.name == recipient.address.address)
                recipient.address.name.clear();
            recipient.kind = mime::RecipientKind(type);
            recipients.push_back(recipient);
        }
        m_core->document().set_recipients(recipients);
        return m_core->save();
    }

    Result<std::unique_ptr<Table>> get_attachment_table() override
    {
        using R = Result<std::unique_ptr<Table>>;
        if (StoreCode code = m_core->load())
            return R::failure(code);
        std::vector<Row> rows;
        for (auto const& info : m_core->document().attachments()) {
            rows.push_back(attachment_values(info));
        }
        return std::unique_ptr<Table>(
            new VectorTable(std::move(rows), { PR_ATTACH_NUM, PR_ATTACH_FILENAME, PR_ATTACH_SIZE, PR_ATTACH_METHOD }));
    }

    Result<std::unique_ptr<Attachment>> open_attach(uint32_t number) override
    {
        using R = Result<std::unique_ptr<Attachment>>;
        if (StoreCode code = m_core->load())
            return R::failure(code);
        for (auto const& info : m_core->document().attachments())
            if (info.number == number)
                return std::unique_ptr<Attachment>(new MaildirAttachment(m_core, number));
        return R::failure(m_core->fail(MAPI_E_NOT_FOUND, "The message has no such attachment."));
    }

    // The new attachment is saved at once, because the returned object holds only its number and
    // must find it again after any reload.
    Result<std::unique_ptr<Attachment>> create_attach() override
    {
        using R = Result<std::unique_ptr<Attachment>>;
        if (StoreCode code = m_core->load())
            return R::failure(code);
        uint32_t number = m_core->document().add_attachment();
        if (StoreCode code = m_core->save())
            return R::failure(code);
        return std::unique_ptr<Attachment>(new MaildirAttachment(m_core, number));
    }

    StoreCode delete_attach(uint32_t number) override
    {
        if (StoreCode code = m_core->load())
            return code;
        if (!m_core->document().remove_attachment(number))
            return m_core->fail(MAPI_E_NOT_FOUND, "The message has no such attachment.");
        return m_core->save();
    }

    StoreCode submit_message(uint32_t) override;
    Result<Delivery> submit_for_delivery() override;
    StoreCode finish_delivery(DeliveryOutcome const& outcome) override;

private:
    std::shared_ptr<MessageCore> m_core;
};

// Does the whole submission in one blocking call: to the Outbox, through the command, then to
// Sent. An empty command means there is nothing to run here and the message stays in the Outbox.
StoreCode MaildirMessage::submit_message(uint32_t)
{
    auto delivery = submit_for_delivery();
    if (!delivery)
        return delivery.status();
    if (delivery->command.isEmpty())
        return STORE_OK;
    return finish_delivery(deliver(*delivery));
}

Result<Delivery> MaildirMessage::submit_for_delivery()
{
    using R = Result<Delivery>;
    if (StoreCode code = m_core->load())
        return R::failure(code);
    StoreContext& context = m_core->context();
    QByteArray const outbox = context.role_dir(Role::Outbox);
    // The move comes before the checks on the account, so a message that cannot be sent is already
    // waiting in the Outbox, marked as a draft.
    if (StoreCode code = m_core->move_to(outbox, maildir::with_flag(m_core->flags(), 'D', true)))
        return R::failure(code);
    if (context.account().is_internet())
        return Delivery {};
    if (context.account().sendmail.trimmed().isEmpty())
        return R::failure(m_core->fail(MAPI_E_UNCONFIGURED,
            QString("No sendmail command is set for the account \"%1\"; the message waits in the Outbox.")
                .arg(context.account().name)));
    // Carries its own message bytes and command, so deliver() needs no message object. The entry
    // id is taken after the move and therefore names the message in the Outbox.
    return Delivery { m_core->raw(), context.account().sendmail, m_core->entry_id() };
}

StoreCode MaildirMessage::finish_delivery(DeliveryOutcome const& outcome)
{
    // A failed delivery leaves the message in the Outbox with its D flag.
    if (outcome.code != STORE_OK)
        return m_core->fail(outcome.code, outcome.complaint);
    // Sending can take minutes, in which another program may have changed the flags; loading again
    // picks them up before they are edited. "DR" then becomes "RS".
    if (StoreCode code = m_core->load())
        return code;
    QByteArray flags = maildir::with_flag(maildir::with_flag(m_core->flags(), 'D', false), 'S', true);
    return m_core->move_to(m_core->context().role_dir(Role::Sent), flags);
}

} // namespace

// Blocks the calling thread for up to 10 seconds to start and 120 seconds to finish. It uses
// nothing but `delivery`, so it does not depend on the store's state.
DeliveryOutcome deliver(Delivery const& delivery)
{
    auto fail = [](QString const& complaint) { return DeliveryOutcome { MAPI_E_NETWORK_ERROR, complaint }; };
    // Splits at spaces and respects double quotes. The program is started directly, without a
    // shell, so pipes, variables and redirections in the command have no effect.
    QStringList arguments = QProcess::splitCommand(delivery.command);
    if (arguments.isEmpty())
        return { MAPI_E_UNCONFIGURED, "The account has no sendmail command." };
    QString const program = arguments.takeFirst();
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return fail(QString("The message could not be sent: %1 cannot be started (%2).").arg(program, process.errorString()));
    process.write(delivery.message);
    // The end of input tells the command that the message is complete; one that reads to the end
    // would otherwise wait until the timeout. Data still buffered is sent before the channel
    // closes.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(2000);
        return fail(QString("The message could not be sent: %1 did not finish.").arg(program));
    }
    // Both checks are needed, since the exit code means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QString complaint = QString::fromLocal8Bit(process.readAllStandardError()).trimmed().left(400);
        return fail(QString("The message could not be sent: %1 failed with status %2%3")
                        .arg(program)
                        .arg(process.exitCode())
                        .arg(complaint.isEmpty() ? QString(".") : ": " + complaint));
    }
    return {};
}

// Succeeds without touching the disk, even for a message that does not exist; the error appears
// when the message is first used.
std::unique_ptr<Message> make_message(std::shared_ptr<StoreContext> context, QByteArray dir, QByteArray unique)
{
    return std::make_unique<MaildirMessage>(std::make_shared<MessageCore>(std::move(context), std::move(dir), std::move(unique)));
}

} // namespace ambrel::store
