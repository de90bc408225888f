/*
 * Turns the text of accounts.conf into AccountConfig values and supplies one local account when
 * there are none. read_accounts loads the file and hands it to parse_accounts, which walks the
 * lines once, opens an account at each header and passes each setting to apply_key for the account
 * opened last. Defaults wait until the last line has been read, because settings may come in any
 * order. The first bad line ends the parse with a message naming it, so a partial list is not
 * returned. account_warnings works separately on a finished list and rejects nothing.
 */
#include "AccountsConfig.h"

#include "Paths.h"
#include "Result.h"

#include <QDir>
#include <QFile>

#include <functional>

namespace ambrel::store {

namespace {

// Relative paths are taken from the home folder, not from the working directory: "Mail/work"
// becomes <home>/Mail/work.
QString expand_path(QString const& path)
{
    if (path == "~")
        return QDir::homePath();
    // mid(1) drops the tilde but keeps the slash, so "~/Mail" gives <home>/Mail.
    if (path.startsWith("~/"))
        return QDir::homePath() + path.mid(1);
    if (QDir::isRelativePath(path))
        return QDir::homePath() + "/" + path;
    return QDir::cleanPath(path);
}

// Reads decimal, or hexadecimal after "0x" in either case: "31" and "0x1F" both give 31. Base 10
// is fixed, so a leading zero does not mean octal and "010" is ten. Empty text, a minus sign or a
// value above 32 bits gives nullopt.
std::optional<uint32_t> parse_number(QString const& text)
{
    bool ok = false;
    uint32_t value = text.startsWith("0x", Qt::CaseInsensitive) ? text.mid(2).toUInt(&ok, 16)
                                                                 : text.toUInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

using TextField = QString AccountConfig::*;
using NumberField = std::optional<uint32_t> AccountConfig::*;

// Keys with a text value; `maildir` is handled on its own because it is a path.
struct TextKey {
    char const* key;
    TextField field;
};
// Key names are compared with their case. A key found neither here nor in NUMBER_KEYS, and not
// handled by name in apply_key, ends up in `other`, so a misspelt one raises no error.
constexpr TextKey TEXT_KEYS[] = {
    { "TYPE", &AccountConfig::type },
    { "DLL", &AccountConfig::dll },
    { "address", &AccountConfig::address },
    { "server", &AccountConfig::server },
    { "security", &AccountConfig::security },
    { "user", &AccountConfig::user },
    { "password_command", &AccountConfig::password_command },
    { "smtp_server", &AccountConfig::smtp_server },
    { "smtp_security", &AccountConfig::smtp_security },
    { "sendmail", &AccountConfig::sendmail },
    { "drafts_folder", &AccountConfig::drafts_folder },
    { "sent_folder", &AccountConfig::sent_folder },
    { "trash_folder", &AccountConfig::trash_folder },
    { "outbox_folder", &AccountConfig::outbox_folder },
};

struct NumberKey {
    char const* key;
    NumberField field;
};
constexpr NumberKey NUMBER_KEYS[] = {
    { "FetchSize", &AccountConfig::fetch_size },
    { "AgeFilter", &AccountConfig::age_filter },
    { "SMTPAuthenticate", &AccountConfig::smtp_authenticate },
    { "DeleteAction", &AccountConfig::delete_action },
    { "port", &AccountConfig::port },
    { "smtp_port", &AccountConfig::smtp_port },
};

// Sets one key of `account`; the failure is the text that says what is wrong.
using KeyResult = Result<void, QString>;

// Tries the fixed names and both tables before falling back to `other`. A key given twice in one
// section is not an error: the later value replaces the earlier one.
KeyResult apply_key(AccountConfig& account, QString const& key, QString const& value)
{
    // Refused by name before anything else, as the fallback at the end would otherwise store the
    // password in `other`.
    if (key == "password")
        return KeyResult::failure("plain passwords are not accepted; name a password_command that prints it");
    for (auto const& k : TEXT_KEYS) {
        if (key == k.key) {
            account.*k.field = value;
            return {};
        }
    }
    for (auto const& k : NUMBER_KEYS) {
        if (key == k.key) {
            auto number = parse_number(value);
            if (!number)
                return KeyResult::failure(QString("%1 must be a number, not \"%2\"").arg(key, value));
            account.*k.field = number;
            return {};
        }
    }
    if (key == "maildir") {
        // expand_path would take an empty value as a relative path and return the home folder
        // itself.
        if (value.isEmpty())
            return KeyResult::failure("maildir is empty");
        account.maildir = expand_path(value);
        account.maildir_given = true;
        return {};
    }
    account.other.insert(key, value);
    return {};
}

} // namespace

// Works in two passes: the lines first, then the defaults for each account. Text without any
// header or setting gives an empty list, not a failure.
AccountsFile parse_accounts(QByteArray const& text, QString const& file_label)
{
    std::vector<AccountConfig> accounts;
    auto fail = [&](int line, QString const& what) {
        return AccountsFile::failure(QString("%1 line %2: %3").arg(file_label).arg(line).arg(what));
    };
    auto const lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        int const line_number = i + 1;
        // Trimming also removes the carriage return of files with Windows line ends. Comment signs
        // count only at the start of a line, so a "#" inside a value stays part of it.
        QString const line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            if (!line.endsWith(']'))
                return fail(line_number, "an account header must end with \"]\"");
            // The two characters taken off are the brackets; "[ work ]" names the account "work".
            QString name = line.mid(1, line.size() - 2).trimmed();
            if (!is_plain_name(name))
                return fail(line_number, QString("\"%1\" is not a usable account name").arg(name));
            for (auto const& a : accounts)
                if (a.name == name)
                    return fail(line_number, QString("account \"%1\" is named twice").arg(name));
            AccountConfig account;
            account.name = name;
            account.line = line_number;
            accounts.push_back(account);
            continue;
        }
        int equals = line.indexOf('=');
        // Covers both a missing "=" (-1) and an empty key (0). Only the first "=" divides the
        // line, so a value may contain more of them.
        if (equals <= 0)
            return fail(line_number, "expected \"[account]\" or \"key = value\"");
        if (accounts.empty())
            return fail(line_number, "a setting comes before the first \"[account]\" header");
        QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        if (auto applied = apply_key(accounts.back(), key, value); !applied)
            return fail(line_number, applied.status());
    }
    // An empty maildir here means the key was absent, since apply_key refuses an empty value.
    // maildir_given stays false for the folder filled in here.
    for (auto& account : accounts) {
        if (account.maildir.isEmpty())
            account.maildir = user_data_dir() + "/Accounts/" + account.name;
        if (account.is_internet() && account.dll.isEmpty())
            account.dll = DEFAULT_TRANSPORT_LIBRARY;
    }
    return accounts;
}

