/*
 * Checks the rules a draft's fields and attachment names are held to before use: names become
 * plain and bounded, overlong fields are reported and cut, and implausible addresses are reported
 * by field. The first and last tests run tables of cases, with SCOPED_TRACE naming the failing
 * one. No mail store is needed.
 */
#include "ComposeDraft.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

TEST(ComposeDraft, AttachmentNamesBecomePlainBoundedFileNames)
{
    struct Case {
        char const* name;
        QString given;
        QString expected;
    };
    // The stem must be at least as long as TEMPORARY_NAME_LIMIT, otherwise the expected names of
    // the last two cases would be longer than the names given. With an extension the stem gives
    // way: ".jpeg" takes 5 characters, so the limit less 5 are left for it.
    QString const long_stem(150, 'a');
    Case const cases[] = {
        { "plain", "report.pdf", "report.pdf" },
        { "folders of either kind", "../../etc/passwd", "passwd" },
        { "backslashes", "..\\..\\boot.ini", "boot.ini" },
        { "leading dots", "...profile", "profile" },
        { "only dots", "..", "attachment" },
        { "empty", "", "attachment" },
        { "a folder name only", "photos/", "attachment" },
        { "long with an extension", long_stem + ".jpeg", QString(TEMPORARY_NAME_LIMIT - 5, 'a') + ".jpeg" },
        { "long without one", long_stem, QString(TEMPORARY_NAME_LIMIT, 'a') },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        QString const name = temporary_file_name(c.given);
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size(), TEMPORARY_NAME_LIMIT);
    }
}

TEST(ComposeDraft, FieldsPastTheirLimitsAreNamedAndCut)
{
    // To and the body sit exactly at their limits and must pass, while Cc and the subject are one
    // character over and must be named.
    DraftFields fields { QString(ADDRESS_FIELD_LIMIT, 't'), QString(ADDRESS_FIELD_LIMIT + 1, 'c'), {},
        QString(SUBJECT_FIELD_LIMIT + 1, 's'), QString(BODY_FIELD_LIMIT, 'b') };
    EXPECT_EQ(fields_over_limit(fields), (QStringList { "Cc", "Subject" }));
    DraftFields const cut = cut_to_limits(fields);
    EXPECT_EQ(cut.to, fields.to);
    EXPECT_EQ(cut.cc, fields.cc.left(ADDRESS_FIELD_LIMIT));
    EXPECT_EQ(cut.subject, fields.subject.left(SUBJECT_FIELD_LIMIT));
    EXPECT_EQ(cut.body, fields.body);
    EXPECT_TRUE(fields_over_limit(cut).isEmpty());
}

TEST(ComposeDraft, TheFirstImplausibleAddressFieldIsNamed)
{
    struct Case {
        char const* name;
        DraftFields fields;
        std::optional<QString> expected;
    };
    // In the third case both To and Cc are wrong, which shows that checking stops at the first bad
    // field.
    Case const cases[] = {
        { "all plausible", { "a@b.org", "c@d.org", "", "", "" }, std::nullopt },
        { "empty fields pass", {}, std::nullopt },
        { "To before Cc", { "nobody", "nobody", "", "", "" },
            "Please check the recipient address is correct in the To field" },
        { "Cc without a dot", { "a@b.org", "c@d", "", "", "" },
            "Please check the recipient address is correct in the Cc field" },
        { "Bcc without @", { "a@b.org", "", "e.org", "", "" },
            "Please check the recipient address is correct in the Bcc field" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recipient_error(c.fields), c.expected);
    }
}

} // namespace
