/*
 * Reads the recipient table of a freshly opened message one row at a time and appends each kept
 * address to the list of its kind. The message stays the session's current one afterwards, and a
 * failing step returns its code with the lists as filled so far.
 */
#include "RecipientReader.h"

namespace ambrel {

using namespace store;

StoreCode read_recipient_lists(ListSession& session, QByteArray const& entry_id, QString const& sender_address,
    RecipientLists& lists)
{
    lists = {};
    if (StoreCode code = session.open_message(entry_id))
        return code;
    Message* message = session.current_message();
    if (!message)
        return MAPI_E_CALL_FAILED;
    auto table = message->get_recipient_table();
    if (!table)
        return table.status();
    if (StoreCode code = (*table)->set_columns({ PR_RECIPIENT_TYPE, PR_EMAIL_ADDRESS }))
        return code;
    for (;;) {
        auto rows = (*table)->query_rows(1);
        if (!rows)
            return rows.status();
        if (rows->empty())
            return STORE_OK;
        Row const& row = rows->front();
        if (row.size() < 2 || row[0].is_error())
            continue;
        QString* list = nullptr;
        switch (row[0].as_long()) {
        case MAPI_TO:
            list = &lists.to;
            break;
        case MAPI_CC:
            list = &lists.cc;
            break;
        case MAPI_BCC:
            list = &lists.bcc;
            break;
        default:
            continue;
        }
        QString address = row[1].as_text();
        if (address.isEmpty() || sender_address.contains(address))
            continue;
        *list += address + ";";
    }
}

} // namespace ambrel