// Types are compared exactly, so "imap4" is warned about and treated as local. An empty type and
// "Local" pass without a warning.
QStringList account_warnings(std::vector<AccountConfig> const& accounts)
{
    QStringList warnings;
    for (auto const& account : accounts) {
        if (!account.type.isEmpty() && account.type != "Local" && !account.is_internet())
            warnings << QString("Account \"%1\": the type \"%2\" is neither POP3 nor IMAP4, so the account "
                                "is read as a local one.")
                            .arg(account.name, account.type);
        if (account.is_internet() && account.server.trimmed().isEmpty())
            warnings << QString("Account \"%1\": no server is set, so it cannot connect.").arg(account.name);
    }
    return warnings;
}

AccountsFile read_accounts()
{
    QString const path = config_dir() + "/accounts.conf";
    std::vector<AccountConfig> accounts;
    QFile file(path);
    // A missing file is normal and leads to the default account, but a file that exists and cannot
    // be opened is a failure, so a permission problem is not taken for an empty setup.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return AccountsFile::failure(QString("%1 cannot be read: %2").arg(path, file.errorString()));
        AccountsFile parsed = parse_accounts(file.readAll(), path);
        if (!parsed)
            return parsed;
        accounts = std::move(parsed).value();
    }
    // Reached with no file and with one holding only comments. A "[Local]" section written in the
    // file would get <data>/Accounts/Local from parse_accounts instead of this folder.
    if (accounts.empty()) {
        AccountConfig local;
        local.name = LOCAL_ACCOUNT_NAME;
        local.maildir = user_data_dir() + "/Mail";
        accounts.push_back(local);
    }
    return accounts;
}

} // namespace ambrel::store
