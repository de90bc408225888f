// ambrel-mail sync against the test Dovecot: the password comes from password_command, and a
// failure ends with the transport's reason and a non-zero status.

#include "TransportFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace ambrel::testing;

// Runs the tool twice against one server account and one Maildir, first with the right password
// and then with a wrong one. Only the account file changes between the runs.
TEST(SyncCommand, ReceivesWithThePasswordCommandAndFailsWithTheTransportsReason)
{
    // Skips rather than fails, so the suite can run on a machine without the servers.
    if (!services_running())
        GTEST_SKIP() << "the test servers are not running (scripts/test starts them)";
    ServerUser const user = ServerUser::create("tool");
    user.deliver(message("for the tool"));
    TestEnvironment environment;
    QString const maildir = environment.path("mail");
    // Opening for writing truncates the file, so each run replaces the former settings. The file
    // is closed before the tool starts, which makes sure the tool reads all of it.
    auto run = [&](QByteArray const& password) {
        QDir().mkpath(environment.path("config/ambrel"));
        QFile file(environment.path("config/ambrel/accounts.conf"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Work]\nTYPE = IMAP4\nserver = 127.0.0.1\nport = " + QByteArray::number(port(993))
            + "\nca_file = " + test_ca().toLocal8Bit() + "\nuser = " + user.name.toUtf8()
            + "\npassword_command = echo " + password + "\nsmtp_port = " + QByteArray::number(port(25))
            + "\nsmtp_security = starttls\nmaildir = " + maildir.toLocal8Bit() + "\n");
        file.close();
        QProcess process;
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.start(AMBREL_MAIL_TOOL, { "sync", "Work" });
        EXPECT_TRUE(process.waitForFinished(60000));
        return std::tuple { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()) };
    };

    auto [status, out, err] = run(user.password.toUtf8());
    EXPECT_EQ(status, 0) << err.toStdString();
    EXPECT_TRUE(out.contains("Received 1, sent 0.")) << out.toStdString();
    // The one delivered message must also be on disk, not just counted in the printed text.
    EXPECT_EQ(QDir(maildir + "/cur").entryList(QDir::Files).size(), 1);

    auto [failed, failed_out, reason] = run("not-the-password");
    // Status 1 shows that the transport failed; a usage error would give 2.
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(reason.contains("refused the user name or password")) << reason.toStdString();
    // The rejected password must not appear in the error text.
    EXPECT_FALSE(reason.contains("not-the-password"));
}
