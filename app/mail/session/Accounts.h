#pragma once

// The mail accounts: the account list the session builds from the store table, the settings of
// the selected account, and the recipients of an outgoing message.

#include "AccountsConfig.h"
#include "MessageStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ambrel {

class Settings;

// Names and entry identifiers of the stores, one per account, in the store table's order.
struct AccountList {
    QStringList names;
    std::vector<QByteArray> entry_ids;
    int default_index = 0;

    int count() const { return int(names.size()); }
    void clear()
    {
        names.clear();
        entry_ids.clear();
        default_index = 0;
    }
};

struct AccountSettings {
    QString transport_library; // DLL
    QString transport_type;    // TYPE, empty if absent
    QString account_name;
    QString user_name;
    QString password; // never logged
    bool internet_account = false;
    uint32_t fetch_size = 0;
    uint8_t age_filter = 0;
    bool smtp_authenticate = false;
    bool delete_action = false;
    bool include_original = false;
    bool indent_body = false;
    bool move_message = false;
};

// True when `type` is exactly "POP3" or "IMAP4".
bool is_internet_type(QString const& type);

// The name the settings give for the default account ("Accounts" / "DefaultAccount").
QString configured_default_account();

// Fills `list` from the session's store table. The default is the account named in the
// settings, else "ActiveSync", else the first. Returns 0 or the code that stopped the reading
// (the list then holds what was read).
store::StoreCode list_accounts(store::Session& session, AccountList& list);

// Runs the account's password_command (no shell) and returns the first line it prints.
// Fails with MAPI_E_UNCONFIGURED (no command) or MAPI_E_LOGON_FAILED; `problem` then says why,
// without the output.
Result<QString> read_password(store::AccountConfig const& account, QString* problem = nullptr);

// What reading a password on a worker came to: the password, or why there is none (never the
// output).
struct PasswordReply {
    std::optional<QString> password;
    QString problem;
};
PasswordReply read_password_reply(store::AccountConfig const& account);

// Whether load_account_settings() runs the password command itself or leaves it to the caller.
enum class PasswordRead { Now, ByCaller };

// Loads the settings of account `index` into `settings`: the account's values, the inbox
// settings ("InboxSettings" / IncludeOriginal, IndentBody, MoveMessage) and its credentials.
// Values that cannot be read leave their fields as they were; the booleans and the byte are
// cleared first. `log` hears about a failed password command (never the password).
void load_account_settings(store::Session& session, AccountList const& list, int index, AccountSettings& settings,
    std::function<void(QString const&)> const& log = {}, PasswordRead password = PasswordRead::Now);

// Adds the recipients of the ";"-separated lists to `message`: To, then Cc, then Bcc, one entry
// per segment that holds an address, each with its kind, address type "SMTP" and the address.
// Returns the store's code.
store::StoreCode add_recipients(store::Session& session, store::Message& message, QString const& to,
    QString const& cc, QString const& bcc, uint32_t mode = store::MODRECIP_ADD);

// The addresses add_recipients takes from one list.
QStringList recipient_segments(QString const& list);

} // namespace ambrel
