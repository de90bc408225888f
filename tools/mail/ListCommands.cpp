// ambrel-mail list, summary, header N, body N, attachments N, read N, mark-read N, delete N:
// the message list and the readers of one message, as the application runs them. N is the
// 1-based position in the list, newest first. Listing saves the new-mail watermark, as every
// list rebuild does.

#include "MailCommand.h"

#include "HeaderReader.h"
#include "MessageList.h"
#include "MessageReader.h"
#include "OptionsRecord.h"
#include "SpeechFacts.h"
#include "SpeechHost.h"
#include "TerminalText.h"
#include "TextRules.h"

namespace ambrel::mailtool {

namespace {

using namespace store;

// The list of the current folder, built as the Inbox page builds it; for a command on one
// message, only as far as that message.
struct ListTool {
    explicit ListTool(MessageStoreSession& session, int newest_only = 0)
        : list(session)
        , reader(session, list)
        , facts(list, reader)
    {
        list.read_watermark();
        list.set_newest_only(newest_only);
        list.reload_folder();
    }
    // For the command on message N of the arguments.
    explicit ListTool(Context& context)
        : ListTool(context.session, std::max(context.arguments.value(0).toInt(), 1))
    {
    }
    MessageList list;
    MessageReader reader;
    ListSpeechFacts facts;
};

// Selects message N of the arguments; false (after complaining) when there is none.
bool select_argument(Context& context, ListTool& tool, int& status)
{
    bool number = false;
    int position = context.arguments.value(0).toInt(&number);
    if (!number || position < 1 || position > tool.list.count()) {
        status = usage_error(context, QString("give a message number from 1 to %1").arg(tool.list.count()));
        return false;
    }
    tool.list.select(position - 1);
    return true;
}

char const* state_of(MessageList& list)
{
    if (list.is_selected_read())
        return "read";
    return list.is_selected_new() ? "new" : "unread";
}

int list_messages(Context& context)
{
    ListTool tool(context.session);
    for (int i = 0; i < tool.list.count(); ++i) {
        tool.list.select(i);
        // One fetch for both texts.
        constexpr size_t SENDER_COLUMN = 1, SUBJECT_COLUMN = 2; // of the list's six
        auto row = tool.list.fetch_selected_row();
        QString const sender = row ? (*row)[SENDER_COLUMN].as_text() : QString();
        QString const subject = row ? (*row)[SUBJECT_COLUMN].as_text() : QString();
        // One line written at once: a large folder has many.
        QString line = QString::number(i + 1);
        line.reserve(96);
        line.append('\t').append(QLatin1String(state_of(tool.list)));
        line.append('\t').append(tool.list.date_text());
        line.append('\t').append(tool.list.time_text()).append('\t').append(field_text(sender));
        line.append('\t').append(field_text(subject)).append('\n');
        context.out << line;
    }
    return 0;
}

int summary(Context& context)
{
    ListTool tool(context.session);
    OptionsRecord options;
    options.load();
    SpeechHost host;
    HeaderReader header(tool.facts, tool.facts, options, host);
    context.out << header.mailbox_summary();
    return 0;
}

int header(Context& context)
{
    ListTool tool(context);
    int status = 0;
    if (!select_argument(context, tool, status))
        return status;
    OptionsRecord options;
    options.load();
    SpeechHost host;
    HeaderReader reader(tool.facts, tool.facts, options, host);
    QString spoken;
    bool full_header = false;
    reader.append_header(spoken, false, full_header);
    context.out << terminal_text(spoken) << "\n";
    return 0;
}

int body(Context& context)
{
    ListTool tool(context);
    int status = 0;
    if (!select_argument(context, tool, status))
        return status;
    context.out << terminal_text(tool.reader.body_text()) << "\n";
    return 0;
}

int read(Context& context)
{
    ListTool tool(context);
    int status = 0;
    if (!select_argument(context, tool, status))
        return status;
    QString text = prepare_body(tool.reader.body_text());
    if (text.isEmpty())
        text = NO_BODY_TEXT;
    text.remove('\r');
    context.out << terminal_text(text) << "\n";
    return 0;
}

int attachments(Context& context)
{
    ListTool tool(context);
    int status = 0;
    if (!select_argument(context, tool, status))
        return status;
    AttachmentList list;
    AttachmentSummary summary;
    if (StoreCode code = tool.reader.read_selected_attachments(list, summary))
        return fail(context, code);
    for (AttachmentEntry const& entry : list) {
        context.out << entry.number << "\t" << entry.size << "\t" << field_text(entry.file_name)
                    << (entry.is_voice ? "\tvoice" : "") << "\n";
    }
    return 0;
}

int mark_read(Context& context)
{
    ListTool tool(context);
    int status = 0;
    if (!select_argument(context, tool, status))
        return status;
    if (StoreCode code = tool.list.mark_read())
        return fail(context, code);
    return 0;
}

int delete_message(Context& context)
{
    ListTool tool(context);
    int status = 0;
    if (!select_argument(context, tool, status))
        return status;
    if (StoreCode code = tool.list.delete_selected())
        return fail(context, code);
    return 0;
}

} // namespace

AMBREL_MAIL_COMMAND("list", "", "the message list, newest first: number, read/new/unread, date, time, sender, subject",
    list_messages);
AMBREL_MAIL_COMMAND("summary", "", "the spoken mailbox summary", summary);
AMBREL_MAIL_COMMAND("header", "N", "the spoken header announcement of message N (HeaderOption applies)", header);
AMBREL_MAIL_COMMAND("body", "N", "the body text of message N", body);
AMBREL_MAIL_COMMAND("read", "N", "the body of message N as it is prepared for speech, whole", read);
AMBREL_MAIL_COMMAND("attachments", "N", "the attachments of message N: number, size, name, voice", attachments);
AMBREL_MAIL_COMMAND("mark-read", "N", "marks message N read", mark_read);
AMBREL_MAIL_COMMAND("delete", "N", "deletes message N (to Deleted Items, or for good there)", delete_message);

} // namespace ambrel::mailtool
