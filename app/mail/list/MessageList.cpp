/*
 * Builds an in-memory list of the current folder from its contents table and runs the selection,
 * status line, text readers, mark and delete commands on it. A rebuild narrows the table to time
 * and flags, reads rows in batches, sorts them newest first, then puts the six-column set back,
 * because later row fetches pick cells by position in that set. A command goes from a list index
 * to the table row number stored at the last rebuild, fetches that row, and leaves its entry
 * identifier in m_current_entry_id for opening, marking or deleting. Row numbers therefore hold
 * until the table changes, and a rebuild must follow. The formatting helpers at the top keep
 * per-thread caches tied to the current locale.
 */
#include "MessageList.h"

#include "MailTime.h"
#include "RecipientReader.h"

#include <QLocale>

#include <algorithm>
#include <new>

namespace ambrel {

using namespace store;

namespace {

// Positions of the six contents-table columns.
enum Column { COLUMN_ENTRYID, COLUMN_SENDER, COLUMN_SUBJECT, COLUMN_TIME, COLUMN_SIZE, COLUMN_FLAGS, COLUMNS };

constexpr int DATE_TIME_TEXT_MAX = 31;
constexpr uint64_t UNITS_PER_MS = 10000;
// Rows fetched at once when every row of a folder is read.
constexpr int32_t FETCH_BATCH = 256;

// Matches the exact display name, case included. An empty name, which stands for the Inbox, gives
// false and so selects delivery time.
bool uses_last_modification(QString const& folder)
{
    return folder == "Outbox" || folder == "Drafts" || folder == "Sent Items";
}

} // namespace

QString locale_date_text(QDate const& date)
{
    if (!date.isValid())
        return {};
    // A list names the same day many times over; the locale's formatting is the slow part.
    thread_local QLocale s_locale;
    thread_local QDate s_date;
    thread_local QString s_text;
    QLocale const locale;
    // A default QDate is invalid and so differs from the valid date here, which makes the first
    // call on a thread fill the cache. Comparing the locale as well drops the text when the
    // default locale is changed.
    if (date != s_date || locale != s_locale) {
        s_text = locale.toString(date, QLocale::ShortFormat).left(DATE_TIME_TEXT_MAX);
        s_date = date;
        s_locale = locale;
    }
    return s_text;
}

QString locale_time_text(QTime const& time)
{
    bool by_minute = false;
    return locale_time_text(time, by_minute);
}

// Strips seconds from the locale's format once, then keeps one text per minute of the day.
// by_minute stays false for an invalid time and for a format that still depends on seconds.
QString locale_time_text(QTime const& time, bool& by_minute)
{
    by_minute = false;
    if (!time.isValid())
        return {};
    // Without seconds the text depends on the minute of the day only: each is formatted once.
    thread_local QLocale s_locale;
    thread_local QString s_format;
    thread_local std::vector<QString> s_minutes;
    thread_local bool s_ready = false;
    QLocale const locale;
    // s_ready is needed because the default-constructed s_locale can already equal the current
    // locale on the first call, while s_minutes is still empty and must not be indexed.
    if (!s_ready || locale != s_locale) {
        // Drop the seconds from the locale's short format, with the separator before them.
        QString format = locale.timeFormat(QLocale::ShortFormat);
        qsizetype seconds = format.indexOf('s');
        if (seconds >= 0) {
            // Traced for "h:mm:ss AP": the first 's' is at 5, start steps back over ':' to 4 and
            // stops at the letter 'm', and end runs to 7. Removing those three characters leaves
            // "h:mm AP".
            qsizetype start = seconds;
            while (start > 0 && !QChar(format[start - 1]).isLetter())
                --start;
            qsizetype end = seconds;
            while (end < format.size() && format[end] == 's')
                ++end;
            format.remove(start, end - start);
        }
        s_format = format;
        s_locale = locale;
        // 1440 null strings, one per minute of the day; null means not formatted yet. Reassigning
        // them also discards the texts of the previous locale.
        s_minutes.assign(24 * 60, QString());
        s_ready = true;
    }
    // If a seconds or milliseconds letter is left in the format, two times in the same minute may
    // need different texts, so the minute cache is bypassed.
    if (s_format.contains('s') || s_format.contains('z'))
        return locale.toString(time, s_format).left(DATE_TIME_TEXT_MAX);
    by_minute = true;
    // 14:05 uses slot 14 * 60 + 5 = 845. The validity check above keeps the index within 0 to
    // 1439.
    QString& text = s_minutes[size_t(time.hour() * 60 + time.minute())];
    if (text.isNull())
        text = locale.toString(time, s_format).left(DATE_TIME_TEXT_MAX);
    return text;
}

MessageList::MessageList(ListSession& session, Watermark watermark)
    : m_session(session)
    , m_watermark(std::move(watermark))
{
}

StoreCode MessageList::set_columns(bool last_modification)
{
    Table* table = m_session.contents_table();
    if (!table)
        return MAPI_E_NOT_INITIALIZED;
    // Set before the call below because time_column() reads it. Without an open table the previous
    // choice stays in force.
    m_last_modification = last_modification;
    return table->set_columns(
        { PR_ENTRYID, PR_SENDER_NAME, PR_SUBJECT, time_column(), PR_MESSAGE_SIZE, PR_MESSAGE_FLAGS });
}

int MessageList::window() const
{
    return std::min(count(), LIST_WINDOW);
}

// Resets the list first, so a missing table leaves it empty instead of showing the previous
// folder. Reading, restoring the columns, sorting, counting and clamping the selection then follow
// in that order; a read error still goes through these steps with the rows obtained so far.
StoreCode MessageList::rebuild()
{
    m_entries.clear();
    m_count = 0;
    m_new_count = 0;
    m_unread_count = 0;
    Table* table = m_session.contents_table();
    if (!table)
        return MAPI_E_NOT_INITIALIZED;
    (void)notice_time_zone_change();

    // Only the time and flags of every row: the texts are fetched for the rows shown.
    if (StoreCode code = table->set_columns({ time_column(), PR_MESSAGE_FLAGS }))
        return code;
    std::vector<MessageEntry> entries;
    StoreCode code = table->seek_row(0);
    // The table lists oldest first by delivery time, so the newest messages are its last rows.
    uint32_t total = 0;
    // Reading just the tail relies on the table being ordered by delivery time. By modification
    // time the newest message can be in any row, so the whole table is read.
    bool const newest_only = m_newest_only > 0 && !m_last_modification;
    if (code == STORE_OK && newest_only) {
        auto rows = table->get_row_count();
        if (rows)
            total = *rows;
        else
            code = rows.status();
    }
    // With 1000 rows and 25 wanted, reading starts at row 975. A folder smaller than the wanted
    // number starts at row 0.
    int32_t first = newest_only ? int32_t(total) - std::min<int32_t>(int32_t(total), wanted_entries()) : 0;
    // Each further pass steps back by at least the number of entries just read, so the range
    // roughly doubles: from 975 to 950, then 900, then 800, until reaches_back() says no or row 0
    // is reached.
    while (code == STORE_OK) {
        // read_entries() appends and derives row numbers from the vector's size, so the vector
        // must be empty before each pass.
        entries.clear();
        code = read_entries(*table, first, entries);
        if (code != STORE_OK || first == 0 || !reaches_back(entries, first))
            break;
        // Local time can run backwards at a change of zone offset: look further back.
        first = std::max<int32_t>(0, first - std::max<int32_t>(int32_t(entries.size()), wanted_entries()));
    }
    // The six columns go back even after a failed read, since fetch_entry_row() depends on them.
    // An earlier read error takes precedence over an error from restoring them.
    if (StoreCode restored = set_columns(m_last_modification); restored && code == STORE_OK)
        code = restored;
    // Descending by local time. Entries with equal times keep their table order because the sort
    // is stable.
    std::stable_sort(entries.begin(), entries.end(),
        [](MessageEntry const& a, MessageEntry const& b) { return a.time > b.time; });
    for (MessageEntry const& entry : entries) {
        // An unread entry adds to one of the two counts. A time equal to the watermark counts as
        // unread, not new.
        if (!(entry.flags & MSGFLAG_READ)) {
            if (entry.time > m_watermark.value())
                ++m_new_count;
            else
                ++m_unread_count;
        }
    }
    // After a failed read the count below falls back to the entries actually held, so that
    // window() does not reach past m_entries.
    m_entries = std::move(entries);
    // Read from the first row, the entries are the whole folder.
    m_count = newest_only && code == STORE_OK && first > 0 ? int(total) : int(m_entries.size());
    save_watermark();
    keep_selection_in_window();
    m_redraw_needed = true;
    return code;
}

// At least the window size, so a request for the newest 5 still reads 25 entries and the
// selectable window stays backed by entries.
int MessageList::wanted_entries() const
{
    return std::max(m_newest_only, LIST_WINDOW);
}

// Appends batches until the table returns an empty one. On an error the batches already stored
// stay in `entries`, which lets rebuild() show a partial list.
StoreCode MessageList::read_entries(Table& table, int32_t first, std::vector<MessageEntry>& entries)
{
    constexpr size_t TIME = 0, FLAGS = 1;
    StoreCode code = table.seek_row(first);
    while (code == STORE_OK) {
        auto fetched = table.query_rows(FETCH_BATCH);
        if (!fetched) {
            code = fetched.status();
            break;
        }
        if (fetched->empty())
            break;
        try {
            // Grown by doubling: a large folder arrives in many batches.
            if (entries.capacity() < entries.size() + fetched->size())
                entries.reserve(std::max(entries.size() + fetched->size(), 2 * entries.capacity()));
        } catch (std::bad_alloc const&) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        // The reserve above made room for the whole batch, so these push_back calls do not
        // reallocate outside the try block.
        for (Row const& row : *fetched) {
            MessageEntry entry;
            // The size is taken before the push, so with first = 975 the third entry read gets row
            // 977.
            entry.row = first + int32_t(entries.size());
            // A row without the cell counts as unread with time 0, which sorts to the end of the
            // list.
            entry.flags = row.size() > FLAGS ? row[FLAGS].as_ulong() : 0;
            entry.time = row.size() > TIME ? utc_to_local_filetime(row[TIME].as_time()) : 0;
            entries.push_back(entry);
        }
    }
    return code;
}

// Compares the first row read, plus the largest possible offset shift, with the time of the last
// entry that would make the wanted set. When no more entries were read than wanted, that time is
// the earliest one read, so the answer is yes and rebuild() reads further back.
bool MessageList::reaches_back(std::vector<MessageEntry> const& entries, int32_t first) const
{
    // Zone offsets lie between -12 and +14 hours: a row before the first one read is at most
    // 26 hours later in local time than that row. While that could reach the newest entries
    // wanted, earlier rows may belong among them.
    constexpr uint64_t SPREAD = 26ULL * 3600 * 10000000;
    if (entries.empty() || first == 0)
        return false;
    // The times are copied because nth_element reorders its range, while entries.front() must
    // remain the first row read for the comparison below.
    std::vector<uint64_t> times;
    times.reserve(entries.size());
    for (MessageEntry const& entry : entries)
        times.push_back(entry.time);
    size_t const wanted = std::min(times.size(), size_t(wanted_entries()));
    // With descending order, position wanted - 1 receives the wanted-th newest time without
    // sorting the rest. wanted is at least 1 here, as empty input has already returned.
    std::nth_element(times.begin(), times.begin() + ptrdiff_t(wanted - 1), times.end(), std::greater<>());
    return entries.front().time + SPREAD >= times[wanted - 1];
}

// Asks the table itself, whereas count() gives the figure from the last rebuild. A result of 0 can
// also mean that no folder is open or that a store call failed.
int MessageList::row_count()
{
    Table* table = m_session.contents_table();
    if (!table || table->seek_row(0) != STORE_OK)
        return 0;
    auto rows = table->get_row_count();
    return rows ? int(*rows) : 0;
}

void MessageList::save_watermark() const
{
    if (m_entries.empty())
        return;
    // Entries are sorted, so the first holds the greatest time.
    m_watermark.save(m_entries.front().time);
}

// With 30 messages the selection is held to 0..24 and the page top to 0..22, so the last page is
// still full. Fewer than eight messages fit on one page, whose top is 0.
void MessageList::keep_selection_in_window()
{
    // An empty list would give std::clamp an upper bound of -1 below its lower bound of 0, which
    // is undefined.
    if (m_entries.empty())
        return;
    m_selection = std::clamp(m_selection, 0, window() - 1);
    if (count() >= INBOX_PAGE_ROWS)
        m_page_top = std::clamp(m_page_top, 0, count() - INBOX_PAGE_ROWS);
    else
        m_page_top = 0;
}

// Without a window, calls go to a shared object whose hooks do nothing, so callers need no null
// check.
ListScreen& MessageList::screen()
{
    static ListScreen no_window;
    return m_screen ? *m_screen : no_window;
}

bool replies_allowed_in(QString const& folder)
{
    return !uses_last_modification(folder) && folder != "Deleted Items";
}

void MessageList::reload_folder()
{
    QString name = m_session.selected_folder_name();
    screen().folder_box(name);
    // The time column has to be chosen before rebuild(), which reads times through it. The reply
    // flag is derived from the same folder name.
    bool last_modification = uses_last_modification(name);
    (void)set_columns(last_modification);
    m_reply_not_allowed = !replies_allowed_in(name);
    (void)rebuild();
    update_status();
    // rebuild() merely clamps the old selection and page top, so both are reset here for the newly
    // chosen folder.
    m_selection = 0;
    m_page_top = 0;
    m_redraw_needed = true;
    screen().reset_inbox_view();
    screen().active_menus();
}

// Keeps the time column chosen last; switching it is the job of reload_folder(). A rebuild error
// is not passed on, and the status line shows whatever was read.
void MessageList::open_inbox()
{
    m_selection = 0;
    screen().reset_inbox_view();
    (void)rebuild();
    screen().inbox_menus();
    update_status();
}

// Stepping up by the whole count ends at entry 0, because move_selection() stops there. On an
// empty list the selection is left alone.
void MessageList::refresh_to_newest()
{
    (void)rebuild();
    update_status();
    (void)move_selection(-count());
    m_redraw_needed = true;
    screen().draw_inbox();
}

void MessageList::refresh_in_place()
{
    // Remember which message is selected, by its identifier and time, to find it again.
    QByteArray selected_id;
    uint64_t selected_time = 0;
    if (m_selection >= 0 && m_selection < listed()) {
        // The identifier must be fetched before the rebuild, while the stored row numbers still
        // describe the current list.
        if (auto row = fetch_selected_row())
            selected_id = m_current_entry_id;
        selected_time = m_entries[size_t(m_selection)].time;
    }
    (void)rebuild();
    update_status();
    if (!selected_id.isEmpty()) {
        for (int i = 0; i < window(); ++i) {
            // Comparing the times in memory first avoids a table fetch for entries that cannot
            // match; the identifier then decides between messages with the same time.
            if (m_entries[size_t(i)].time != selected_time)
                continue;
            auto row = fetch_entry_row(i);
            if (row && m_current_entry_id == selected_id) {
                m_selection = i;
                break;
            }
        }
    }
    keep_selection_in_window();
    m_redraw_needed = true;
    screen().draw_inbox();
}

QString MessageList::status_text() const
{
    QString name = m_session.account_name();
    // Ten characters are kept whole; "Personal Mail", with 13, becomes "Persona...".
    if (name.size() > 10)
        name = name.left(7) + "...";
    return QStringLiteral("%1: %2 items, %3 New, %4 Unread")
        .arg(name)
        .arg(window())
        .arg(m_new_count)
        .arg(m_unread_count);
}

void MessageList::update_status()
{
    screen().status_text(status_text());
}

// Checked against the entries held, not the 25-entry window, so index 40 of 60 is accepted. On an
// empty list the selection becomes -1, which the readers below treat as no selection.
void MessageList::select(int index)
{
    m_selection = (index >= 0 && index < listed()) ? index : listed() - 1;
    m_redraw_needed = true;
}

// A step of zero takes the upward branch. Return value 1 covers an empty list and a selection
// already at the edge in the direction of travel.
int MessageList::move_selection(int step)
{
    if (count() <= 0)
        return 1;
    int limit = window();
    int selection;
    if (step > 0) {
        if (m_selection + 1 == limit)
            return 1;
        // Computed in 64 bits so that a very large step cannot overflow int. In a full window, a
        // step of 10 from entry 20 stops at 24.
        selection = int(std::min<int64_t>(int64_t(m_selection) + step, limit - 1));
    } else {
        if (m_selection == 0)
            return 1;
        selection = int(std::max<int64_t>(int64_t(m_selection) + step, 0));
    }
    m_selection = selection;
    if (selection >= m_page_top + 7)
        m_page_top += INBOX_PAGE_ROWS;
    if (m_page_top != 0 && selection == m_page_top)
        m_page_top = std::max(m_page_top - INBOX_PAGE_ROWS, 0);
    // Keeps the last page full: with 20 messages a top of 16 is pulled back to 12.
    if (count() >= INBOX_PAGE_ROWS && m_page_top > count() - INBOX_PAGE_ROWS)
        m_page_top = count() - INBOX_PAGE_ROWS;
    m_redraw_needed = true;
    return 0;
}

bool MessageList::is_selected_read() const
{
    return m_selection >= 0 && m_selection < listed()
        && (m_entries[size_t(m_selection)].flags & MSGFLAG_READ);
}

bool MessageList::selected_has_attachments() const
{
    return m_selection >= 0 && m_selection < listed()
        && (m_entries[size_t(m_selection)].flags & MSGFLAG_HASATTACH);
}

bool MessageList::is_selected_new() const
{
    if (m_selection < 0 || m_selection >= listed())
        return false;
    uint64_t time = m_entries[size_t(m_selection)].time;
    if (!wall_clock_fields(time).isValid())
        return false;
    // Drops the part below one millisecond: 123456789 becomes 123450000, which is not later than a
    // watermark of 123450000.
    return time - time % UNITS_PER_MS > m_watermark.value();
}

// The common path from a list index to store data, used by the readers and commands below. It
// needs the six-column set in place. Failure leaves m_current_entry_id at its previous value, so
// check the result before relying on the identifier.
Result<Row> MessageList::fetch_entry_row(int index)
{
    Table* table = m_session.contents_table();
    if (!table)
        return Result<Row>::failure(MAPI_E_NOT_INITIALIZED);
    if (index < 0 || index >= listed())
        return Result<Row>::failure(MAPI_E_NOT_FOUND);
    if (StoreCode code = table->seek_row(m_entries[size_t(index)].row))
        return Result<Row>::failure(code);
    auto fetched = table->query_rows(1);
    if (!fetched)
        return Result<Row>::failure(fetched.status());
    // Callers index the returned row by Column without checking its size, so a row with fewer than
    // six cells is refused here.
    if (fetched->empty() || fetched->front().size() < COLUMNS)
        return Result<Row>::failure(MAPI_E_NOT_FOUND);
    m_current_entry_id = fetched->front()[COLUMN_ENTRYID].as_binary();
    return std::move(fetched->front());
}

Result<QString> MessageList::sender_name()
{
    auto row = fetch_selected_row();
    if (!row)
        return Result<QString>::failure(row.status());
    return (*row)[COLUMN_SENDER].as_text();
}

Result<QString> MessageList::subject()
{
    auto row = fetch_selected_row();
    if (!row)
        return Result<QString>::failure(row.status());
    return (*row)[COLUMN_SUBJECT].as_text();
}

// False both when the row cannot be fetched and when the sender cell holds an error value.
bool MessageList::has_sender_name()
{
    auto row = fetch_selected_row();
    return row && !(*row)[COLUMN_SENDER].is_error();
}

Result<QString> MessageList::to_list()
{
    auto sender = message_text_property(PR_SENDER_EMAIL_ADDRESS, m_selection);
    if (!sender && m_current_entry_id.isEmpty())
        return Result<QString>::failure(sender.status());
    RecipientLists lists;
    // The sender's address is an input for the recipient reader; if it could not be read, an empty
    // text is passed. Addresses that were found are returned even if the reader also reports an
    // error.
    StoreCode code = read_recipient_lists(m_session, m_current_entry_id, sender.value_or({}), lists);
    if (code != STORE_OK && lists.to.isEmpty())
        return Result<QString>::failure(code);
    return lists.to;
}

// Has a lasting effect: the message opened here replaces the session's current message.
Result<QString> MessageList::message_text_property(uint32_t tag, int index)
{
    auto row = fetch_entry_row(index);
    if (!row)
        return Result<QString>::failure(row.status());
    if (StoreCode code = m_session.open_message(m_current_entry_id))
        return Result<QString>::failure(code);
    Message* message = m_session.current_message();
    if (!message)
        return Result<QString>::failure(MAPI_E_CALL_FAILED);
    auto value = message->get_prop(tag);
    // Two failures are told apart: the call itself failing, and the call returning a value that
    // carries an error code for this property.
    if (!value)
        return Result<QString>::failure(value.status());
    if (value->is_error())
        return Result<QString>::failure(value->error());
    return value->as_text();
}

QDateTime MessageList::local_time() const
{
    if (m_selection < 0 || m_selection >= listed())
        return {};
    return local_fields(m_entries[size_t(m_selection)].time);
}

// The texts need only the calendar fields, which need no zone lookup.
QString MessageList::date_text() const
{
    if (m_selection < 0 || m_selection >= listed())
        return {};
    return locale_date_text(wall_clock_fields(m_entries[size_t(m_selection)].time).date());
}

QString MessageList::time_text() const
{
    if (m_selection < 0 || m_selection >= listed())
        return {};
    return locale_time_text(wall_clock_fields(m_entries[size_t(m_selection)].time).time());
}

StoreCode MessageList::mark_read()
{
    return mark(m_selection, true);
}

StoreCode MessageList::mark_unread()
{
    return mark(m_selection, false);
}

QByteArray MessageList::selected_entry_id()
{
    return fetch_selected_row() ? m_current_entry_id : QByteArray();
}

StoreCode MessageList::mark_read(QByteArray const& entry_id)
{
    if (entry_id.isEmpty())
        return STORE_OK;
    // Costs a seek and a one-row fetch per entry until the identifier matches, since the list
    // keeps no identifiers of its own.
    for (int index = 0; index < listed(); ++index) {
        if (fetch_entry_row(index) && m_current_entry_id == entry_id) {
            StoreCode const code = mark(index, true);
            // The selected message stays the current one for what is asked of it next.
            (void)fetch_selected_row();
            return code;
        }
    }
    (void)fetch_selected_row();
    return STORE_OK;
}

// Changes the read bit in the store first and in the list entry after the store has accepted it,
// so a failed write leaves the entry and counts as they were. The status line is refreshed on
// failure too.
StoreCode MessageList::mark(int index, bool read)
{
    if (index < 0 || index >= listed())
        return STORE_OK;
    MessageEntry& entry = m_entries[size_t(index)];
    // Decided from the flags in memory, so a message already in the requested state is not opened
    // at all.
    if (bool(entry.flags & MSGFLAG_READ) == read)
        return STORE_OK;
    auto row = fetch_entry_row(index);
    StoreCode code = row ? m_session.open_message(m_current_entry_id) : row.status();
    Message* message = code == STORE_OK ? m_session.current_message() : nullptr;
    if (code == STORE_OK && !message)
        code = MAPI_E_CALL_FAILED;
    if (code != STORE_OK) {
        update_status();
        return code;
    }
    // The stored flags are read again so that the other bits survive the write: 0x10 marked read
    // becomes 0x11, and 0x11 marked unread becomes 0x10. An unreadable property is taken as 0.
    auto flags = message->get_prop(PR_MESSAGE_FLAGS);
    uint32_t stored = flags && !flags->is_error() ? flags->as_ulong() : 0;
    if (read && !(stored & MSGFLAG_READ)) {
        code = message->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, int32_t(stored | MSGFLAG_READ)));
        if (code == STORE_OK) {
            entry.flags |= MSGFLAG_READ;
            // The count is unsigned, so decrementing it at 0 would wrap to a huge number.
            if (m_unread_count > 0)
                --m_unread_count;
        }
    } else if (!read && (stored & MSGFLAG_READ)) {
        code = message->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, int32_t(stored & ~MSGFLAG_READ)));
        if (code == STORE_OK) {
            entry.flags &= ~MSGFLAG_READ;
            ++m_unread_count;
        }
    }
    update_status();
    return code;
}

