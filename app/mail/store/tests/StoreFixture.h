#pragma once

// A temporary user environment with Maildir folders and messages written into it, and a
// logged-on store session over it.

#include "MessageStore.h"
#include "TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <memory>
#include <vector>

namespace ambrel::testing {

class StoreFixture {
public:
    StoreFixture();
    ~StoreFixture();

    TestEnvironment& environment() { return m_environment; }
    // The account's folder, made as a user or a mail fetcher makes it before naming it.
    QString maildir() const
    {
        QString const path = m_environment.path("maildir");
        QDir().mkpath(path);
        return path;
    }

    // Writes accounts.conf with the given text.
    void write_accounts(QByteArray const& text);
    // A Maildir folder ("" the root, ".A.B" a subfolder) with new/, cur/ and tmp/.
    void make_folder(QString const& root, QByteArray const& dir);
    // Writes a message file as `sub`/`name` ("cur/1700000000.x:2,S").
    QString write_file(QString const& root, QByteArray const& dir, QByteArray const& relative, QByteArray const& bytes);
    // A small message with these headers.
    static QByteArray message(QByteArray const& from, QByteArray const& subject, QByteArray const& body = "Hello.\n");

    // Logs on and opens the first (or the named) store.
    store::Session& session();
    store::MsgStore& open_store(QString const& account = {});
    std::unique_ptr<store::Folder> open_folder(uint32_t store_tag);
    std::unique_ptr<store::Folder> folder_named(QString const& name);

    // All rows of a table with the given columns.
    static std::vector<store::Row> rows(store::Table& table, std::vector<uint32_t> columns);

private:
    TestEnvironment m_environment;
    std::unique_ptr<store::Session> m_session;
    std::unique_ptr<store::MsgStore> m_store;
};

} // namespace ambrel::testing
