#pragma once

// The recipients of a message as lists of bare addresses, each followed by ";".

#include "ListSession.h"

#include <QString>

namespace ambrel {

struct RecipientLists {
    QString to;
    QString cc;
    QString bcc;
};

// Opens `entry_id` as the current message and sorts its recipients by kind (To, Cc, Bcc; other
// kinds and rows without a kind are skipped). An address that occurs inside `sender_address`
// is left out, so the sender's own address is never listed. Returns 0 or the store code; the
// lists hold what was read until then.
store::StoreCode read_recipient_lists(ListSession& session, QByteArray const& entry_id,
    QString const& sender_address, RecipientLists& lists);

} // namespace ambrel
