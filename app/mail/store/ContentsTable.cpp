// The contents table: rows of a folder snapshot.

#include "MaildirStore_p.h"

#include <algorithm>
#include <optional>

namespace ambrel::store {

namespace {

// A sender's name is never null, which would read as no sender.
QString sender_name(CachedHeader const& header)
{
    QString name = QString::fromUtf8(header.sender_name);
    return name.isNull() ? QStringLiteral("") : name;
}

// Rows come from one of two sources: m_lazy, which reads small blocks from the folder's cache, or
// m_snapshot, the whole list. At most one is set, and neither until the first seek, query or
// count. serve_lazily decides when the lazy source no longer suffices, and materialise then
// replaces it with a snapshot; m_position carries over unchanged. If loading fails both are unset,
// so the next call that needs rows tries again.
class ContentsTable final : public Table {
public:
    ContentsTable(std::shared_ptr<StoreContext> context, std::shared_ptr<FolderState> folder)
        : m_context(std::move(context))
        , m_folder(std::move(folder))
        , m_columns { PR_ENTRYID, PR_SENDER_NAME, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_SIZE,
            PR_MESSAGE_FLAGS }
        , m_unsent_folder(message_flags(*m_context, m_folder->dir(), QByteArray(), false) & MSGFLAG_UNSENT)
    {
    }

    // Can be called between queries: m_block and m_snapshot hold messages rather than finished
    // rows, so nothing has to be read again. An empty list is refused and the earlier columns
    // stay.
    StoreCode set_columns(std::vector<uint32_t> tags) override
    {
        if (tags.empty())
            return MAPI_E_INVALID_PARAMETER;
        m_columns = std::move(tags);
        return STORE_OK;
    }

    // The position counts from the start of the table and is not checked against its length; past
    // the end, queries return no rows.
    StoreCode seek_row(int32_t rows) override
    {
        if (rows < 0)
            return MAPI_E_INVALID_PARAMETER;
        m_position = size_t(rows);
        // Going to row 0 takes a new state of the folder. Other positions keep the present one, so
        // a caller paging through the table does not see rows shift.
        if (rows == 0 || (!m_snapshot && !m_lazy))
            return take_snapshot();
        return STORE_OK;
    }

    Result<std::vector<Row>> query_rows(int32_t count) override
    {
        if (!m_snapshot && !m_lazy) {
            if (StoreCode code = take_snapshot())
                return Result<std::vector<Row>>::failure(code);
        }
        std::vector<Row> rows;
        // The cap keeps a very large count, given to mean all rows, from reserving memory for rows
        // that may not exist.
        rows.reserve(size_t(std::max(0, std::min<int32_t>(count, 64))));
        // When serve_lazily returns false it has added no rows and left m_position alone, so the
        // loop over the snapshot starts at the same row.
        if (m_lazy && !serve_lazily(size_t(std::max(count, 0)), rows)) {
            if (StoreCode code = materialise())
                return Result<std::vector<Row>>::failure(code);
        }
        // materialise unsets m_lazy, so it is still set here only if the rows were served from the
        // cache.
        if (m_lazy)
            return rows;
        while (count-- > 0 && m_position < m_snapshot->size())
            rows.push_back(row((*m_snapshot)[m_position++]));
        return rows;
    }

    Result<uint32_t> get_row_count() override
    {
        if (!m_snapshot && !m_lazy) {
            if (StoreCode code = take_snapshot())
                return Result<uint32_t>::failure(code);
        }
        return uint32_t(m_lazy ? m_lazy->rows : m_snapshot->size());
    }

private:
    // Rows read from the folder's cache alone, as long as a few are asked for: a command on
    // one message of a large folder never loads the others.
    struct Lazy {
        // The save counter of the cache when `rows` was counted. A different counter means
        // positions may have shifted.
        int64_t generation = 0;
        size_t rows = 0;
        // Adds up over all queries since the state was taken, so many small reads reach
        // LAZY_BUDGET as well as one large read.
        size_t served = 0;
    };
    static constexpr size_t LAZY_BUDGET = 1024;
    static constexpr size_t LAZY_BLOCK = 32;

    StoreCode take_snapshot()
    {
        // Blocks are matched by position alone, so one left from an older state would supply the
        // wrong messages.
        m_block.clear();
        if (auto peek = m_folder->peek_cache()) {
            m_snapshot.reset();
            m_lazy = Lazy { peek->generation, peek->rows, 0 };
            return STORE_OK;
        }
        m_lazy.reset();
        return use(m_folder->refresh());
    }

    // The whole snapshot of the state the lazy rows came from, so positions stay the same.
    StoreCode materialise()
    {
        // Copied out first, as the reset on the next line discards it.
        int64_t const generation = m_lazy->generation;
        m_lazy.reset();
        m_block.clear();
        return use(m_folder->refresh_from(generation));
    }

    StoreCode use(Result<std::shared_ptr<Snapshot const>> snapshot)
    {
        if (!snapshot) {
            m_snapshot.reset();
            return m_context->errors().fail(snapshot.status(),
                QString("The folder \"%1\" cannot be read (%2).")
                    .arg(m_context->display_name(m_folder->dir()), m_context->account().maildir));
        }
        m_snapshot = *snapshot;
        return STORE_OK;
    }

