/*
 * Builds the Inbox table as one HTML string from rows that have already been fetched, and works
 * out which entry the page starts at. inbox_html wraps what message_rows makes of each row; a row
 * takes its link from its distance to the selection and its texts from the helpers that shorten,
 * round and format. Nothing is kept between calls. Texts are shortened before they are escaped, so
 * a cut cannot split an escaped character.
 */
#include "InboxPage.h"

#include <algorithm>

namespace ambrel {

namespace {

constexpr uint32_t READ_FLAG = 0x1;

QString shortened(QString const& text, qsizetype longest, qsizetype kept)
{
    if (text.size() <= longest)
        return text;
    return text.left(kept) + "...";
}

QString bold_if(bool bold, QString const& text)
{
    return bold ? "<B>" + text + "</B>" : text;
}

QString font_tag(char const* colour)
{
    return QString("<font size=\"2\" face=\"Tahoma\" color=\"%1\">").arg(colour);
}

// The link tells how far the selection has to move to reach this row. With selection 4, row 1
// gives "back 3", row 3 plain "back", row 5 "advance" and row 7 "advance 3"; the selected row
// opens the message instead.
QString link_to(int index, int selection)
{
    if (index == selection)
        return "<A HREF=\"beforeread.html\">";
    if (index == selection - 1)
        return "<A HREF=\"back\">";
    if (index < selection - 1)
        return QString("<A HREF=\"back %1\">").arg(selection - index);
    if (index == selection + 1)
        return "<A HREF=\"advance\">";
    return QString("<A HREF=\"advance %1\">").arg(index - selection);
}

char const* envelope(bool read, bool attachments)
{
    if (read)
        return attachments ? "EnvOpenWithAttachment.gif" : "EnvOpen.gif";
    return attachments ? "EnvClosedWithAttachment.gif" : "EnvClosed.gif";
}

// Two table rows per message; rows are never closed, as the viewer expects no end tags.
QString message_rows(InboxRow const& row, int index, int selection)
{
    bool const selected = index == selection;
    bool const read = (row.flags & READ_FLAG) != 0;
    // Shading goes by the index in the list, not the place on the page, so a message keeps its
    // stripe when the page moves.
    QString background;
    if (selected)
        background = " bgcolor=\"#000060\"";
    else if (index % 2 == 1)
        background = " bgcolor=\"#E0E0F0\"";
    QString const font = font_tag(selected ? "white" : "black");

    QString html = "<TR " + background + ">\n";
    html += "<TD align=\"center\" width=\"20px\" rowspan=\"2\" VALIGN=\"Top\">";
    html += link_to(index, selection);
    html += QString("<IMG HEIGHT=\"16\" WIDTH=\"16\" SRC=\"%1\" ")
                .arg(envelope(read, row.attachment_count != 0 || row.attachments_unknown));
    html += selected ? "ALT=\"read\"></A>" : "ALT=\"select\"></A></TD>";
    html += "<TD width=\"120px\" VALIGN=\"Top\">" + font
        + bold_if(!read, inbox_sender_text(row.sender, read).toHtmlEscaped()) + "</font></TD>";
    html += "<TD width=\"50px\" VALIGN=\"Top\">" + font + bold_if(!read, inbox_date_text(row.time))
        + "</font></TD>";
    html += "<TD width=\"40px\" VALIGN=\"Top\">" + font
        + bold_if(!read, inbox_size_text(row.message_size, row.attachment_count, row.attachment_size))
        + "</font></TD>";
    html += "<TR " + background + ">\n";
    html += "<TD width=\"220px\" colspan=\"3\" VALIGN=\"Top\">" + font;
    if (row.subject.isEmpty())
        html += font_tag(selected ? "black" : "white") + bold_if(!read, "-");
    else
        html += bold_if(!read, inbox_subject_text(row.subject, read).toHtmlEscaped());
    html += "</font></TD>";
    return html;
}

} // namespace

// Moves the page only when the selection lies outside it, then pulls it back so that it stays full
// and inside the window. With 30 messages, selection 24 and top 16, the top first becomes 24 and
// then 25 - 8 = 17. A list of eight or fewer skips the last step, whose limit would be zero or
// negative.
int aligned_page_top(int selection, int page_top, int count)
{
    if (selection < page_top)
        page_top = selection;
    if (selection >= page_top + INBOX_PAGE_ROWS)
        page_top = selection;
    int const last_top = std::min(count, INBOX_WINDOW) - INBOX_PAGE_ROWS;
    if (count > INBOX_PAGE_ROWS && page_top > last_top)
        page_top = last_top;
    return page_top;
}

QString inbox_sender_text(QString const& sender, bool read)
{
    return read ? shortened(sender, 21, 18) : shortened(sender, 17, 14);
}

QString inbox_subject_text(QString const& subject, bool read)
{
    return read ? shortened(subject, 28, 25) : shortened(subject, 25, 25);
}

QString inbox_date_text(QDateTime const& time)
{
    QDate const date = time.date();
    return QString("%1/%2/%3\n").arg(date.day()).arg(date.month()).arg(date.year() % 100, 2, 10, QChar('0'));
}

QString inbox_size_text(uint32_t message_size, int attachment_count, uint64_t attachment_size)
{
    // Rounded up, and widened first so that a large message size cannot wrap: 1500 + 3000 bytes
    // give 5523 / 1024 = 5K. Megabytes below are rounded to the nearest instead, so 1954K becomes
    // 2Mb.
    uint64_t const kilobytes = (uint64_t(message_size) + attachment_size + 1023) / 1024;
    QString amount
        = kilobytes < 1024 ? QString("%1K").arg(kilobytes) : QString("%1Mb").arg((kilobytes + 512) / 1024);
    if (attachment_count == 0)
        return amount;
    return QString("%1/%2").arg(attachment_count).arg(amount);
}

QByteArray inbox_html(std::vector<InboxRow> const& rows, int page_top, int selection, bool failed)
{
    QString html = "<html>\n";
    html += "<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\" ALIGN=\"left\">";
    if (!failed) {
        for (size_t i = 0; i < rows.size(); ++i)
            html += message_rows(rows[i], page_top + int(i), selection);
    }
    html += "</TABLE>\n";
    html += "</html>\n";
    return html.toUtf8();
}

} // namespace ambrel
