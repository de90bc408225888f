/*
 * Checks how the text of accounts.conf becomes an account list, the settings of one account and
 * the recipients of a message. The listing tests write the file through StoreFixture, fill an
 * AccountList from the fixture's session, and then load settings by index into that list, so the
 * listing has to come first. Malformed text goes straight to parse_accounts, with no session
 * involved. The recipient test instead opens a store and reads its rows back from a draft.
 */
#include "Accounts.h"
#include "MessageStoreSession.h"

#include "Settings.h"
#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace ambrel;
using namespace ambrel::store;
using ambrel::testing::StoreFixture;

TEST(Accounts, InternetAccountsAreExactlyPop3AndImap4)
{
    struct Case {
        char const* type;
        bool internet;
    };
    // The lower-case rows and the bare "IMAP" would turn true under a case-insensitive or prefix
    // comparison; they hold the match to the whole, exact word.
    Case const cases[] = { { "POP3", true }, { "IMAP4", true }, { "pop3", false }, { "imap4", false },
        { "IMAP", false }, { "", false }, { "Local", false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(is_internet_type(c.type), c.internet);
        StoreFixture fixture;
        fixture.write_accounts(QByteArray("[Acct]\nTYPE = ") + c.type + "\nmaildir = " + fixture.maildir().toUtf8() + "\n");
        AccountList list;
        ASSERT_EQ(list_accounts(fixture.session(), list), STORE_OK);
        AccountSettings settings;
        load_account_settings(fixture.session(), list, 0, settings);
        EXPECT_EQ(settings.internet_account, c.internet);
        // The type is kept as written even when it is not an internet type: "pop3" stays "pop3"
        // while internet_account is false.
        EXPECT_EQ(settings.transport_type, c.type);
    }
}

TEST(Accounts, DefaultIsTheNamedOneElseActiveSyncElseTheFirst)
{
    StoreFixture fixture;
    fixture.write_accounts("[Alpha]\n[ActiveSync]\n[Gamma]\n");
    AccountList list;
    ASSERT_EQ(list_accounts(fixture.session(), list), STORE_OK);
    EXPECT_EQ(list.names, (QStringList { "Alpha", "ActiveSync", "Gamma" }));
    // No DefaultAccount is written yet, so ActiveSync at index 1 wins over Alpha, although Alpha
    // comes first.
    EXPECT_EQ(list.default_index, 1);
    ASSERT_TRUE(Settings::user().write_string("Accounts", "DefaultAccount", "Gamma", CreateKey::IfMissing));
    // clear() also puts default_index back to 0, so the 2 below can come only from the second
    // listing.
    list.clear();
    ASSERT_EQ(list_accounts(fixture.session(), list), STORE_OK);
    EXPECT_EQ(list.default_index, 2);

    StoreFixture other;
    other.write_accounts("[One]\n[Two]\n");
    AccountList plain;
    // Neither account is called Gamma or ActiveSync, so both earlier choices miss and the first
    // account is taken.
    ASSERT_EQ(list_accounts(other.session(), plain), STORE_OK);
    EXPECT_EQ(plain.default_index, 0);
}

TEST(Accounts, SettingsComeFromTheAccountAndThePasswordFromItsCommand)
{
    StoreFixture fixture;
    QString const script = fixture.environment().path("pass.sh");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho \"$1-s3cret\"\necho second line\n");
    file.close();
    // The command is started without a shell, so the script itself must be executable; its first
    // line names the interpreter.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    fixture.write_accounts("[Work]\nTYPE = IMAP4\nDLL = libambrel-transport.so\nFetchSize = 50\nAgeFilter = 0x103\n"
                           "SMTPAuthenticate = 1\nDeleteAction = 0\nuser = me@example.com\n"
                           "password_command = " + script.toUtf8() + " \"two words\"\n");
    ASSERT_TRUE(Settings::user().write_dword("InboxSettings", "IncludeOriginal", 1, CreateKey::IfMissing));
    AccountList list;
    ASSERT_EQ(list_accounts(fixture.session(), list), STORE_OK);
    AccountSettings settings;
    settings.indent_body = true; // cleared before its read
    load_account_settings(fixture.session(), list, 0, settings);
    EXPECT_EQ(settings.account_name, "Work");
    EXPECT_EQ(settings.transport_library, "libambrel-transport.so");
    EXPECT_EQ(settings.fetch_size, 50u);
    // 0x103 is 259, too large for the one-byte field; the low byte, 3, is what remains.
    EXPECT_EQ(settings.age_filter, 3);
    EXPECT_TRUE(settings.smtp_authenticate);
    EXPECT_FALSE(settings.delete_action);
    EXPECT_TRUE(settings.include_original);
    // IndentBody is not set in this test, unlike IncludeOriginal, so only the clearing before the
    // read can turn the preset true into false.
    EXPECT_FALSE(settings.indent_body);
    EXPECT_EQ(settings.user_name, "me@example.com");
    // The quoted words reach the script as one argument, $1, giving "two words-s3cret"; the
    // script's second line of output is dropped.
    EXPECT_EQ(settings.password, "two words-s3cret");
    EXPECT_TRUE(settings.internet_account);

    // A failing command leaves the password as it was and says so without any secret.
    StoreFixture failing;
    // `false` prints nothing and exits with status 1. The settings object from above is reused so
    // that there is an earlier password to keep.
    failing.write_accounts("[Work]\nTYPE = IMAP4\npassword_command = false\n");
    AccountList failing_list;
    ASSERT_EQ(list_accounts(failing.session(), failing_list), STORE_OK);
    std::vector<QString> problems;
    load_account_settings(failing.session(), failing_list, 0, settings, [&](QString const& p) { problems.push_back(p); });
    EXPECT_EQ(settings.password, "two words-s3cret");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].contains("failed with status 1")) << problems[0].toStdString();
}