    // Appends up to `count` rows from the cache; false when they need the whole snapshot (too
    // many asked for, or the cache changed since its rows were counted).
    bool serve_lazily(size_t count, std::vector<Row>& rows)
    {
        // The comparison comes before the subtraction because both are unsigned: a position past
        // the end would otherwise wrap to a huge count.
        size_t const wanted = m_position < m_lazy->rows ? std::min(count, m_lazy->rows - m_position) : 0;
        // Reading at the end counts as served, so it does not load the whole snapshot just to find
        // nothing.
        if (wanted == 0)
            return true;
        // A large batch far from the end starts a walk of the whole table.
        bool const walk = wanted > 4 * LAZY_BLOCK && m_lazy->rows - m_position > LAZY_BUDGET;
        // With 5000 rows, a query for 200 at row 0 is a walk and returns false, while the same
        // query at row 4500 has only 500 rows left and stays lazy. Apart from that, 1000 rows
        // already served plus 32 more pass the budget of 1024.
        if (walk || m_lazy->served + wanted > LAZY_BUDGET || m_folder->cache().saves() != m_lazy->generation)
            return false;
        size_t const start = rows.size();
        for (size_t i = 0; i < wanted; ++i) {
            size_t const at = m_position + i;
            if (m_block.empty() || at < m_block_first || at >= m_block_first + m_block.size()) {
                // Rounds down to a multiple of LAZY_BLOCK: row 70 loads rows 64 to 95, so steps to
                // nearby rows in either direction reuse the block.
                m_block_first = at - std::min(at, at % LAZY_BLOCK);
                m_block = m_folder->cached_items(m_block_first, LAZY_BLOCK, m_lazy->rows);
                // The cache returned fewer rows than were counted. Rows added by this call are
                // taken back, so the caller can start again from the snapshot.
                if (at >= m_block_first + m_block.size()) {
                    rows.resize(start);
                    return false;
                }
            }
            rows.push_back(row(m_block[at - m_block_first]));
        }
        m_position += wanted;
        m_lazy->served += wanted;
        return true;
    }

    // Gives one value per column in the order of m_columns. An unknown tag yields a missing value
    // rather than being skipped, so values always line up with columns.
    Row row(SnapshotItem const& item) const
    {
        Row values;
        values.reserve(m_columns.size());
        CachedHeader const& header = *item.header;
        for (uint32_t tag : m_columns) {
            switch (tag) {
            case PR_ENTRYID:
                values.push_back(PropValue::of_binary(tag, m_folder->entry_id(item)));
                break;
            case PR_SENDER_NAME:
                values.push_back(header.has_sender ? PropValue::of_text(tag, sender_name(header))
                                                   : PropValue::missing(tag));
                break;
            case PR_SENDER_EMAIL_ADDRESS:
                values.push_back(header.has_sender
                        ? PropValue::of_text(tag, QString::fromUtf8(header.sender_email))
                        : PropValue::missing(tag));
                break;
            case PR_SUBJECT:
                values.push_back(PropValue::of_text(tag, QString::fromUtf8(header.subject)));
                break;
            case PR_MESSAGE_DELIVERY_TIME:
                values.push_back(PropValue::of_time(tag, file_time_from_unix(item.delivery)));
                break;
            case PR_LAST_MODIFICATION_TIME:
                values.push_back(PropValue::of_time(tag, file_time_from_unix(header.mtime)));
                break;
            case PR_MESSAGE_SIZE:
                values.push_back(PropValue::of_long(tag, item.size));
                break;
            case PR_MESSAGE_FLAGS:
                values.push_back(PropValue::of_long(
                    tag, int32_t(item.message_flags | (m_unsent_folder ? MSGFLAG_UNSENT : 0))));
                break;
            case PR_MESSAGE_STATUS:
                // Asked of the cache when the row is built, not taken from the item.
                values.push_back(PropValue::of_long(tag, int32_t(m_folder->cache().status(item.unique()))));
                break;
            default:
                values.push_back(PropValue::missing(tag));
            }
        }
        return values;
    }

    // Members are initialised in the order declared here, and m_unsent_folder's initialiser reads
    // m_context and m_folder, so those two must stay ahead of it.
    std::shared_ptr<StoreContext> m_context;
    std::shared_ptr<FolderState> m_folder;
    std::vector<uint32_t> m_columns;
    // Worked out once for the folder and added to the flags of each of its rows.
    bool m_unsent_folder;
    std::shared_ptr<Snapshot const> m_snapshot;
    std::optional<Lazy> m_lazy;
    // Holds the rows from m_block_first onwards, and is used only while m_lazy is set.
    std::vector<SnapshotItem> m_block;
    size_t m_block_first = 0;
    size_t m_position = 0;
};

} // namespace

std::unique_ptr<Table> make_contents_table(
    std::shared_ptr<StoreContext> context, std::shared_ptr<FolderState> folder)
{
    return std::make_unique<ContentsTable>(std::move(context), std::move(folder));
}

} // namespace ambrel::store
