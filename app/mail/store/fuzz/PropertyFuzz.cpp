// Property extraction from arbitrary message files, Maildir names and account files.

#include "AccountsConfig.h"
#include "Maildir.h"
#include "MimeDocument.h"

#include <cstddef>
#include <cstdint>

using namespace ambrel;
using namespace ambrel::store;

// Runs the message parser, the Maildir name functions and the accounts parser over the same bytes
// and discards the results, so a failure shows only as a crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    QByteArray const bytes(reinterpret_cast<char const*>(data), qsizetype(size));
    mime::Summary summary = mime::summarise(bytes);
    (void)summary;
    if (auto document = mime::Document::parse(bytes)) {
        (void)document->body_text();
        (void)document->recipients();
        // The numbers come from the document's own list, so only attachments that parsing found
        // are asked for.
        for (auto const& attachment : document->attachments())
            (void)document->attachment_data(attachment.number);
        (void)document->serialise();
    }
    (void)mime::header_block(bytes);
    // The name functions see at most the first 255 bytes.
    QByteArray const name = bytes.left(255);
    maildir::Name parsed = maildir::parse_name(name);
    (void)maildir::name_time(parsed.unique);
    (void)maildir::name_size(parsed.unique);
    (void)maildir::make_name(parsed.unique, parsed.flags);
    (void)maildir::decode_folder_name(name);
    (void)parse_accounts(bytes.left(8192), "accounts.conf");
    return 0;
}