Result<uint32_t> MessageList::message_status()
{
    auto row = fetch_selected_row();
    StoreCode code = row ? m_session.open_message(m_current_entry_id) : row.status();
    // Starts as a failure so that a message that opens without error but is not available as the
    // current one yields MAPI_E_CALL_FAILED.
    Result<uint32_t> result = Result<uint32_t>::failure(code ? code : MAPI_E_CALL_FAILED);
    if (code == STORE_OK && m_session.current_message()) {
        auto value = m_session.current_message()->get_prop(PR_MESSAGE_STATUS);
        if (value && !value->is_error())
            result = value->as_ulong();
        else
            result = Result<uint32_t>::failure(value ? value->error() : value.status());
    }
    update_status();
    return result;
}

StoreCode MessageList::set_download_mark(bool on)
{
    auto row = fetch_selected_row();
    StoreCode code = row ? m_session.open_message(m_current_entry_id) : row.status();
    Message* message = code == STORE_OK ? m_session.current_message() : nullptr;
    if (message) {
        auto value = message->get_prop(PR_MESSAGE_STATUS);
        uint32_t status = value && !value->is_error() ? value->as_ulong() : 0;
        // Changes just the two mark bits: status 0x1 becomes 0x00201001 when switched on and 0x1
        // again when switched off.
        status = on ? (status | DOWNLOAD_MARK_BITS) : (status & ~DOWNLOAD_MARK_BITS);
        code = message->set_prop(PropValue::of_long(PR_MESSAGE_STATUS, int32_t(status)));
    } else if (code == STORE_OK) {
        code = MAPI_E_CALL_FAILED;
    }
    update_status();
    return code;
}

