#include "TransportAccount.h"

#include "AccountsConfig.h"

#include <QFile>

namespace ambrel::transport {

namespace {

// Case matters, so "TLS" is refused. On false `security` keeps its old value.
bool parse_security(QString const& text, Security& security)
{
    if (text.isEmpty() || text == "tls")
        security = Security::Tls;
    else if (text == "starttls")
        security = Security::StartTls;
    else if (text == "none")
        security = Security::None;
    else
        return false;
    return true;
}

// The usual ports of each protocol for implicit TLS and for a plain start.
int default_port(QString const& protocol, Security security)
{
    // Only SMTP gives STARTTLS a port of its own; for IMAP4 it shares 143 with no security.
    bool const tls = security == Security::Tls;
    if (protocol == "IMAP4")
        return tls ? 993 : 143;
    if (protocol == "POP3")
        return tls ? 995 : 110;
    return tls ? 465 : security == Security::StartTls ? 587 : 25;
}

} // namespace

Fault load_account(QString const& name, QString const& type, TransportAccount& account)
{
    store::AccountsFile const file = store::read_accounts();
    if (!file)
        return fault(ONESTOP_E_CONFIG, file.status());
    store::AccountConfig const* found = nullptr;
    for (auto const& candidate : *file)
        if (candidate.name == name)
            found = &candidate;
    if (!found)
        return fault(ONESTOP_E_CONFIG, QString("There is no account \"%1\" in accounts.conf.").arg(name));
    if (found->type != type)
        return fault(ONESTOP_E_CONFIG, QString("The account \"%1\" is not a %2 account.").arg(name, type));
    if (found->server.isEmpty())
        return fault(ONESTOP_E_CONFIG, QString("The account \"%1\" names no server.").arg(name));
    account.name = name;
    account.type = type;
    account.incoming.host = found->server;
    if (!parse_security(found->security, account.incoming.security))
        return fault(ONESTOP_E_CONFIG,
            QString("The security of account \"%1\" must be tls, starttls or none.").arg(name));
    account.incoming.port = found->port ? int(*found->port) : default_port(type, account.incoming.security);
    account.outgoing.host = found->smtp_server.isEmpty() ? found->server : found->smtp_server;
    account.outgoing.security = account.incoming.security;
    if (!found->smtp_security.isEmpty() && !parse_security(found->smtp_security, account.outgoing.security))
        return fault(ONESTOP_E_CONFIG,
            QString("The smtp_security of account \"%1\" must be tls, starttls or none.").arg(name));
    account.outgoing.port
        = found->smtp_port ? int(*found->smtp_port) : default_port("SMTP", account.outgoing.security);
    account.user = found->user;
    account.address = found->address;
    account.ca_file = found->other.value("ca_file");
    account.maildir = QFile::encodeName(found->maildir);
    account.outbox_folder = found->outbox_folder;
    account.sent_folder = found->sent_folder;
    account.trash_folder = found->trash_folder;
    account.drafts_folder = found->drafts_folder;
    bool ok = false;
    int const seconds = found->other.value("timeout").toInt(&ok);
    if (ok && seconds > 0)
        account.timeout_ms = seconds * 1000;
    return Fault::none();
}

} // namespace ambrel::transport
