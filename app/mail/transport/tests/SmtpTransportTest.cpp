// Sending the Outbox through the test Postfix (submission with authentication through Dovecot):
// delivery into a Dovecot mailbox with Bcc left out, the copy in Sent Items, and a refused
// message kept in the Outbox with its reason.

#include "TransportFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace ambrel::testing;

namespace {

// Writes one message into the local Outbox as a Maildir file. `name` is the unique part only:
// "1700000000.reply.local" is stored as "1700000000.reply.local:2,", where the empty list after
// ":2," means no flags. The ASSERT_TRUE leaves only this helper, not the test that called it.
void put_in_outbox(TransportFixture const& fixture, QByteArray const& name, QByteArray const& bytes)
{
    QString const outbox = fixture.local_maildir() + "/.Outbox";
    for (char const* sub : { "/cur", "/new", "/tmp" })
        QDir().mkpath(outbox + sub);
    QFile file(outbox + "/cur/" + name + ":2,");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The message with `token` in its subject as Postfix delivered it to test@localhost.
QByteArray delivered(QByteArray const& token)
{
    // Postfix delivers after it has accepted a message, so the mailbox is polled: up to 100 rounds
    // with 100 ms between them, about ten seconds in all.
    QString const maildir = QString::fromLocal8Bit(qgetenv("TEST_MAILDIR"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        // "/new" goes before "/cur" because a Maildir message moves in that direction; one moved
        // between the two listings is still found in the second.
        for (char const* sub : { "/new", "/cur" }) {
            QDir dir(maildir + sub);
            for (QString const& name : dir.entryList(QDir::Files)) {
                QFile file(dir.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    if (QByteArray bytes = file.readAll(); bytes.contains(token))
                        return bytes;
            }
        }
        QThread::msleep(100);
    }
    // An empty array means that nothing arrived in time, which callers check with isEmpty().
    return {};
}

} // namespace

TEST(SmtpTransport, OutboxGoesThroughPostfixIntoDovecotAndIntoSentItems)
{
    if (!services_running())
        GTEST_SKIP() << "the test servers are not running (scripts/test starts them)";
    ServerUser const user = ServerUser::create("smtp");
    TransportFixture fixture;
    fixture.write_account("IMAP4", user, {});
    // test@localhost is shared by runs and tests, so the time and the user name keep this subject
    // apart from mail already lying there.
    QByteArray const token
        = "sent-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "-" + user.name.toUtf8();
    // The Bcc field is folded: its address stands on a continuation line that starts with a space.
    put_in_outbox(fixture, "1700000000.reply.local",
        message(token, "Test <test@localhost>", "Bcc: Secret Friend\n <test@localhost>\n"));
    // The word before the token keeps the two messages apart: a search for "Subject: " followed by
    // the token does not match "Subject: refused " followed by the same token.
    put_in_outbox(fixture, "1700000001.refused.local", message("refused " + token, "nobody@localhost"));

    ASSERT_EQ(fixture.start("IMAP4"), ONESTOP_OK);
    ASSERT_EQ(fixture.connect(user.password), ONESTOP_OK);
    // One refused message is enough for the whole sync to report ONESTOP_E_SEND, even though the
    // other one was sent, as the checks below show.
    EXPECT_EQ(fixture.synchronize(), ONESTOP_E_SEND);

    QByteArray const arrived = delivered("Subject: " + token);
    ASSERT_FALSE(arrived.isEmpty());
    EXPECT_FALSE(arrived.contains("Secret Friend"));
    EXPECT_FALSE(arrived.contains("Bcc:"));
    EXPECT_TRUE(arrived.contains("Body of " + token));

    auto const sent = fixture.local_messages(".Sent Items");
    // Exactly one copy: the refused message must not turn up among the sent ones.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent.begin()->second.contains("Subject: " + token));
    // "S" is the Maildir flag for seen, so the user's own message does not show as unread.
    EXPECT_TRUE(fixture.local_names(".Sent Items").front().endsWith(":2,S"));

    // The refused one stays, with the server's reason kept and told.
    auto const outbox = fixture.local_messages(".Outbox");
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox.begin()->first, "1700000001.refused.local");
    // The reason is kept in a file inside the Outbox folder, as the message's unique name, a tab
    // and the server's reply. A leading 5 is SMTP's class of permanent failures.
    QFile reasons(fixture.local_maildir() + "/.Outbox/ambrel-outbox.state");
    ASSERT_TRUE(reasons.open(QIODevice::ReadOnly));
    QByteArray const kept = reasons.readAll();
    EXPECT_TRUE(kept.startsWith("1700000001.refused.local\t5")) << kept.constData();
    ASSERT_FALSE(fixture.callback.events.empty());
    EXPECT_EQ(fixture.callback.events.front().status, ONESTOP_E_SEND);
    EXPECT_TRUE(fixture.callback.events.front().text.contains("nobody@localhost"))
        << fixture.callback.events.front().text.toStdString();
    EXPECT_EQ(fixture.callback.blocks, 0);
}

TEST(SmtpTransport, ASentMessageIsCopiedToTheServersSentFolderAndNotFetchedBack)
{
    if (!services_running())
        GTEST_SKIP() << "the test servers are not running (scripts/test starts them)";
    ServerUser const user = ServerUser::create("sentcopy");
    // The folder is there before the first sync, so the transport has a place on the server for
    // its copy.
    user.imap("CREATE Sent", "");
    TransportFixture fixture;
    fixture.write_account("IMAP4", user, {});
    QByteArray const token = "copied-" + user.name.toUtf8();
    put_in_outbox(fixture, "1700000000.copied.local", message(token, "Test <test@localhost>"));
    // One whole session from start to stop. The lambda returns nothing because ASSERT_EQ needs a
    // void function; a failed one leaves the lambda, not the test.
    auto sync = [&] {
        ASSERT_EQ(fixture.start("IMAP4"), ONESTOP_OK);
        ASSERT_EQ(fixture.connect(user.password), ONESTOP_OK);
        EXPECT_EQ(fixture.synchronize(), ONESTOP_OK);
        fixture.stop();
    };
    sync();
    ASSERT_FALSE(delivered("Subject: " + token).isEmpty());
    auto const on_server = user.flags("Sent");
    ASSERT_EQ(on_server.size(), 1u);
    EXPECT_TRUE(on_server.begin()->second.contains("\\Seen"));
    // Its text, as Dovecot keeps it.
    QByteArray copy;
    // Dovecot's Maildir keeps the folder Sent in the directory ".Sent". Both subdirectories are
    // read, since the message may be in either.
    for (char const* sub : { "/.Sent/cur/", "/.Sent/new/" })
        for (QString const& name : QDir(user.maildir + sub).entryList(QDir::Files)) {
            QFile file(user.maildir + sub + name);
            if (file.open(QIODevice::ReadOnly))
                copy += file.readAll();
        }
    EXPECT_TRUE(copy.contains("Subject: " + token)) << copy.constData();

    // One copy here and one there, however often it syncs.
    for (int again = 0; again < 2; ++again) {
        // Each round checks what the sync before it left, and the result of the last sync is
        // checked after the loop. That makes three syncs in all, and a copy fetched back from the
        // server would show up as a second local message.
        auto const sent = fixture.local_messages(".Sent Items");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent.begin()->second.contains("Subject: " + token));
        sync();
    }
    EXPECT_EQ(user.flags("Sent").size(), 1u);
    EXPECT_EQ(fixture.local_messages(".Sent Items").size(), 1u);
    EXPECT_TRUE(fixture.local_messages(".Outbox").empty());
}
