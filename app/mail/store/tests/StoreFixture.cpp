/*
 * Builds Maildirs and an accounts.conf inside a temporary environment and opens the store over
 * them for the tests. session() logs on at its first use, open_store() uses that session, and
 * open_folder() and folder_named() use the store it opened, so open_store() must come before them.
 * The fixture owns the session and the store; folders are handed to the caller. Failures are
 * recorded as gtest expectations at the place where they happen.
 */
#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace ambrel::testing {

using namespace store;

StoreFixture::StoreFixture() { EXPECT_EQ(initialize(), STORE_OK); }

StoreFixture::~StoreFixture()
{
    // The store goes before the session it was opened from, and logoff comes before the session
    // object is destroyed. A test that never logged on has no session to log off.
    m_store.reset();
    if (m_session)
        (void)m_session->logoff();
    m_session.reset();
}

void StoreFixture::write_accounts(QByteArray const& text)
{
    QDir().mkpath(m_environment.path("config/ambrel"));
    // Opening with WriteOnly truncates the file, so a second call replaces the accounts instead of
    // adding to them.
    QFile file(m_environment.path("config/ambrel/accounts.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void StoreFixture::make_folder(QString const& root, QByteArray const& dir)
{
    QString base = dir.isEmpty() ? root : root + "/" + QString::fromUtf8(dir);
    // mkpath() also succeeds when the directory exists, so write_file() can call this for every
    // message.
    for (char const* sub : { "cur", "new", "tmp" })
        QDir().mkpath(base + "/" + sub);
}

QString StoreFixture::write_file(QString const& root, QByteArray const& dir, QByteArray const& relative, QByteArray const& bytes)
{
    make_folder(root, dir);
    QString path = (dir.isEmpty() ? root : root + "/" + QString::fromUtf8(dir)) + "/" + QString::fromUtf8(relative);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
}

QByteArray StoreFixture::message(QByteArray const& from, QByteArray const& subject, QByteArray const& body)
{
    QByteArray text;
    // A null `from` leaves the header out; an empty but non-null one still writes a From line
    // without an address.
    if (!from.isNull())
        text += "From: " + from + "\n";
    // The Message-ID is computed from the subject, so equal arguments give equal bytes. Tests that
    // rebuild a message to compare it with a file depend on that.
    text += "To: test@localhost\nSubject: " + subject + "\nDate: Tue, 14 Nov 2023 22:13:20 +0000\n"
            "Message-ID: <" + QByteArray::number(qHash(subject)) + "@example.org>\n\n" + body;
    return text;
}

Session& StoreFixture::session()
{
    if (!m_session) {
        auto session = logon(MAPI_LOGON_FLAGS);
        EXPECT_TRUE(session.has_value()) << std::hex << session.status();
        if (session)
            m_session = std::move(session.value());
    }
    return *m_session;
}

MsgStore& StoreFixture::open_store(QString const& account)
{
    auto table = session().get_msg_stores_table();
    EXPECT_TRUE(table.has_value());
    for (auto const& row : rows(**table, { PR_ENTRYID, PR_DISPLAY_NAME })) {
        // An empty `account` matches the first row; otherwise rows are skipped until the display
        // name fits.
        if (!account.isEmpty() && row[1].as_text() != account)
            continue;
        auto opened = session().open_msg_store(row[0].as_binary(), 0);
        EXPECT_TRUE(opened.has_value()) << std::hex << opened.status();
        m_store = std::move(opened.value());
        break;
    }
    return *m_store;
}

std::unique_ptr<Folder> StoreFixture::open_folder(uint32_t store_tag)
{
    auto id = m_store->get_prop(store_tag);
    EXPECT_TRUE(id.has_value());
    auto folder = m_store->open_folder(id->as_binary(), MAPI_MODIFY);
    EXPECT_TRUE(folder.has_value()) << std::hex << folder.status();
    return folder ? std::move(folder.value()) : nullptr;
}

std::unique_ptr<Folder> StoreFixture::folder_named(QString const& name)
{
    auto top = open_folder(PR_IPM_SUBTREE_ENTRYID);
    std::vector<std::unique_ptr<Folder>> pending;
    pending.push_back(std::move(top));
    // Walks the tree with a stack instead of recursion. The children of a folder are all compared
    // by name before any of them is searched, unless one matches and ends the walk.
    while (!pending.empty()) {
        auto folder = std::move(pending.back());
        pending.pop_back();
        auto table = folder->get_hierarchy_table();
        for (auto const& row : rows(**table, { PR_ENTRYID, PR_DISPLAY_NAME })) {
            auto child = m_store->open_folder(row[0].as_binary(), MAPI_MODIFY);
            // A folder that can't be opened is skipped together with everything below it.
            if (!child)
                continue;
            if (row[1].as_text() == name)
                return std::move(child.value());
            pending.push_back(std::move(child.value()));
        }
    }
    ADD_FAILURE() << "no folder " << name.toStdString();
    return nullptr;
}

std::vector<Row> StoreFixture::rows(Table& table, std::vector<uint32_t> columns)
{
    std::vector<Row> result;
    EXPECT_EQ(table.set_columns(std::move(columns)), STORE_OK);
    // The table may have been read before, so reading starts again from the first row.
    EXPECT_EQ(table.seek_row(0), STORE_OK);
    for (;;) {
        auto fetched = table.query_rows(1);
        if (!fetched || fetched->empty())
            break;
        result.push_back(fetched->front());
    }
    return result;
}

} // namespace ambrel::testing
