// The contents table: rows of a folder snapshot.

#include "MaildirStore_p.h"

#include <algorithm>

namespace ambrel::store {

namespace {

// A sender's name is never null, which would read as no sender.
QString sender_name(CachedHeader const& header)
{
    // fromUtf8 turns a null byte array into a null string, whereas the literal is empty but not
    // null.
    QString name = QString::fromUtf8(header.sender_name);
    return name.isNull() ? QStringLiteral("") : name;
}

// Serves rows from one snapshot of a folder, so positions keep their meaning between calls. The
// snapshot is taken at the first read and renewed by seeking to row 0.
class ContentsTable final : public Table {
public:
    // The default columns apply until set_columns is called. The last initializer reads the
    // members because the parameters have been moved from by then.
    ContentsTable(std::shared_ptr<StoreContext> context, std::shared_ptr<FolderState> folder)
        : m_context(std::move(context))
        , m_folder(std::move(folder))
        , m_columns { PR_ENTRYID, PR_SENDER_NAME, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_SIZE,
            PR_MESSAGE_FLAGS }
        , m_unsent_folder(message_flags(*m_context, m_folder->dir(), QByteArray(), false) & MSGFLAG_UNSENT)
    {
    }

    StoreCode set_columns(std::vector<uint32_t> tags) override
    {
        if (tags.empty())
            return MAPI_E_INVALID_PARAMETER;
        // Affects rows read from now on; neither the position nor the snapshot changes.
        m_columns = std::move(tags);
        return STORE_OK;
    }

    // The row number counts from the start, not from the current position. Seeking to 0 re-reads
    // the folder, while seeking to 5 in an existing snapshot only moves. A position past the end
    // is accepted and yields no rows.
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
        // Limits only the memory reserved in advance: a count of 1000 reserves 64 and a negative
        // one 0.
        rows.reserve(size_t(std::max(0, std::min<int32_t>(count, 64))));
        // With 9 rows, position 7 and a count of 10, two rows come back, and the next call returns
        // an empty list, which marks the end.
        while (count-- > 0 && m_position < m_snapshot->size())
            rows.push_back(row((*m_snapshot)[m_position++]));
        return rows;
    }

private:
    StoreCode take_snapshot()
    {
        auto snapshot = m_folder->refresh();
        if (!snapshot) {
            // The old rows are dropped on failure, so the next query tries the folder again
            // instead of serving outdated rows.
            m_snapshot.reset();
            return m_context->errors().fail(snapshot.status(),
                QString("The folder \"%1\" cannot be read (%2).")
                    .arg(m_context->display_name(m_folder->dir()), m_context->account().maildir));
        }
        m_snapshot = *snapshot;
        return STORE_OK;
    }

    // Gives one value per column in column order, with a missing value for an unknown tag, so
    // callers can index a row by column.
    Row row(SnapshotItem const& item) const
    {
        Row values;
        values.reserve(m_columns.size());
        CachedHeader const& header = *item.header;
        for (uint32_t tag : m_columns) {
            switch (tag) {
            case PR_ENTRYID:
                values.push_back(PropValue::of_binary(tag, item.entry_id));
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
                // The folder's unsent flag is added to the item's own flags here.
                values.push_back(PropValue::of_long(
                    tag, int32_t(item.message_flags | (m_unsent_folder ? MSGFLAG_UNSENT : 0))));
                break;
            case PR_MESSAGE_STATUS:
                // Read from the cache at query time, not from the snapshot, so it can differ
                // between two reads of the same row.
                values.push_back(PropValue::of_long(tag, int32_t(m_folder->cache().status(item.unique()))));
                break;
            default:
                values.push_back(PropValue::missing(tag));
            }
        }
        return values;
    }

    // m_context and m_folder must stay declared before m_unsent_folder, whose initializer uses
    // both.
    std::shared_ptr<StoreContext> m_context;
    std::shared_ptr<FolderState> m_folder;
    std::vector<uint32_t> m_columns;
    bool m_unsent_folder;
    // Null before the first read and after a failed refresh.
    std::shared_ptr<Snapshot const> m_snapshot;
    size_t m_position = 0;
};

} // namespace

std::unique_ptr<Table> make_contents_table(
    std::shared_ptr<StoreContext> context, std::shared_ptr<FolderState> folder)
{
    return std::make_unique<ContentsTable>(std::move(context), std::move(folder));
}

} // namespace ambrel::store
