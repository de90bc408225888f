#pragma once

// Real Maildir accounts in a temporary folder, opened through the application's store session.

#include "MessageStoreSession.h"
#include "ListSession.h"
#include "MessageStoreSession.h"
#include "TestEnvironment.h"

#include <QObject>

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace ambrel::testing {

struct TestAccount {
    QString name;
    QString type; // "" local, "IMAP4" internet
    QString sendmail = {}; // a local account's sending command
};

class MailFixture {
public:
    explicit MailFixture(std::vector<TestAccount> accounts = { { "ActiveSync", "" } });
    ~MailFixture();

    QString maildir(int account = 0) const;
    // The Maildir folder directory of `folder` ("" or "Inbox" for the Inbox).
    QString folder_dir(QString const& folder, int account = 0) const;
    // Writes a message file into `folder` with its delivery and modification time `seconds`
    // (Unix time) and Maildir flags (e.g. "S" for read). Returns the file's path.
    // `modified` (when not 0) sets the modification time on its own.
    QString add_message(QString const& folder, QByteArray const& bytes, int64_t seconds, QByteArray const& flags = {},
        int64_t modified = 0, int account = 0);
    // A small message from `from` with `subject` (and To, Cc lines when given).
    static QByteArray message_text(QString const& from, QString const& subject, QString const& body = "Hello.\n",
        QString const& to = "owner@example.org", QString const& cc = {});

    // Logs on and opens account `account` with its settings; then the Inbox is the current folder.
    bool open(int account = 0);
    ListSession& session() { return m_session; }
    MessageStoreSession& store_session() { return m_session; }
    // Makes `folder` the selected and current folder ("" for the Inbox) with a new contents table.
    bool select_folder(QString const& folder);
    // Files of a folder (cur/ and new/), for checking what the store wrote.
    QStringList files(QString const& folder, int account = 0) const;

    TestEnvironment& environment() { return m_environment; }

private:
    TestEnvironment m_environment;
    std::vector<TestAccount> m_accounts;
    int m_counter = 0;
    QObject m_window;
    MessageStoreSession m_session;
};

} // namespace ambrel::testing
