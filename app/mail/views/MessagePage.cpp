/*
 * Turns one MessagePageText into a complete HTML page: the header lines, the start of the body,
 * then an icon link, name and size for each attachment. Mail text is escaped as it is added, so
 * only the tags written here act as markup. A text whose body is still pending gives a page too,
 * with a notice in it.
 */
#include "MessagePage.h"

#include <algorithm>

namespace ambrel {

QByteArray message_html(MessagePageText const& text)
{
    QString html = "<html>\n<body>\n";
    html += "<font color=\"#0000ff\">";
    html += text.has_sender_name ? "Sender : " : "To : ";
    html += text.who.toHtmlEscaped() + "<br>\nReceived: " + text.date.toHtmlEscaped() + " "
        + text.time.toHtmlEscaped();
    if (!text.subject.isEmpty())
        html += "<br>\nSubject: " + text.subject.toHtmlEscaped();
    html += "</font>";
    html += "<br><hr><br>\n";
    QStringView body = text.body;
    qsizetype const shown = std::min(body.size(), SHOWN_BODY_LIMIT);
    // body_length stays 0 when `body` is already whole, hence the larger of the two. A start of
    // 262144 characters with a body_length of 262149 leaves 5 hidden.
    qsizetype const hidden = std::max(text.body_length, body.size()) - shown;
    // Escaping comes first; the other way round the inserted line breaks would be shown as text.
    html += body.first(shown).toString().toHtmlEscaped().replace("\n", "<br>\n");
    if (text.body_pending)
        html += "<i>Opening the message...</i>\n";
    if (hidden > 0)
        html += QString("<br><hr size=\"1\">\n<i>The message goes on for %L1 more characters, which are not "
                        "shown.</i>\n")
                    .arg(hidden);
    if (!text.attachments.empty()) {
        html += "<br><hr size=\"1\">\n";
        html += "Attachments: <br>";
        for (auto const& attachment : text.attachments) {
            if (attachment.voice) {
                html += "<A HREF=\"playreceived\">";
                html += "<IMG HEIGHT=\"32\" WIDTH=\"32\" SRC=\"VoiceAttachment.gif\" ";
                html += "ALT=\"voice file\"></A>";
            } else {
                html += "<A HREF=\"readnonaudio\">";
                html += "<IMG HEIGHT=\"32\" WIDTH=\"32\" SRC=\"NonaudioAttachment.gif\" ";
                html += "ALT=\"attachment file\"></A>";
            }
            // An icon alone does not say which file it is, nor how long a voice message lasts.
            QString const kilobytes = QString("%1K").arg((uint64_t(attachment.size) + 1023) / 1024);
            html += " " + attachment.name.toHtmlEscaped() + " ("
                + (attachment.seconds ? QString("%1 s, ").arg(*attachment.seconds) : QString()) + kilobytes
                + ") ";
        }
    }
    html += "\n</body>\n</html>\n";
    return html.toUtf8();
}

} // namespace ambrel
