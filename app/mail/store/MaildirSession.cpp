// The session: accounts, the store table, last errors, and the small shared helpers.

#include "MaildirStore_p.h"

#include "Paths.h"

#include <QStringList>

namespace ambrel::store {

// Turns the configured accounts into sessions and holds the helpers the store code shares: status
// names, time conversion, typed property access, error texts, in-memory tables and entry ids. The
// order of calls is initialize, then logon, which reads the accounts and builds a session; its
// table of stores yields ids that open_msg_store parses back into an account. A session shares one
// error log with the stores it opens, so a text recorded deep in a store is found again through
// get_last_error. Failures before a session exists go to a separate log, read with
// last_logon_error.
char const* status_to_string(StoreCode code)
{
    struct Name {
        StoreCode code;
        char const* name;
    };
    static constexpr Name NAMES[] = {
        { STORE_OK, "S_OK" },
        { E_NOTIMPL, "E_NOTIMPL" },
        { MAPI_E_NO_INTERFACE, "MAPI_E_NO_INTERFACE" },
        { MAPI_E_CALL_FAILED, "MAPI_E_CALL_FAILED" },
        { MAPI_E_NO_ACCESS, "MAPI_E_NO_ACCESS" },
        { MAPI_E_NOT_ENOUGH_MEMORY, "MAPI_E_NOT_ENOUGH_MEMORY" },
        { MAPI_E_INVALID_PARAMETER, "MAPI_E_INVALID_PARAMETER" },
        { MAPI_E_NO_SUPPORT, "MAPI_E_NO_SUPPORT" },
        { MAPI_E_INVALID_ENTRYID, "MAPI_E_INVALID_ENTRYID" },
        { MAPI_E_OBJECT_DELETED, "MAPI_E_OBJECT_DELETED" },
        { MAPI_E_NOT_FOUND, "MAPI_E_NOT_FOUND" },
        { MAPI_E_LOGON_FAILED, "MAPI_E_LOGON_FAILED" },
        { MAPI_E_NETWORK_ERROR, "MAPI_E_NETWORK_ERROR" },
        { MAPI_E_DISK_ERROR, "MAPI_E_DISK_ERROR" },
        { MAPI_E_CORRUPT_DATA, "MAPI_E_CORRUPT_DATA" },
        { MAPI_E_UNCONFIGURED, "MAPI_E_UNCONFIGURED" },
        { MAPI_E_END_OF_SESSION, "MAPI_E_END_OF_SESSION" },
        { MAPI_E_COLLISION, "MAPI_E_COLLISION" },
        { MAPI_E_NOT_INITIALIZED, "MAPI_E_NOT_INITIALIZED" },
    };
    for (auto const& name : NAMES)
        if (name.code == code)
            return name.name;
    return "";
}

// 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
FileTime file_time_from_unix(int64_t seconds, int64_t nanoseconds)
{
    // The result counts steps of 100 nanoseconds since 1601, so 10000000 make a second. Unix time
    // 0 with 250 nanoseconds gives 116444736000000002: the last 50 nanoseconds are cut off.
    return FileTime((seconds + 11644473600LL) * 10000000LL + nanoseconds / 100);
}

// Whole seconds only, since the division drops the fraction. A FileTime of 0, which as_time
// returns for a value of another type, becomes -11644473600 and not 0.
int64_t unix_from_file_time(FileTime time) { return int64_t(time / 10000000ULL) - 11644473600LL; }

// Accepts a bool as well as a number; a value of another type reads as 0, so a caller that must
// tell 0 from absent has to check is_error first.
int32_t PropValue::as_long() const
{
    if (auto const* v = std::get_if<int32_t>(&value))
        return *v;
    if (auto const* b = std::get_if<bool>(&value))
        return *b ? 1 : 0;
    return 0;
}

bool PropValue::as_bool() const
{
    if (auto const* b = std::get_if<bool>(&value))
        return *b;
    // Numbers count as true when they are not zero. The error test comes first so that an error
    // entry reads as false whatever as_long makes of it.
    return !is_error() && as_long() != 0;
}

// The accessors from here on convert nothing: another type in the value gives 0 or an empty
// string, without an error.
FileTime PropValue::as_time() const
{
    auto const* v = std::get_if<FileTime>(&value);
    return v ? *v : 0;
}

QString PropValue::as_text() const
{
    auto const* v = std::get_if<QString>(&value);
    return v ? *v : QString();
}

QByteArray PropValue::as_binary() const
{
    auto const* v = std::get_if<QByteArray>(&value);
    return v ? *v : QByteArray();
}

namespace {

// Reduces a list of properties to its first entry. The status of a failed call is passed on, an
// empty list becomes MAPI_E_NOT_FOUND, and an error entry becomes a failure with that entry's own
// code.
Result<PropValue> one_prop(Result<std::vector<PropValue>> values)
{
    if (!values)
        return Result<PropValue>::failure(values.status());
    if (values->empty() || values->front().is_error())
        return Result<PropValue>::failure(values->empty() ? MAPI_E_NOT_FOUND : values->front().error());
    return values->front();
}

} // namespace

// The address of the parameter serves as a list of one tag; it is valid just for this call, so
// get_props must not keep the span.
Result<PropValue> Message::get_prop(uint32_t tag) { return one_prop(get_props(std::span(&tag, 1))); }
Result<PropValue> MsgStore::get_prop(uint32_t tag) { return one_prop(get_props(std::span(&tag, 1))); }

// Keeps one text for each code, and a later failure with the same code replaces it. Returning the
// code lets a caller record the error and return it in one expression.
StoreCode ErrorLog::fail(StoreCode code, QString const& text)
{
    m_last[code] = { text, STORE_COMPONENT };
    return code;
}

std::optional<ErrorInfo> ErrorLog::find(StoreCode code) const
{
    auto it = m_last.find(code);
    if (it == m_last.end())
        return std::nullopt;
    return it->second;
}

namespace {

// Set by initialize and cleared by uninitialize; logon alone reads it, so sessions already open do
// not notice a change.
bool s_initialized = false;
// Holds logon failures, for which there is no session to ask. The function-local static is built
// on first use, so it does not depend on the order in which globals are set up.
ErrorLog& logon_errors()
{
    static ErrorLog s_log;
    return s_log;
}

class MaildirMsgStore;

// The account list does not change after construction, so the pointers and references that account
// and accounts hand out stay valid as long as the session.
class MaildirSession final : public Session {
public:
    MaildirSession(std::vector<AccountConfig> accounts)
        : m_accounts(std::move(accounts))
        , m_errors(std::make_shared<ErrorLog>())
    {
    }

