// Folder snapshots and the contents table over them.

#include "MaildirStore_p.h"
#include "MimeAdapter.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::store {

namespace {

// Only the head of a huge file is read for the table; its attachments are seen when opened.
constexpr qint64 SUMMARY_READ_LIMIT = 16 * 1024 * 1024;

} // namespace

FolderState::FolderState(QByteArray dir, QByteArray path, QString const& cache_dir)
    : m_dir(std::move(dir))
    , m_path(std::move(path))
    , m_cache(cache_dir, m_path)
{
}

std::shared_ptr<CachedHeader const> FolderState::read_header(QByteArray const& relative, uint64_t inode)
{
    int fd = ::open((m_path + "/" + relative).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    QByteArray bytes;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly, QFile::DontCloseHandle))
            bytes = file.read(SUMMARY_READ_LIMIT);
    } else {
        ::close(fd);
        return nullptr;
    }
    ::close(fd);
    auto header = std::make_shared<CachedHeader>();
    mime::Summary summary = mime::summarise(bytes);
    header->inode = inode;
    if (summary.from) {
        header->has_sender = true;
        header->sender_name = summary.from->name.isEmpty() ? summary.from->address : summary.from->name;
        header->sender_email = summary.from->address;
    }
    header->subject = summary.subject;
    header->size = int64_t(info.st_size);
    header->mtime = int64_t(info.st_mtim.tv_sec);
    header->has_attachments = summary.has_attachments;
    return header;
}

