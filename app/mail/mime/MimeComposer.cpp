/*
 * Builds the bytes of an outgoing message by filling a fresh mime::Document. Addresses are checked
 * before anything is created; then sender, recipients, subject and body are set, and the
 * attachments are added one at a time through the number the document gives each. Bad addresses
 * and a failed write come back as a ComposeStatus instead of bytes.
 */
#include "MimeComposer.h"

#include "MimeDocument.h"
#include "MimeReader.h"

namespace ambrel {

namespace {

// Checks only for characters that would split or end an address in a header: besides white space
// and controls, angle brackets, commas and semicolons. Two addresses typed into one entry with a
// comma are therefore refused.
bool valid_address(QString const& address)
{
    if (address.isEmpty())
        return false;
    for (QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c == '<' || c == '>' || c == ',' || c == ';')
            return false;
    }
    return true;
}

// Takes what follows the last '@' as the domain for the Message-ID. Letters, digits, dots and
// hyphens are accepted in ASCII only, so "mail_1" or a domain with accented letters becomes
// "localhost", as does a missing domain.
QByteArray id_domain(QString const& address)
{
    qsizetype at = address.lastIndexOf('@');
    QByteArray domain = at >= 0 ? address.mid(at + 1).toUtf8() : QByteArray();
    for (char c : domain) {
        bool const alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '.' && c != '-')
            return "localhost";
    }
    return domain.isEmpty() ? QByteArray("localhost") : domain;
}

} // namespace

char const* compose_status_to_string(ComposeStatus status)
{
    switch (status) {
    case ComposeStatus::Ok:
        return "ok";
    case ComposeStatus::InvalidAddress:
        return "invalid address";
    case ComposeStatus::Failed:
        return "composing failed";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "unknown";
}

QByteArray content_type_for(QString const& file_name)
{
    QString lower = file_name.toLower();
    if (lower.endsWith(".wav"))
        return "audio/wav";
    if (lower.endsWith(".txt"))
        return "text/plain";
    return "application/octet-stream";
}

namespace {

bool addresses_valid(OutgoingMessage const& outgoing)
{
    for (QStringList const* list : { &outgoing.to, &outgoing.cc, &outgoing.bcc }) {
        for (QString const& address : *list) {
            // Blank entries pass because recipients_of leaves them out by the same trimmed test;
            // the two must stay in step.
            if (!address.trimmed().isEmpty() && !valid_address(address.trimmed()))
                return false;
        }
    }
    QString const from = outgoing.from_address.trimmed();
    return from.isEmpty() || valid_address(from);
}

std::vector<mime::Recipient> recipients_of(OutgoingMessage const& outgoing)
{
    std::vector<mime::Recipient> recipients;
    for (auto [kind, list] : { std::pair { mime::RecipientKind::To, &outgoing.to },
             std::pair { mime::RecipientKind::Cc, &outgoing.cc }, std::pair { mime::RecipientKind::Bcc, &outgoing.bcc } }) {
        for (QString const& address : *list) {
            // The entries are bare addresses, so the display name stays empty.
            if (!address.trimmed().isEmpty())
                recipients.push_back({ kind, { {}, address.trimmed() } });
        }
    }
    return recipients;
}

} // namespace

// The store's message document does the composing; this only lays an outgoing message onto it.
Result<QByteArray, ComposeStatus> compose_mime(OutgoingMessage const& outgoing, Newlines newlines)
{
    // This has to come first: the document itself would merely turn control characters into spaces
    // and accept the address.
    if (!addresses_valid(outgoing))
        return Result<QByteArray, ComposeStatus>::failure(ComposeStatus::InvalidAddress);
    auto document = mime::Document::create(outgoing.date, id_domain(outgoing.from_address));
    if (!outgoing.from_address.trimmed().isEmpty())
        document->set_from({ outgoing.from_name, outgoing.from_address });
    document->set_recipients(recipients_of(outgoing));
    document->set_subject(outgoing.subject);
    document->set_body_text(outgoing.body);
    for (OutgoingAttachment const& attachment : outgoing.attachments) {
        // The type is guessed from the reduced name, after the fallback, so a nameless attachment
        // without a type becomes application/octet-stream.
        QString name = plain_file_name(attachment.file_name);
        if (name.isEmpty())
            name = QStringLiteral("attachment");
        QByteArray const type = attachment.content_type.isEmpty() ? content_type_for(name) : attachment.content_type;
        // The first attachment makes the document wrap the body in multipart/mixed; the returned
        // number is what the setters below need.
        uint32_t const number = document->add_attachment();
        document->set_attachment_type(number, QString::fromLatin1(type));
        document->set_attachment_name(number, name);
        document->set_attachment_data(number, attachment.data);
    }
    QByteArray text = document->serialise(newlines);
    // A written message has at least its Date and Message-ID, so empty text can only mean that
    // writing failed.
    if (text.isEmpty())
        return Result<QByteArray, ComposeStatus>::failure(ComposeStatus::Failed);
    return text;
}

} // namespace ambrel
