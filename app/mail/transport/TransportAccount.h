#pragma once

// What the transport knows of its account: the server settings of accounts.conf and the device
// settings the application answers through the callback's get_setting.

#include "Fault.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace ambrel::transport {

enum class Security { Tls, StartTls, None };

struct Endpoint {
    QString host;
    int port = 0;
    Security security = Security::Tls;
};

struct TransportAccount {
    QString name;
    QString type; // "IMAP4" or "POP3"
    Endpoint incoming;
    Endpoint outgoing;
    QString user;
    QString address; // the account's own address, when set
    QString ca_file; // empty: the system's certificates
    QByteArray maildir;
    QString outbox_folder, sent_folder, trash_folder, drafts_folder;
    int timeout_ms = 30000;

    // From get_setting. FetchSize is in kilobytes (0: whole messages); AgeFilter in days (0: all).
    uint32_t fetch_size = 0;
    uint16_t age_filter = 0;
    bool smtp_authenticate = true;
    bool delete_action = false;
    bool trash_moves = false;
    QString return_address;
};

// Reads account `name` from accounts.conf. Fails with ONESTOP_E_CONFIG when the file is
// unusable, the account is missing, is not of `type` or names no server or an unknown security.
Fault load_account(QString const& name, QString const& type, TransportAccount& account);

} // namespace ambrel::transport
