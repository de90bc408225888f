#pragma once

// A message as the store sees it: what it needs of a message's MIME text (its sender, subject,
// date, reader's body text and attachments) and the edits it makes to messages it writes.
// Everything here takes and gives our own types.

#include "MimeReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ambrel::mime {

using Address = MimeAddress;

// The header block of a raw message: everything before the first empty line.
QByteArray header_block(QByteArray const& bytes);

enum class Newlines { Unix, Dos };

struct Summary {
    std::optional<Address> from; // missing when there is no usable From
    QString subject;
    std::optional<int64_t> date; // Date header as Unix seconds
    bool has_attachments = false;
};

// What the contents table shows of a message. Never fails: malformed input gives what could be
// read (possibly nothing).
Summary summarise(QByteArray const& bytes);

// Appends up to `size` further bytes of a message to `into`; returns how many (0 at its end).
using ReadMore = std::function<qsizetype(QByteArray& into, qsizetype size)>;

// The same as summarise() of the message's first `limit` bytes, read from as few of them as it
// needs: `head` (its first bytes) and what `more` reads on, up to the end of the header block
// and, for a multipart message, through the parts' headers until the first attachment. Bodies
// are skipped, never decoded.
Summary summarise_head(QByteArray head, ReadMore const& more, qsizetype limit);

// summarise_head()'s sender, subject and attachment bit without the Date, read by a header
// scanner of our own: no GMime object per message. A message it cannot read exactly as GMime
// does (an unusual charset, comments, groups, a repeated field) is left to summarise_head();
// `scanned` tells which of the two read it.
Summary scan_head(QByteArray head, ReadMore const& more, qsizetype limit, bool* scanned = nullptr);

struct AttachmentInfo {
    uint32_t number = 0;
    QString file_name;
    QString mime_type;
    int64_t size = 0; // the stated size when the part gives one, else the decoded size
};

enum class RecipientKind { To = 1, Cc = 2, Bcc = 3 };

struct Recipient {
    RecipientKind kind = RecipientKind::To;
    Address address;
};

// One parsed message that can be read and changed, then written out again.
class Document {
public:
    // A message from its raw text; nullptr only when GMime cannot build anything at all.
    static std::unique_ptr<Document> parse(QByteArray const& bytes);
    // A new message: Date (`date`, or now when invalid), a fresh Message-ID on `id_domain`
    // and an empty text/plain body.
    static std::unique_ptr<Document> create(QDateTime const& date = {},
        QByteArray const& id_domain = "ambrel.localhost");
    ~Document();
    Document(Document const&) = delete;
    Document& operator=(Document const&) = delete;

    // The message with LF line ends, as Maildir files keep it, or CRLF ones. Address fields
    // left empty are not written.
    QByteArray serialise(Newlines newlines = Newlines::Unix) const;


    // Header texts given to the setters below (names, addresses, subject, file names) have
    // their control characters turned into spaces, so nothing can add header lines of its own.
    std::optional<Address> from() const;
    void set_from(Address const& address);
    // The Date header as Unix seconds.
    std::optional<int64_t> date() const;
    QString subject() const;
    void set_subject(QString const& subject);
    std::vector<Recipient> recipients() const;
    void set_recipients(std::vector<Recipient> const& recipients);
    bool has_body() const;
    // The plain text a reader shows: the text/plain part, else the text of the HTML part.
    QString body_text() const;
    void set_body_text(QString const& text);

    std::vector<AttachmentInfo> attachments() const;
    std::optional<QByteArray> attachment_data(uint32_t number) const;
    // A new empty attachment; returns its number.
    uint32_t add_attachment();
    bool remove_attachment(uint32_t number);
    bool set_attachment_name(uint32_t number, QString const& name);
    bool set_attachment_type(uint32_t number, QString const& mime_type);
    bool set_attachment_data(uint32_t number, QByteArray const& data);
    bool set_attachment_size(uint32_t number, int64_t size);

private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace ambrel::mime
