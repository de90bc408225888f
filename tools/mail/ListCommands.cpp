// ambrel-mail list, summary, header N, body N, attachments N, read N, mark-read N, delete N:
// the message list and the readers of one message, as the application runs them. N is the
// 1-based position in the list, newest first. Listing saves the new-mail watermark, as every
// list rebuild does.

#include "MailCommand.h"

#include "HeaderReader.h"
#include "MailTime.h"
#include "MessageList.h"
#include "MessageReader.h"
#include "OptionsRecord.h"
#include "SpeechFacts.h"
#include "SpeechHost.h"
#include "TerminalText.h"
#include "TextRules.h"

#include <QFileDevice>
#include <QStringEncoder>

#include <algorithm>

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
    // A missing argument arrives as an empty string, which toInt() rejects like any other text. In
    // a list of three, "3" selects index 2, while "0", "4" and "x" are refused; an empty list
    // refuses every number.
    bool number = false;
    int position = context.arguments.value(0).toInt(&number);
    if (!number || position < 1 || position > tool.list.count()) {
        status = usage_error(context, QString("give a message number from 1 to %1").arg(tool.list.count()));
        return false;
    }
    tool.list.select(position - 1);
    return true;
}

// The lines of a large folder, written in blocks of UTF-8 (as the text stream would encode
// them) without a text per line; the date and time texts are formatted once per day and minute.
class ListWriter {
public:
    explicit ListWriter(QTextStream& out)
        : m_out(out)
    {
        m_out.flush();
        m_block.reserve(BLOCK + 4096);
    }
    ~ListWriter()
    {
        flush();
        // The file keeps a buffer of its own, which the text stream's flush leaves alone.
        if (auto* file = qobject_cast<QFileDevice*>(m_out.device()))
            file->flush();
    }

    void number(int n) { m_block.append(QByteArray::number(n)); }
    void ascii(char const* text) { m_block.append(text); }
    void bytes(QByteArray const& text) { m_block.append(text); }
    void tab() { m_block.append('\t'); }
    // A column of mail text, control characters escaped.
    void field(QString const& text) { encode(field_text(text)); }
    void end_line()
    {
        m_block.append('\n');
        if (m_block.size() >= BLOCK)
            flush();
    }
    QByteArray encoded(QString const& text)
    {
        QByteArray out(m_encoder.requiredSpace(text.size()), Qt::Uninitialized);
        out.truncate(m_encoder.appendToBuffer(out.data(), text) - out.data());
        return out;
    }

private:
    static constexpr qsizetype BLOCK = 64 * 1024;
    void encode(QString const& text)
    {
        qsizetype const at = m_block.size();
        m_block.resize(at + m_encoder.requiredSpace(text.size()));
        m_block.truncate(m_encoder.appendToBuffer(m_block.data() + at, text) - m_block.data());
    }
    void flush()
    {
        if (m_block.isEmpty())
            return;
        if (QIODevice* device = m_out.device())
            device->write(m_block);
        else
            m_out << QString::fromUtf8(m_block);
        m_block.clear();
    }
    QTextStream& m_out;
    QStringEncoder m_encoder { QStringEncoder::Utf8 };
    QByteArray m_block;
};

int list_messages(Context& context)
{
    ListTool tool(context.session);
    MessageList& list = tool.list;
    store::Table* table = context.session.contents_table();
    // Only the two texts of each row: the list holds the rest.
    bool const texts_only = table && table->set_columns({ PR_SENDER_NAME, PR_SUBJECT }) == STORE_OK;
    constexpr uint64_t UNITS_PER_DAY = 864000000000ULL, UNITS_PER_MINUTE = 600000000ULL, UNITS_PER_MS = 10000;
    uint64_t day = ~0ULL;
    bool day_valid = false;
    QByteArray date;
    std::vector<QByteArray> minutes(24 * 60);
    ListWriter out(context.out);
    int const listed = std::min(list.count(), int(list.entries().size()));
    for (int i = 0; i < listed; ++i) {
        QString sender, subject;
        if (texts_only) {
            if (table->seek_row(list.entries()[size_t(i)].row) == STORE_OK) {
                auto rows = table->query_rows(1);
                if (rows && !rows->empty() && rows->front().size() == 2) {
                    sender = rows->front()[0].as_text();
                    subject = rows->front()[1].as_text();
                }
            }
        } else {
            list.select(i);
            constexpr size_t SENDER_COLUMN = 1, SUBJECT_COLUMN = 2; // of the list's six
            if (auto row = list.fetch_selected_row()) {
                sender = (*row)[SENDER_COLUMN].as_text();
                subject = (*row)[SUBJECT_COLUMN].as_text();
            }
        }
        MessageEntry const& entry = list.entries()[size_t(i)];
        if (entry.time / UNITS_PER_DAY != day) {
            day = entry.time / UNITS_PER_DAY;
            QDateTime const fields = wall_clock_fields(entry.time);
            day_valid = fields.isValid();
            date = out.encoded(locale_date_text(fields.date()));
        }
        out.number(i + 1);
        out.tab();
        // As the list itself tells read, new and unread.
        bool const is_new = day_valid && entry.time - entry.time % UNITS_PER_MS > list.watermark().value();
        out.ascii((entry.flags & MSGFLAG_READ) ? "read" : is_new ? "new" : "unread");
        out.tab();
        out.bytes(date);
        out.tab();
        QByteArray& minute = minutes[size_t(entry.time % UNITS_PER_DAY / UNITS_PER_MINUTE)];
        if (minute.isNull()) {
            bool by_minute = false;
            QByteArray text = out.encoded(locale_time_text(wall_clock_fields(entry.time).time(), by_minute));
            if (!by_minute) {
                out.bytes(text);
                text = QByteArray();
            }
            minute = text;
        }
        if (!minute.isNull())
            out.bytes(minute);
        out.tab();
        out.field(sender);
        out.tab();
        out.field(subject);
        out.end_line();
    }
    if (texts_only)
        (void)list.set_columns(list.time_column() == PR_LAST_MODIFICATION_TIME);
    return 0;
}

int summary(Context& context)
{
    // Speaks of the whole mailbox, so no message is selected.
    ListTool tool(context.session);
    OptionsRecord options;
    options.load();
    SpeechHost host;
    // One facts object fills both of the reader's first two parameters. It belongs to `tool`,
    // which is declared earlier and so outlives the reader.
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

// The handlers have internal linkage through the unnamed namespace, so these entries have to stay
// in the same source file.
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
