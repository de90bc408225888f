#include "MailFixture.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <utime.h>

namespace ambrel::testing {

using namespace store;

namespace {

char const* const FOLDERS[] = { "Outbox", "Drafts", "Sent Items", "Deleted Items" };

void make_maildir(QString const& dir)
{
    for (char const* sub : { "cur", "new", "tmp" })
        QDir().mkpath(dir + "/" + sub);
}

} // namespace

MailFixture::MailFixture(std::vector<TestAccount> accounts)
    : m_accounts(std::move(accounts))
{
    QByteArray config;
    for (size_t i = 0; i < m_accounts.size(); ++i) {
        config += "[" + m_accounts[i].name.toUtf8() + "]\n";
        if (!m_accounts[i].type.isEmpty())
            config += "TYPE = " + m_accounts[i].type.toUtf8() + "\nserver = 127.0.0.1\nuser = test\n";
        config += "maildir = " + maildir(int(i)).toUtf8() + "\n\n";
        make_maildir(maildir(int(i)));
        for (char const* folder : FOLDERS)
            make_maildir(folder_dir(folder, int(i)));
    }
    QDir().mkpath(m_environment.path("config/ambrel"));
    QFile file(m_environment.path("config/ambrel/accounts.conf"));
    if (file.open(QIODevice::WriteOnly))
        file.write(config);
}

MailFixture::~MailFixture()
{
    m_message.reset();
    m_table.reset();
    m_folder.reset();
    m_store.reset();
    if (m_session)
        (void)m_session->logoff();
    m_session.reset();
    uninitialize();
}

QString MailFixture::maildir(int account) const
{
    return m_environment.path("mail/" + QString::number(account));
}

QString MailFixture::folder_dir(QString const& folder, int account) const
{
    if (folder.isEmpty() || folder == "Inbox")
        return maildir(account);
    return maildir(account) + "/." + folder;
}

QString MailFixture::add_message(QString const& folder, QByteArray const& bytes, int64_t seconds,
    QByteArray const& flags, int64_t modified, int account)
{
    ++m_counter;
    QString name = QString("%1.M%2P1Q%3.fixture:2,%4")
                       .arg(seconds)
                       .arg(m_counter)
                       .arg(m_counter)
                       .arg(QString::fromLatin1(flags));
    QString path = folder_dir(folder, account) + "/cur/" + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    file.close();
    time_t mtime = time_t(modified ? modified : seconds);
    utimbuf times { mtime, mtime };
    utime(QFile::encodeName(path).constData(), &times);
    return path;
}

QByteArray MailFixture::message_text(QString const& from, QString const& subject, QString const& body,
    QString const& to, QString const& cc)
{
    QByteArray text = "From: " + from.toUtf8() + "\nTo: " + to.toUtf8() + "\n";
    if (!cc.isEmpty())
        text += "Cc: " + cc.toUtf8() + "\n";
    text += "Subject: " + subject.toUtf8() + "\nDate: Mon, 21 Dec 2026 09:00:00 +0000\n"
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body.toUtf8();
    return text;
}

bool MailFixture::open(int account)
{
    if (initialize() != STORE_OK)
        return false;
    auto session = logon(MAPI_LOGON_FLAGS);
    if (!session)
        return false;
    m_session = std::move(*session);
    auto table = m_session->get_msg_stores_table();
    if (!table || (*table)->set_columns({ PR_ENTRYID, PR_DISPLAY_NAME }) != STORE_OK)
        return false;
    QByteArray store_id;
    for (int index = 0;; ++index) {
        auto rows = (*table)->query_rows(1);
        if (!rows || rows->empty())
            break;
        if (rows->front()[1].as_text() == m_accounts[size_t(account)].name)
            store_id = rows->front()[0].as_binary();
    }
    auto opened = m_session->open_msg_store(store_id, 0);
    if (!opened)
        return false;
    m_store = std::move(*opened);
    m_account = account;
    m_internet = !m_accounts[size_t(account)].type.isEmpty();
    return select_folder({});
}

bool MailFixture::select_folder(QString const& folder)
{
    m_table.reset();
    m_folder.reset();
    m_folder_name = folder;
    QByteArray id;
    if (folder.isEmpty()) {
        auto inbox = m_store->get_prop(PR_CE_IPM_INBOX_ENTRYID);
        if (!inbox)
            return false;
        id = inbox->as_binary();
    } else {
        auto subtree_id = m_store->get_prop(PR_IPM_SUBTREE_ENTRYID);
        if (!subtree_id)
            return false;
        auto top = m_store->open_folder(subtree_id->as_binary(), MAPI_MODIFY);
        if (!top)
            return false;
        auto hierarchy = (*top)->get_hierarchy_table();
        if (!hierarchy || (*hierarchy)->set_columns({ PR_ENTRYID, PR_DISPLAY_NAME }) != STORE_OK)
            return false;
        for (;;) {
            auto rows = (*hierarchy)->query_rows(1);
            if (!rows || rows->empty())
                break;
            if (rows->front()[1].as_text() == folder)
                id = rows->front()[0].as_binary();
        }
    }
    auto opened = m_store->open_folder(id, MAPI_MODIFY);
    if (!opened)
        return false;
    m_folder = std::move(*opened);
    auto table = m_folder->get_contents_table();
    if (!table)
        return false;
    m_table = std::move(*table);
    return true;
}

QStringList MailFixture::files(QString const& folder, int account) const
{
    QStringList result;
    for (char const* sub : { "cur", "new" }) {
        QDir dir(folder_dir(folder, account) + "/" + sub);
        for (QString const& name : dir.entryList(QDir::Files))
            result << dir.filePath(name);
    }
    return result;
}

QString MailFixture::account_name()
{
    return m_accounts[size_t(m_account)].name;
}

StoreCode MailFixture::open_message(QByteArray const& entry_id)
{
    m_message.reset();
    if (!m_store)
        return MAPI_E_NOT_INITIALIZED;
    auto message = m_store->open_message(entry_id, 0);
    if (!message)
        return message.status();
    m_message = std::move(*message);
    return STORE_OK;
}

StoreCode MailFixture::open_special_folder(uint32_t tag, std::unique_ptr<Folder>& folder)
{
    folder.reset();
    if (!m_store)
        return MAPI_E_NOT_INITIALIZED;
    auto id = m_store->get_prop(tag);
    if (!id)
        return id.status();
    auto opened = m_store->open_folder(id->as_binary(), MAPI_MODIFY);
    if (!opened)
        return opened.status();
    folder = std::move(*opened);
    return STORE_OK;
}

void MailFixture::report_store_error(StoreCode code)
{
    if (code != STORE_OK)
        m_reported.push_back(code);
}

} // namespace ambrel::testing