TEST(Accounts, BrokenAccountsFilesNameTheirLine)
{
    struct Case {
        char const* name;
        QByteArray text;
        char const* expected;
    };
    Case const cases[] = {
        { "plain password", "[A]\nuser = me\npassword = hunter2\n", "line 3: plain passwords are not accepted" },
        { "no key", "[A]\njust words\n", "line 2:" },
        { "setting before account", "TYPE = POP3\n[A]\n", "line 1:" },
        { "unterminated header", "# accounts\n[A\n", "line 2:" },
        { "twice", "[A]\n[A]\n", "line 2: account \"A\" is named twice" },
        { "number", "[A]\nFetchSize = many\n", "line 2: FetchSize must be a number" },
        { "path in name", "[../x]\n", "line 1:" },
        { "the accounts folder itself", "[A]\n[.]\n", "line 2: \".\" is not a usable account name" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AccountsFile file = parse_accounts(c.text, "accounts.conf");
        ASSERT_FALSE(file);
        EXPECT_TRUE(file.status().startsWith("accounts.conf ")) << file.status().toStdString();
        EXPECT_TRUE(file.status().contains(c.expected)) << file.status().toStdString();
        // Only the first row contains this password; the message must name the line without
        // quoting its value.
        EXPECT_FALSE(file.status().contains("hunter2"));
    }
}

TEST(Accounts, RecipientsSkipEmptySegments)
{
    StoreFixture fixture;
    fixture.write_accounts("[Home]\nmaildir = " + fixture.maildir().toUtf8() + "\n");
    fixture.open_store();
    auto drafts = fixture.open_folder(PR_CE_IPM_DRAFTS_ENTRYID);
    auto message = drafts->create_message();
    ASSERT_TRUE(message);
    ASSERT_EQ(add_recipients(fixture.session(), **message, "ann@example.org;;bob@example.org;", "", " ; cy@example.org"),
        STORE_OK);
    auto rows = StoreFixture::rows(**(*message)->get_recipient_table(), { PR_RECIPIENT_TYPE, PR_EMAIL_ADDRESS });
    std::vector<std::pair<int, QString>> got;
    for (auto const& row : rows)
        got.emplace_back(row[0].as_long(), row[1].as_text());
    std::vector<std::pair<int, QString>> const expected { { MAPI_TO, "ann@example.org" }, { MAPI_TO, "bob@example.org" },
        { MAPI_BCC, "cy@example.org" } };
    EXPECT_EQ(got, expected);

    // Replacing gives exactly the new lists.
    ASSERT_EQ(add_recipients(fixture.session(), **message, "dee@example.org", "eve@example.org", "", MODRECIP_REPLACE), STORE_OK);
    rows = StoreFixture::rows(**(*message)->get_recipient_table(), { PR_RECIPIENT_TYPE, PR_EMAIL_ADDRESS });
    // Adding would have made five rows; two means the earlier three are gone. The Cc entry is at
    // index 1 because To goes in first.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0].as_long(), MAPI_CC);
}
