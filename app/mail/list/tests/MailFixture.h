#pragma once

// Real Maildir accounts in a temporary folder, opened through the real store, with the small
// store session the list, readers and composer need.

#include "ListSession.h"
#include "TestEnvironment.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace ambrel::testing {

struct TestAccount {
    QString name;
    QString type; // "" local, "IMAP4" internet
};

class MailFixture : public ListSession {
public:
    explicit MailFixture(std::vector<TestAccount> accounts = { { "ActiveSync", "" } });
    ~MailFixture() override;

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

    // Logs on and opens account `account`; then the Inbox is the current folder.
    bool open(int account = 0);
    // Makes `folder` the selected and current folder ("" for the Inbox) with a new contents table.
    bool select_folder(QString const& folder);
    // Files of a folder (cur/ and new/), for checking what the store wrote.
    QStringList files(QString const& folder, int account = 0) const;

    TestEnvironment& environment() { return m_environment; }
    std::vector<store::StoreCode> const& reported_errors() const { return m_reported; }
    void set_internet(bool internet) { m_internet = internet; }

    // ListSession
    store::Table* contents_table() override { return m_table.get(); }
    store::MsgStore* message_store() override { return m_store.get(); }
    store::Folder* current_folder() override { return m_folder.get(); }
    QString selected_folder_name() override { return m_folder_name; }
    QString account_name() override;
    bool is_internet_account() override { return m_internet; }
    QString account_address() override { return "owner@example.org"; }
    store::StoreCode open_message(QByteArray const& entry_id) override;
    store::Message* current_message() override { return m_message.get(); }
    void set_current_message(std::unique_ptr<store::Message> message) override { m_message = std::move(message); }
    void release_current_message() override { m_message.reset(); }
    store::StoreCode open_special_folder(uint32_t tag, std::unique_ptr<store::Folder>& folder) override;
    void report_store_error(store::StoreCode code) override;

private:
    TestEnvironment m_environment;
    std::vector<TestAccount> m_accounts;
    int m_account = 0;
    bool m_internet = false;
    int m_counter = 0;
    std::unique_ptr<store::Session> m_session;
    std::unique_ptr<store::MsgStore> m_store;
    std::unique_ptr<store::Folder> m_folder;
    std::unique_ptr<store::Table> m_table;
    std::unique_ptr<store::Message> m_message;
    QString m_folder_name;
    std::vector<store::StoreCode> m_reported;
};

} // namespace ambrel::testing
