#pragma once

// The texts a reply or forward quotes: the quoted header of the answered message, the
// "-----Original Message-----" marker and the footer of sent mail.

#include <QString>

namespace ambrel {

inline constexpr char ORIGINAL_MESSAGE_MARKER[] = "-----Original Message-----";

// What the quoted header says of the answered message; an empty text is "not known".
struct QuotedMessage {
    QString sender_address;
    QString date_text;
    QString time_text;
    QString to_list; // bare addresses, each followed by ";"
    QString cc_list;
    QString subject;
    QString body;
};

// The footer of sent mail, ending with " Visit ", `web_address` and " for more information.".
QString footer_text(QString const& web_address);

// The product's web address: "Product" / "WebAddress" in the user's settings, then the
// installed defaults, then the built-in address.
QString product_web_address();

// `list` without the first occurrence of `owner_address` followed by ";", ignoring case.
// Nothing is removed when the owner's address is empty.
QString without_owner(QString const& list, QString const& owner_address);

// The body of a voice reply; every line ends with "\n\r".
QString voice_reply_body(QuotedMessage const& message, QString const& owner_address, bool include_original,
    QString const& footer);

// The quoted header of a forwarded copy; lines end with "\r\n". `message.to_list` is given as
// read: the owner's address is removed here.
QString forward_header_text(QuotedMessage const& message, QString const& owner_address, bool include_original);

} // namespace ambrel