Result<std::shared_ptr<Snapshot const>> FolderState::refresh()
{
    using R = Result<std::shared_ptr<Snapshot const>>;
    int64_t const stamp = maildir::directory_stamp(m_path + "/cur") * 31 + maildir::directory_stamp(m_path + "/new");
    if (m_snapshot && stamp == m_stamp && stamp != 0)
        return m_snapshot;
    auto entries = maildir::scan(m_path);
    if (!entries) {
        struct stat info {};
        // A parent folder implied by its subfolders has no files of its own.
        if (entries.status() == MAPI_E_NOT_FOUND && stat(m_path.constData(), &info) != 0 && errno == ENOENT) {
            m_snapshot = std::make_shared<Snapshot const>();
            m_index.clear();
            m_stamp = 0;
            return m_snapshot;
        }
        return R::failure(entries.status());
    }
    if (!m_headers_loaded) {
        m_headers = m_cache.load_headers();
        m_headers_loaded = true;
    }
    std::vector<std::pair<QByteArray, std::shared_ptr<CachedHeader const>>> added;
    QHash<QByteArray, int> seen;
    seen.reserve(qsizetype(entries->size()));
    auto items = std::make_shared<Snapshot>();
    items->reserve(entries->size());
    bool incomplete = false;
    for (auto& entry : *entries) {
        maildir::Name name = maildir::parse_name(entry.name);
        if (name.unique.isEmpty() || seen.contains(name.unique))
            continue; // the same message in new/ and cur/ while another program moves it
        QByteArray const relative = (entry.in_new ? "new/" : "cur/") + entry.name;
        std::shared_ptr<CachedHeader const> header;
        auto it = m_headers.constFind(name.unique);
        if (it != m_headers.constEnd() && (*it)->inode == entry.inode) {
            header = *it;
        } else {
            header = read_header(relative, entry.inode);
            if (!header) {
                incomplete = true; // renamed or removed while we looked: look again next time
                continue;
            }
            m_headers.insert(name.unique, header);
            added.emplace_back(name.unique, header);
        }
        seen.insert(name.unique, 0);
        int64_t delivery = maildir::name_time(name.unique).value_or(header->mtime);
        items->push_back({ name.unique, entry.name, entry.in_new, name.flags, delivery, header });
    }
    std::vector<QByteArray> removed;
    for (auto it = m_headers.begin(); it != m_headers.end();) {
        if (!seen.contains(it.key())) {
            removed.push_back(it.key());
            it = m_headers.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(items->begin(), items->end(), [](SnapshotItem const& a, SnapshotItem const& b) {
        return a.delivery != b.delivery ? a.delivery < b.delivery : a.unique < b.unique;
    });
    m_cache.save_headers(added, removed);
    m_index.clear();
    m_index.reserve(qsizetype(items->size()));
    for (size_t i = 0; i < items->size(); ++i)
        m_index.insert((*items)[i].unique, int(i));
    m_snapshot = std::move(items);
    m_stamp = incomplete ? 0 : stamp;
    return m_snapshot;
}

std::optional<QByteArray> FolderState::locate(QByteArray const& unique)
{
    if (m_snapshot) {
        auto it = m_index.constFind(unique);
        if (it != m_index.constEnd()) {
            SnapshotItem const& item = (*m_snapshot)[size_t(*it)];
            QByteArray relative = (item.in_new ? "new/" : "cur/") + item.file;
            if (access((m_path + "/" + relative).constData(), F_OK) == 0)
                return relative;
        }
    }
    auto entries = maildir::scan(m_path);
    if (!entries)
        return std::nullopt;
    for (auto const& entry : *entries) {
        if (maildir::parse_name(entry.name).unique == unique)
            return (entry.in_new ? "new/" : "cur/") + entry.name;
    }
    return std::nullopt;
}

namespace {

class ContentsTable final : public Table {
public:
    ContentsTable(std::shared_ptr<StoreContext> context, std::shared_ptr<FolderState> folder)
        : m_context(std::move(context))
        , m_folder(std::move(folder))
        , m_columns { PR_ENTRYID, PR_SENDER_NAME, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_SIZE,
            PR_MESSAGE_FLAGS }
    {
    }

    StoreCode set_columns(std::vector<uint32_t> tags) override
    {
        if (tags.empty())
            return MAPI_E_INVALID_PARAMETER;
        m_columns = std::move(tags);
        return STORE_OK;
    }

    StoreCode seek_row(int32_t rows) override
    {
        if (rows < 0)
            return MAPI_E_INVALID_PARAMETER;
        m_position = size_t(rows);
        if (rows == 0 || !m_snapshot)
            return take_snapshot();
        return STORE_OK;
    }

    Result<std::vector<Row>> query_rows(int32_t count) override
    {
        if (!m_snapshot) {
            if (StoreCode code = take_snapshot())
                return Result<std::vector<Row>>::failure(code);
        }
        std::vector<Row> rows;
        while (count-- > 0 && m_position < m_snapshot->size())
            rows.push_back(row((*m_snapshot)[m_position++]));
        return rows;
    }

private:
    StoreCode take_snapshot()
    {
        auto snapshot = m_folder->refresh();
        if (!snapshot) {
            m_snapshot.reset();
            return m_context->errors().fail(snapshot.status(),
                QString("The folder \"%1\" cannot be read (%2).")
                    .arg(m_context->display_name(m_folder->dir()), m_context->account().maildir));
        }
        m_snapshot = *snapshot;
        return STORE_OK;
    }

    Row row(SnapshotItem const& item) const
    {
        Row values;
        values.reserve(m_columns.size());
        CachedHeader const& header = *item.header;
        for (uint32_t tag : m_columns) {
            switch (tag) {
            case PR_ENTRYID:
                values.push_back(PropValue::of_binary(tag,
                    entry_id::message(m_context->account().name, m_folder->dir(), item.unique)));
                break;
            case PR_SENDER_NAME:
                values.push_back(header.has_sender ? PropValue::of_text(tag, header.sender_name) : PropValue::missing(tag));
                break;
            case PR_SENDER_EMAIL_ADDRESS:
                values.push_back(header.has_sender ? PropValue::of_text(tag, header.sender_email) : PropValue::missing(tag));
                break;
            case PR_SUBJECT:
                values.push_back(PropValue::of_text(tag, header.subject));
                break;
            case PR_MESSAGE_DELIVERY_TIME:
                values.push_back(PropValue::of_time(tag, file_time_from_unix(item.delivery)));
                break;
            case PR_LAST_MODIFICATION_TIME:
                values.push_back(PropValue::of_time(tag, file_time_from_unix(header.mtime)));
                break;
            case PR_MESSAGE_SIZE:
                values.push_back(PropValue::of_long(tag, int32_t(std::min<int64_t>(header.size, INT32_MAX))));
                break;
            case PR_MESSAGE_FLAGS:
                values.push_back(PropValue::of_long(tag,
                    int32_t(message_flags(*m_context, m_folder->dir(), item.flags, header.has_attachments))));
                break;
            case PR_MESSAGE_STATUS:
                values.push_back(PropValue::of_long(tag, int32_t(m_folder->cache().status(item.unique))));
                break;
            default:
                values.push_back(PropValue::missing(tag));
            }
        }
        return values;
    }

    std::shared_ptr<StoreContext> m_context;
    std::shared_ptr<FolderState> m_folder;
    std::vector<uint32_t> m_columns;
    std::shared_ptr<Snapshot const> m_snapshot;
    size_t m_position = 0;
};

} // namespace

std::unique_ptr<Table> make_contents_table(std::shared_ptr<StoreContext> context, std::shared_ptr<FolderState> folder)
{
    return std::make_unique<ContentsTable>(std::move(context), std::move(folder));
}

} // namespace ambrel::store