    Result<std::unique_ptr<Table>> get_msg_stores_table() override
    {
        if (m_logged_off)
            return Result<std::unique_ptr<Table>>::failure(MAPI_E_END_OF_SESSION);
        // The rows are built afresh for each call. Each id carries the account name, which is what
        // open_msg_store later looks up.
        std::vector<Row> rows;
        for (auto const& account : m_accounts) {
            rows.push_back({ PropValue::of_binary(PR_ENTRYID, entry_id::store(account.name)),
                PropValue::of_text(PR_DISPLAY_NAME, account.name) });
        }
        return std::unique_ptr<Table>(new VectorTable(std::move(rows), { PR_ENTRYID, PR_DISPLAY_NAME }));
    }

    Result<std::unique_ptr<MsgStore>> open_msg_store(QByteArray const& id, uint32_t flags) override;

    Result<ErrorInfo> get_last_error(StoreCode code) override
    {
        auto info = m_errors->find(code);
        if (!info)
            return Result<ErrorInfo>::failure(MAPI_E_NOT_FOUND);
        return *info;
    }

    StoreCode open_address_book() override { return E_NOTIMPL; }

    // Only sets a flag that stops the table of stores and the opening of stores. Stores already
    // open keep working, because each holds its own StoreContext.
    StoreCode logoff() override
    {
        m_logged_off = true;
        return STORE_OK;
    }

