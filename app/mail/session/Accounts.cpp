/*
 * Lists the mail accounts of a store session, fills the settings for a chosen one and turns
 * address lists into message recipients. list_accounts supplies the names, and
 * load_account_settings takes an index into that same list, then combines the account's
 * configuration, the user's inbox settings and the output of a password command. That command is
 * waited for in the calling thread, so reading a password can block for over a minute.
 */
#include "Accounts.h"

#include "Settings.h"

#include <QProcess>

namespace ambrel {

using namespace store;

bool is_internet_type(QString const& type) { return type == "POP3" || type == "IMAP4"; }

QString configured_default_account()
{
    // User settings win over defaults, and an empty name counts as not set, so the search goes on.
    for (Settings* settings : { &Settings::user(), &Settings::defaults() }) {
        auto name = settings->read_string("Accounts", "DefaultAccount");
        if (name && !name->isEmpty())
            return *name;
    }
    return {};
}

// Fills `names` and `entry_ids` in step, so one index serves both. If a row read fails, its code
// is returned, but the accounts read before it stay in the list with a default chosen among them.
StoreCode list_accounts(Session& session, AccountList& list)
{
    auto table = session.get_msg_stores_table();
    if (!table)
        return table.status();
    // The order matters: rows are read by position below, id first and name second.
    if (StoreCode code = (*table)->set_columns({ PR_ENTRYID, PR_DISPLAY_NAME }))
        return code;
    list.names.reserve(50);
    int active_sync = -1;
    StoreCode result = STORE_OK;
    for (;;) {
        auto rows = (*table)->query_rows(1);
        if (!rows) {
            result = rows.status();
            break;
        }
        if (rows->empty())
            break;
        Row const& row = rows->front();
        if (row.size() < 2 || row[0].tag != PR_ENTRYID)
            continue;
        list.names.append(row[1].as_text());
        list.entry_ids.push_back(row[0].as_binary());
        if (row[1].as_text() == "ActiveSync" && active_sync < 0)
            active_sync = list.count() - 1;
    }
    int const named = list.names.indexOf(configured_default_account());
    // Index 0 is also the result for an empty list; load_account_settings does nothing for it,
    // since its range check fails.
    list.default_index = named >= 0 ? named : active_sync >= 0 ? active_sync : 0;
    return result;
}

Result<QString> read_password(AccountConfig const& account, QString* problem)
{
    auto fail = [&](StoreCode code, QString const& why) {
        if (problem)
            *problem = why;
        return Result<QString>::failure(code);
    };
    // Splits on blanks and honours quotes but starts no shell, so pipes and variables are not
    // interpreted.
    QStringList arguments = QProcess::splitCommand(account.password_command);
    if (arguments.isEmpty())
        return fail(MAPI_E_UNCONFIGURED, QString("account \"%1\" has no password_command").arg(account.name));
    QString const program = arguments.takeFirst();
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    // A command that reads standard input sees its end at once instead of waiting until the time
    // limit.
    process.closeWriteChannel();
    if (!process.waitForStarted(10000))
        return fail(MAPI_E_LOGON_FAILED, QString("the password command of \"%1\" cannot be started").arg(account.name));
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(2000);
        return fail(MAPI_E_LOGON_FAILED, QString("the password command of \"%1\" did not finish").arg(account.name));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(MAPI_E_LOGON_FAILED,
            QString("the password command of \"%1\" failed with status %2").arg(account.name).arg(process.exitCode()));
    QByteArray output = process.readAllStandardOutput();
    qsizetype end = output.indexOf('\n');
    // Only the first line counts and its blanks are kept: "ab \r\nnote\n" gives "ab ". No output
    // at all is a success with an empty password.
    QByteArray line = end < 0 ? output : output.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

PasswordReply read_password_reply(AccountConfig const& account)
{
    PasswordReply reply;
    auto password = read_password(account, &reply.problem);
    if (password)
        reply.password = *password;
    return reply;
}

// An index out of range leaves `settings` untouched. The flags and the age filter are reset first,
// so nothing of an account loaded earlier stays in them; user name, library, fetch size and
// password keep the caller's value when none is obtained here.
void load_account_settings(Session& session, AccountList const& list, int index, AccountSettings& settings,
    std::function<void(QString const&)> const& log, PasswordRead password_read)
{
    if (index < 0 || index >= list.count())
        return;
    settings.account_name = list.names[index];
    settings.smtp_authenticate = false;
    settings.delete_action = false;
    settings.age_filter = 0;
    settings.include_original = false;
    settings.indent_body = false;
    settings.move_message = false;
    AccountConfig const* account = session.account(settings.account_name);
    settings.transport_type = account ? account->type : QString();
    if (account) {
        if (!account->dll.isEmpty())
            settings.transport_library = account->dll;
        if (account->smtp_authenticate)
            settings.smtp_authenticate = *account->smtp_authenticate != 0;
        if (account->delete_action)
            settings.delete_action = *account->delete_action != 0;
        // Keeps the low eight bits: 300 would become 44.
        if (account->age_filter)
            settings.age_filter = uint8_t(*account->age_filter & 0xFF);
        if (account->fetch_size)
            settings.fetch_size = *account->fetch_size;
    }
    Settings& user = Settings::user();
    auto flag = [&](char const* value, bool& field) {
        if (auto read = user.read_dword("InboxSettings", value))
            field = *read != 0;
    };
    flag("IncludeOriginal", settings.include_original);
    flag("IndentBody", settings.indent_body);
    flag("MoveMessage", settings.move_message);
    if (account && !account->user.isEmpty())
        settings.user_name = account->user;
    if (account && !account->password_command.isEmpty() && password_read == PasswordRead::Now) {
        QString problem;
        auto password = read_password(*account, &problem);
        if (password)
            settings.password = *password;
        else if (log)
            log(problem);
    }
    settings.internet_account = is_internet_type(settings.transport_type);
}

// Splits at semicolons only, so " a@x ; ;b@x;" gives "a@x" and "b@x".
QStringList recipient_segments(QString const& list)
{
    QStringList result;
    for (QString const& segment : list.split(';')) {
        // A segment of nothing but blanks is no address; sending to one could only fail.
        QString const address = segment.trimmed();
        bool printable = std::any_of(address.begin(), address.end(), [](QChar c) { return c.unicode() > ' '; });
        if (printable)
            result.append(address);
    }
    return result;
}

StoreCode add_recipients(Session& session, Message& message, QString const& to, QString const& cc, QString const& bcc,
    uint32_t mode)
{
    std::vector<Row> rows;
    StoreCode book = session.open_address_book();
    // A session whose address book is not implemented can still add recipients, as the rows are
    // built from the given addresses alone.
    if (book == STORE_OK || book == E_NOTIMPL) {
        struct Kind {
            QString const& text;
            int32_t type;
        };
        for (Kind const& kind : { Kind { to, MAPI_TO }, Kind { cc, MAPI_CC }, Kind { bcc, MAPI_BCC } }) {
            if (kind.text.isEmpty())
                continue;
            for (QString const& address : recipient_segments(kind.text)) {
                rows.push_back({ PropValue::of_long(PR_RECIPIENT_TYPE, kind.type), PropValue::of_text(PR_ADDRTYPE, "SMTP"),
                    PropValue::of_text(PR_EMAIL_ADDRESS, address) });
            }
        }
    }
    return message.modify_recipients(mode, rows);
}

} // namespace ambrel
