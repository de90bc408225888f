/*
 * Compares the reply and forward texts with complete expected strings, so a changed line end,
 * space or line order fails. The first two tests pass every input directly; the footer test needs
 * an environment because the web address is looked up in the settings.
 */
#include "ReplyText.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

// The owner is in the To list in different capitals from the address the tests pass, which shows
// whether a builder removes it.
QuotedMessage answered()
{
    QuotedMessage message;
    message.sender_address = "bob@example.org";
    message.date_text = "21/12/2026";
    message.time_text = "09:30";
    message.to_list = "Owner@Example.ORG;carol@example.org;";
    message.cc_list = "dave@example.org;";
    message.subject = "Lunch";
    message.body = "Shall we?";
    return message;
}

TEST(ReplyText, VoiceReplyBodyLineByLine)
{
    // The owner stays in the quoted list because this builder does not filter it.
    EXPECT_EQ(voice_reply_body(answered(), "owner@example.org", true, "<footer>"),
        "-----Original Message-----\n\rFrom: bob@example.org\n\rSent: 21/12/2026 09:30\n\r"
        "To: owner@example.org\n\rOwner@Example.ORG;carol@example.org;\n\rcc: dave@example.org;\n\r"
        "Subject: Lunch\n\r\n\rShall we?\n\r<footer>");

    // Unknown parts leave their lines out; without the time the date line has no end.
    QuotedMessage sparse;
    sparse.date_text = "21/12/2026";
    EXPECT_EQ(voice_reply_body(sparse, {}, false, {}), "-----Original Message-----\n\rSent: 21/12/2026 To: ");
}

TEST(ReplyText, ForwardHeaderRemovesTheOwner)
{
    // Without the original text the result ends at the blank line after the subject.
    EXPECT_EQ(forward_header_text(answered(), "owner@example.org", false),
        "\r\n\r\n-----Original Message-----\r\nFrom: bob@example.org\r\nSent: 21/12/2026 09:30\r\n"
        "To: owner@example.org\r\ncarol@example.org;\r\nCc: dave@example.org;\r\nSubject: Lunch\r\n\r\n");
    // Of two matching entries just the first goes, whatever its case.
    EXPECT_EQ(without_owner("a@x;OWNER@x;owner@x;", "owner@x"), "a@x;owner@x;");
    EXPECT_EQ(without_owner("a@x;", {}), "a@x;");
}

TEST(ReplyText, FooterNamesTheProductAddress)
{
    // Must be set up before the first lookup; with no address set there, the built-in one is used.
    ambrel::testing::TestEnvironment environment;
    QString const footer = footer_text(product_web_address());
    EXPECT_TRUE(footer.startsWith("\n\n...another email created using Ambrel. Use voice control"));
    EXPECT_TRUE(footer.endsWith(" Visit https://www.ambrel.org for more information."));
    ASSERT_TRUE(Settings::user().write_string("Product", "WebAddress", "https://mail.example.net", CreateKey::IfMissing));
    // The address is looked up again on each call, so the new setting shows at once.
    EXPECT_TRUE(footer_text(product_web_address()).endsWith(" Visit https://mail.example.net for more information."));
}

} // namespace
