#pragma once

// The Inbox page: a table of up to eight messages around the selection. Every text that comes
// from mail is HTML-escaped, so a message cannot add links (and so commands) to the page.

#include "MailViewPorts.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace ambrel {

// Messages on one Inbox page, and how many of the newest can be shown at all.
constexpr int INBOX_PAGE_ROWS = 8;
constexpr int INBOX_WINDOW = 25;

// The first entry to show so that `selection` is on the page.
int aligned_page_top(int selection, int page_top, int count);

// The cell texts, before escaping: shortened as the page shows them.
QString inbox_sender_text(QString const& sender, bool read);
QString inbox_subject_text(QString const& subject, bool read);
// Day/month/two-digit year, day first.
QString inbox_date_text(QDateTime const& time);
// "12K", "2Mb", "2/5K" (attachment count first).
QString inbox_size_text(uint32_t message_size, int attachment_count, uint64_t attachment_size);

// The whole page for `rows`, which start at entry `page_top`. With `failed` the table is empty.
QByteArray inbox_html(std::vector<InboxRow> const& rows, int page_top, int selection, bool failed);

} // namespace ambrel
