/*
 * Builds the quoted text of replies and forwards by appending one line for each known part of a
 * QuotedMessage. The two builders share the "Sent: " line but differ in line ends, in the spelling
 * of the copy line and in who takes the owner out of the recipients. The footer is made separately
 * from a web address and handed to the reply builder as finished text.
 */
#include "ReplyText.h"

#include "Settings.h"

namespace ambrel {

namespace {

char const* const DEFAULT_WEB_ADDRESS = "https://www.ambrel.org";

// "Sent: " with the date and the time; `eol` follows the time only.
QString sent_line(QuotedMessage const& message, QString const& eol)
{
    QString text;
    if (message.date_text.isEmpty() && message.time_text.isEmpty())
        return text;
    text += "Sent: ";
    if (!message.date_text.isEmpty())
        text += message.date_text + " ";
    if (!message.time_text.isEmpty())
        text += message.time_text + eol;
    return text;
}

} // namespace

QString footer_text(QString const& web_address)
{
    return QStringLiteral("\n\n...another email created using Ambrel. Use voice control to navigate through "
                          "your Inbox and Calendar. Listen to talking email. Record a voicemail reply to an "
                          "email. All with safe, hands-free, voice activation.")
        + " Visit " + web_address + " for more information.";
}

QString product_web_address()
{
    // The user's setting wins over the installed default. An empty value counts as missing, so the
    // search moves on to the next source.
    for (Settings const* settings : { &Settings::user(), &Settings::defaults() }) {
        auto address = settings->read_string("Product", "WebAddress");
        if (address && !address->isEmpty())
            return *address;
    }
    return DEFAULT_WEB_ADDRESS;
}

QString without_owner(QString const& list, QString const& owner_address)
{
    if (owner_address.isEmpty())
        return list;
    QString result = list;
    qsizetype at = result.indexOf(owner_address + ";", 0, Qt::CaseInsensitive);
    // The extra 1 takes the semicolon as well: for "a@x;OWNER@x;" and "owner@x" the match is at 4
    // and 8 characters go, leaving "a@x;".
    if (at >= 0)
        result.remove(at, owner_address.size() + 1);
    return result;
}

QString voice_reply_body(QuotedMessage const& message, QString const& owner_address, bool include_original,
    QString const& footer)
{
    QString const eol = QStringLiteral("\n\r");
    QString body = QString::fromLatin1(ORIGINAL_MESSAGE_MARKER) + eol;
    if (!message.sender_address.isEmpty())
        body += "From: " + message.sender_address + eol;
    body += sent_line(message, eol);
    body += "To: ";
    // The owner gets a line of their own before the other recipients. The list is quoted as given,
    // so a caller that wants the owner left out must have removed them already.
    if (!owner_address.isEmpty())
        body += owner_address + eol;
    if (!message.to_list.isEmpty())
        body += message.to_list + eol;
    if (!message.cc_list.isEmpty())
        body += "cc: " + message.cc_list + eol;
    // The second line end makes the blank line between the header and the quoted text.
    if (!message.subject.isEmpty())
        body += "Subject: " + message.subject + eol + eol;
    if (include_original)
        body += message.body + eol;
    body += footer;
    return body;
}

QString forward_header_text(QuotedMessage const& message, QString const& owner_address, bool include_original)
{
    QString const eol = QStringLiteral("\r\n");
    QString text = eol + eol + QString::fromLatin1(ORIGINAL_MESSAGE_MARKER) + eol;
    if (!message.sender_address.isEmpty())
        text += "From: " + message.sender_address + eol;
    text += sent_line(message, eol);
    text += "To: ";
    if (!owner_address.isEmpty())
        text += owner_address;
    // Written even without an owner address, so the remaining recipients start on a new line in
    // either case.
    text += eol;
    QString to = without_owner(message.to_list, owner_address);
    if (!to.isEmpty())
        text += to + eol;
    if (!message.cc_list.isEmpty())
        text += "Cc: " + message.cc_list + eol;
    if (!message.subject.isEmpty())
        text += "Subject: " + message.subject + eol + eol;
    if (include_original)
        text += message.body + eol;
    return text;
}

} // namespace ambrel