StoreCode MessageList::delete_selected()
{
    if (count() == 0)
        return STORE_OK;
    auto row = fetch_selected_row();
    StoreCode code = row.status();
    if (row) {
        code = delete_messages({ m_current_entry_id });
        // count() is still the figure from before the deletion. Deleting the last of five moves
        // the selection from 4 to 3; elsewhere the index stays and falls on the next older message
        // after the rebuild.
        if (code == STORE_OK && m_selection + 1 == count() && m_selection > 0)
            --m_selection;
    }
    (void)rebuild();
    update_status();
    return code;
}

// In Deleted Items the messages are removed for good; from other folders they are moved there.
// Errors from finding that folder are returned before anything is moved.
StoreCode MessageList::delete_messages(std::vector<QByteArray> const& entry_ids)
{
    Folder* current = m_session.current_folder();
    if (!current)
        return MAPI_E_NOT_INITIALIZED;
    if (m_session.selected_folder_name() == "Deleted Items")
        return current->delete_messages(entry_ids);
    std::unique_ptr<Folder> deleted_items;
    if (StoreCode code = m_session.open_special_folder(PR_IPM_WASTEBASKET_ENTRYID, deleted_items))
        return code;
    if (!deleted_items)
        return MAPI_E_NOT_FOUND;
    // A move: within one Maildir a rename, so the message is never in both folders, and two
    // programs deleting it at once leave exactly one copy in Deleted Items.
    return current->copy_messages(entry_ids, *deleted_items, MESSAGE_MOVE);
}

} // namespace ambrel
