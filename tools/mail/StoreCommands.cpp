// ambrel-mail accounts, folders, rows.

#include "MailCommand.h"
#include "TerminalText.h"

#include <QDateTime>

namespace ambrel::mailtool {

namespace {

using namespace store;

// An account whose configuration is missing or has an empty type is shown as Local. The Maildir
// column needs a configuration, and the default mark comes after whatever columns were written.
int accounts(Context& context)
{
    AccountList const& list = context.session.accounts();
    for (int i = 0; i < list.count(); ++i) {
        AccountConfig const* config = context.session.session()->account(list.names[i]);
        QString type = config && !config->type.isEmpty() ? config->type : QString("Local");
        context.out << list.names[i] << "\t" << type;
        if (config)
            context.out << "\t" << config->maildir;
        if (i == list.default_index)
            context.out << "\tdefault";
        context.out << "\n";
    }
    return 0;
}

int folders(Context& context)
{
    // Depth counts from 1, so a top-level folder gets no indent and depth 2 gets 2 * (2 - 1) = 2
    // spaces. The depth itself stays unindented at the start of the line.
    for (auto const& entry : context.session.folder_list())
        context.out << entry.depth << " " << QString(2 * (entry.depth - 1), ' ') << field_text(entry.name)
                    << "\n";
    return 0;
}

// The list shows sent and unsent mail by when it was last changed, other mail by arrival.
bool by_modification_time(QString const& folder)
{
    return folder == "Outbox" || folder == "Drafts" || folder == "Sent Items";
}

int rows(Context& context)
{
    Table* table = context.session.contents_table();
    if (!table)
        return fail(context, MAPI_E_NOT_FOUND);
    // The numeric indexes into row below follow this column set, so a change to
    // message_list_columns() must be matched there.
    if (StoreCode code = table->set_columns(message_list_columns(by_modification_time(context.session.selected_folder_name()))))
        return fail(context, code);
    // Listing starts at the first row, wherever the session's table was left.
    if (StoreCode code = table->seek_row(0))
        return fail(context, code);
    for (;;) {
        auto fetched = table->query_rows(1);
        if (!fetched)
            return fail(context, fetched.status());
        // An empty batch marks the end of the table; a failed fetch was handled above.
        if (fetched->empty())
            break;
        Row const& row = fetched->front();
        QDateTime time = QDateTime::fromSecsSinceEpoch(unix_from_file_time(row[3].as_time())).toLocalTime();
        // Sender and subject are escaped because a tab or line feed in them would break the
        // one-line, five-column layout.
        context.out << field_text(row[1].as_text()) << "\t" << field_text(row[2].as_text()) << "\t"
                    << time.toString("yyyy-MM-dd HH:mm") << "\t" << row[4].as_long() << "\t0x"
                    << QString::number(row[5].as_ulong(), 16).toUpper() << "\n";
    }
    return 0;
}

} // namespace

AMBREL_MAIL_COMMAND("accounts", "", "the accounts: name, type, Maildir, the default one marked", accounts);
AMBREL_MAIL_COMMAND("folders", "", "the folder list, depth-first: depth and name", folders);
AMBREL_MAIL_COMMAND("rows", "", "the folder's messages: sender, subject, time, size, flags", rows);

} // namespace ambrel::mailtool