    AccountConfig const* account(QString const& name) const override
    {
        for (auto const& account : m_accounts)
            if (account.name == name)
                return &account;
        return nullptr;
    }

    std::vector<AccountConfig> const& accounts() const override { return m_accounts; }

private:
    std::vector<AccountConfig> m_accounts;
    // Shared with each StoreContext, so the log outlives the session if a store is still open.
    std::shared_ptr<ErrorLog> m_errors;
    bool m_logged_off = false;
};

} // namespace

// Defined in MaildirStore.cpp, where the store class is hidden in an unnamed namespace. The
// declaration must stay outside the unnamed namespace here to name the same function.
std::unique_ptr<MsgStore> make_store(std::shared_ptr<StoreContext> context);

Result<std::unique_ptr<MsgStore>> MaildirSession::open_msg_store(QByteArray const& id, uint32_t)
{
    using R = Result<std::unique_ptr<MsgStore>>;
    if (m_logged_off)
        return R::failure(MAPI_E_END_OF_SESSION);
    auto parsed = entry_id::parse(id);
    // A malformed id, an id of another kind and an unknown account all end as a null config and
    // are reported alike.
    AccountConfig const* config = parsed && parsed->kind == 'S' ? account(parsed->account) : nullptr;
    if (!config)
        return R::failure(m_errors->fail(MAPI_E_INVALID_ENTRYID, "There is no such message store."));
    auto context = std::make_shared<StoreContext>(*config, m_errors, state_dir() + "/StoreCache");
    // prepare records its own text in the shared log, so only the code is passed on.
    if (StoreCode code = context->prepare())
        return R::failure(code);
    return make_store(std::move(context));
}

StoreCode initialize()
{
    // GMime is set up on first use; nothing else needs the process.
    s_initialized = true;
    return STORE_OK;
}

void uninitialize() { s_initialized = false; }

// Fails with MAPI_E_NOT_INITIALIZED before initialize has run, and with MAPI_E_UNCONFIGURED when
// the accounts cannot be read; in the second case the reader's message becomes the error text.
Result<std::unique_ptr<Session>> logon(uint32_t)
{
    using R = Result<std::unique_ptr<Session>>;
    if (!s_initialized)
        return R::failure(logon_errors().fail(MAPI_E_NOT_INITIALIZED, "The message store is not initialised."));
    AccountsFile file = read_accounts();
    if (!file)
        return R::failure(logon_errors().fail(MAPI_E_UNCONFIGURED, file.status()));
    return std::unique_ptr<Session>(new MaildirSession(std::move(file).value()));
}

Result<ErrorInfo> last_logon_error(StoreCode code)
{
    auto info = logon_errors().find(code);
    if (!info)
        return Result<ErrorInfo>::failure(MAPI_E_NOT_FOUND);
    return *info;
}

VectorTable::VectorTable(std::vector<Row> rows, std::vector<uint32_t> columns)
    : m_rows(std::move(rows))
    , m_columns(std::move(columns))
{
}

// Affects rows read from now on and leaves the position alone. An empty list is refused and the
// old columns stay.
StoreCode VectorTable::set_columns(std::vector<uint32_t> tags)
{
    if (tags.empty())
        return MAPI_E_INVALID_PARAMETER;
    m_columns = std::move(tags);
    return STORE_OK;
}

// Counts from the start of the table, not from the current position. A position past the end is
// accepted; query_rows then returns no rows.
StoreCode VectorTable::seek_row(int32_t rows)
{
    if (rows < 0)
        return MAPI_E_INVALID_PARAMETER;
    m_position = size_t(rows);
    return STORE_OK;
}

// Reads forward and moves the position. With 5 rows, position 3 and a count of 10 it returns 2
// rows, and the next call returns an empty list, which means the end and not a failure.
Result<std::vector<Row>> VectorTable::query_rows(int32_t count)
{
    std::vector<Row> result;
    while (count-- > 0 && m_position < m_rows.size())
        result.push_back(pick(m_rows[m_position++], m_columns));
    return result;
}

// Returns exactly one entry for each tag, in the order of the tags, so callers may index the
// result by position. A tag without a value gets a missing entry, and the first of several values
// with the same tag wins.
std::vector<PropValue> pick(std::vector<PropValue> const& values, std::span<uint32_t const> tags)
{
    std::vector<PropValue> result;
    result.reserve(tags.size());
    for (uint32_t tag : tags) {
        auto it = std::find_if(values.begin(), values.end(), [&](PropValue const& v) { return v.tag == tag; });
        result.push_back(it == values.end() ? PropValue::missing(tag) : *it);
    }
    return result;
}

namespace entry_id {

namespace {
// sizeof counts the closing zero as well: the text has 8 characters and sizeof gives 9. The index
// arithmetic in parse depends on this.
constexpr char PREFIX[] = "AMBREL1:";
}

// An id is the prefix, a kind letter, a colon and the fields, separated by line feeds. For the
// account "work" this gives "AMBREL1:S:work". parse must be changed together with these builders.
QByteArray store(QString const& account) { return PREFIX + QByteArray("S:") + account.toUtf8(); }
QByteArray subtree(QString const& account) { return PREFIX + QByteArray("T:") + account.toUtf8(); }
QByteArray folder(QString const& account, QByteArray const& dir)
{
    return PREFIX + QByteArray("F:") + account.toUtf8() + "\n" + dir;
}
QByteArray message(QString const& account, QByteArray const& dir, QByteArray const& unique)
{
    return PREFIX + QByteArray("M:") + account.toUtf8() + "\n" + dir + "\n" + unique;
}

std::optional<Parsed> parse(QByteArray const& id)
{
    // The kind letter stands at index 8 and its colon at index 9, so an id needs at least 10
    // characters before either may be read.
    if (!id.startsWith(PREFIX) || id.size() < int(sizeof(PREFIX)) + 1 || id[sizeof(PREFIX)] != ':')
        return std::nullopt;
    Parsed parsed;
    parsed.kind = id[sizeof(PREFIX) - 1];
    // The fields start at index 10. Splitting keeps empty parts, so a folder id ending in a line
    // feed has two parts, the second being the empty name of the root.
    QList<QByteArray> parts = id.mid(sizeof(PREFIX) + 1).split('\n');
    parsed.account = QString::fromUtf8(parts.value(0));
    switch (parsed.kind) {
    case 'S':
    case 'T':
        // The number of parts must match the kind exactly, so a stray line feed in a field makes
        // the id invalid instead of shifting the fields.
        if (parts.size() != 1)
            return std::nullopt;
        break;
    case 'F':
        if (parts.size() != 2)
            return std::nullopt;
        parsed.dir = parts[1];
        break;
    case 'M':
        // The directory may be empty, which means the Inbox, but a message needs a unique name.
        if (parts.size() != 3 || parts[2].isEmpty())
            return std::nullopt;
        parsed.dir = parts[1];
        parsed.unique = parts[2];
        break;
    default:
        return std::nullopt;
    }
    // A folder is the root ("") or a Maildir++ name; nothing may climb out of the Maildir.
    if (!parsed.dir.isEmpty() && (parsed.dir[0] != '.' || parsed.dir.contains('/') || parsed.dir.contains("..")))
        return std::nullopt;
    // The unique name is used to find a file inside the folder, so it may not contain a path
    // separator or begin with a dot.
    if (parsed.unique.contains('/') || parsed.unique.startsWith('.'))
        return std::nullopt;
    return parsed;
}

} // namespace entry_id

} // namespace ambrel::store
