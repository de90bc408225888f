/*
 * Builds Maildir accounts on disk, writes the accounts.conf that names them and opens them through
 * a real MessageStoreSession. The constructor prepares folders and configuration, add_message()
 * puts files into them, and open() then logs on and opens one account. select_folder() needs an
 * opened account, while files() looks at the disk directly and so shows what the store really did.
 */
#include "MailFixture.h"

#include "TestFiles.h"

#include <QCoreApplication>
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
    ensure_application();
    QByteArray config;
    for (size_t i = 0; i < m_accounts.size(); ++i) {
        config += "[" + m_accounts[i].name.toUtf8() + "]\n";
        // An empty type leaves a section with the maildir line alone; "IMAP4" adds the type, a
        // loopback server and a user.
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
    // Closes the session while the environment member, which is declared first and so destroyed
    // last, still exists.
    m_session.close_session();
}

QString MailFixture::maildir(int account) const
{
    // Made as a user or a mail fetcher makes it before naming it in accounts.conf.
    QString const path = m_environment.path("mail/" + QString::number(account));
    QDir().mkpath(path);
    return path;
}

QString MailFixture::folder_dir(QString const& folder, int account) const
{
    // The Inbox is the account's root itself and other folders are dot directories below it: "Sent
    // Items" of account 0 is mail/0/.Sent Items.
    if (folder.isEmpty() || folder == "Inbox")
        return maildir(account);
    return maildir(account) + "/." + folder;
}

QString MailFixture::add_message(QString const& folder, QByteArray const& bytes, int64_t seconds,
    QByteArray const& flags, int64_t modified, int account)
{
    ++m_counter;
    // The counter keeps names unique when two messages share a time. The first message at
    // 1798000000 with flag "S" becomes 1798000000.M1P1Q1.fixture:2,S.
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
    // Set after the file is closed, since writing would put the present time back.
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
    if (m_session.open_session(&m_window) != STORE_OK)
        return false;
    // Looked up by name, because the session's account order need not be that of the fixture.
    int index = int(m_session.accounts().names.indexOf(m_accounts[size_t(account)].name));
    if (index < 0)
        return false;
    m_session.load_account_settings(index);
    return m_session.open_store(index) == STORE_OK;
}

bool MailFixture::select_folder(QString const& folder)
{
    int selected = NO_FOLDER;
    auto const& folders = m_session.folder_list();
    for (size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].name == folder)
            selected = int(i);
    }
    // An empty name goes on with NO_FOLDER, which selects the Inbox. An unknown name is refused
    // before the session's selection changes.
    if (!folder.isEmpty() && selected == NO_FOLDER)
        return false;
    m_session.set_selected_folder(selected);
    return m_session.open_current_folder() == STORE_OK;
}

QStringList MailFixture::files(QString const& folder, int account) const
{
    QStringList result;
    // tmp/ is left out, as files there are not yet delivered.
    for (char const* sub : { "cur", "new" }) {
        QDir dir(folder_dir(folder, account) + "/" + sub);
        for (QString const& name : dir.entryList(QDir::Files))
            result << dir.filePath(name);
    }
    return result;
}

} // namespace ambrel::testing
