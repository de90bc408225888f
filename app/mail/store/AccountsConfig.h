#pragma once

// The mail accounts of accounts.conf in the user's config folder: one "[name]" section per
// account with "key = value" lines. The value names TYPE, DLL, FetchSize, AgeFilter,
// SMTPAuthenticate and DeleteAction are those of the device's mail setup; the others say
// where the account's mail lives and how it is reached. MAPPING.md shows an example.

#include "Result.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace ambrel::store {

struct AccountConfig {
    QString name;
    int line = 0; // of the section header, for messages
    QString type; // TYPE: "POP3", "IMAP4", or empty / "Local" for a local account
    QString dll;  // DLL: the transport library; DEFAULT_TRANSPORT_LIBRARY for internet accounts
    std::optional<uint32_t> fetch_size, age_filter, smtp_authenticate, delete_action;
    QString address; // the account's own e-mail address
    QString server, security, user, password_command;
    std::optional<uint32_t> port;
    QString smtp_server, smtp_security;
    std::optional<uint32_t> smtp_port;
    QString sendmail; // sendmail-compatible command for a local account ("msmtp -t")
    QString maildir;  // absolute path of the account's Maildir
    bool maildir_given = false; // set in the file, so never created: a missing one is a mistake
    // Maildir folder names playing the special roles, when they are not the usual ones.
    QString drafts_folder, sent_folder, trash_folder, outbox_folder;
    // Keys this layer does not know, for the transports.
    QMap<QString, QString> other;

    // Internet accounts are filled by a transport; the others are kept by local programs.
    bool is_internet() const { return type == "POP3" || type == "IMAP4"; }
};

// The accounts of a usable file, or the text saying what is wrong and on which line.
using AccountsFile = Result<std::vector<AccountConfig>, QString>;

// What the accounts say that works but is probably not what the user meant, one text each.
QStringList account_warnings(std::vector<AccountConfig> const& accounts);

// Parses the text of accounts.conf. `file_label` names the file in error messages. An account
// without a maildir gets <data>/Accounts/<name>.
AccountsFile parse_accounts(QByteArray const& text, QString const& file_label);

// Reads accounts.conf from the user's config folder. With no file, or a file without accounts,
// the one local account "Local" whose Maildir is <data>/Mail.
AccountsFile read_accounts();

// The transport library of an internet account that names none: ours, from the library folder.
inline constexpr char const* DEFAULT_TRANSPORT_LIBRARY = "libambrel-transport.so";

// The name of the account used when none is configured.
inline constexpr char const* LOCAL_ACCOUNT_NAME = "Local";

} // namespace ambrel::store
