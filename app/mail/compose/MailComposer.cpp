#include "MailComposer.h"

#include "Accounts.h"
#include "MimeComposer.h"
#include "OwnerInfo.h"
#include "Worker.h"

#include <QFile>

namespace ambrel {

using namespace store;

namespace {

constexpr qint64 BLOCK_SIZE = 4096;
// Added to the bytes copied when the size is recorded: a file of 1000 bytes is stored with size
// 1016.
constexpr uint32_t ATTACHMENT_SIZE_EXTRA = 16;

// The part of a path after its last separator; the whole path when it has none.
QString attachment_file_name(QString const& path)
{
    qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return cut >= 0 ? path.mid(cut + 1) : path;
}

// Low byte first, closed by a zero character of two bytes. "Hi" becomes 48 00 69 00 00 00, the (2
// + 1) * 2 bytes reserved.
QByteArray utf16_with_nul(QString const& text)
{
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append('\0');
    bytes.append('\0');
    return bytes;
}

StoreCode write_stream(Stream& stream, QByteArray const& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        // At most one block at a time: 10000 bytes go as 4096, 4096 and 1808 when each write takes
        // what it is given.
        uint32_t chunk = uint32_t(std::min<qsizetype>(bytes.size() - written, BLOCK_SIZE));
        auto result = stream.write(bytes.constData() + written, chunk);
        if (!result)
            return result.status();
        // A write that takes nothing would keep this loop running forever, so it counts as an
        // error. A shorter write is fine; the next turn goes on from there.
        if (*result == 0)
            return MAPI_E_DISK_ERROR;
        written += *result;
    }
    return stream.commit();
}

} // namespace

MailComposer::MailComposer(ListSession& session, MessageList& list, MessageReader& reader)
    : m_session(session)
    , m_list(list)
    , m_reader(reader)
{
}

QString MailComposer::owner_name() const
{
    // The qualified name reaches the free function; a plain owner_name() would call this method
    // again without end.
    return ambrel::owner_name();
}

QString MailComposer::owner_address() const
{
    return ambrel::owner_address(m_session.account_address());
}

// Wraps build_message() without a Delivery, so with `send` the message is submitted within this
// call. On failure the session lets go of the half-built message; on success it stays the current
// one.
StoreCode MailComposer::create_message(QString const& to, QString const& cc, QString const& bcc,
    QString const& subject, QString const& body, std::span<QString const> paths, bool send)
{
    StoreCode code = build_message(to, cc, bcc, subject, body, paths, send);
    if (code != STORE_OK)
        m_session.release_current_message();
    return code;
}

// While m_editing is set, the message to rewrite must already be the session's current one, as
// nothing here opens it. The work stops at the first error and leaves the clean-up to the caller.
// It ends in one of three ways: left in Drafts, submitted directly, or submitted with `delivery`
// filled in for the caller to carry out.
StoreCode MailComposer::build_message(QString const& to, QString const& cc, QString const& bcc,
    QString const& subject, QString const& body, std::span<QString const> paths, bool send,
    Delivery* delivery)
{
    std::unique_ptr<Folder> drafts;
    if (StoreCode code = m_session.open_special_folder(PR_CE_IPM_DRAFTS_ENTRYID, drafts))
        return code;
    // Opening can succeed and still give no folder, so this is checked apart from the code.
    if (!drafts)
        return MAPI_E_NOT_FOUND;
    if (!m_editing) {
        auto created = drafts->create_message();
        if (!created)
            return created.status();
        // The session owns the message from here on; add_attachment() fetches it from there again.
        m_session.set_current_message(std::move(*created));
    }
    Message* message = m_session.current_message();
    if (!message)
        return MAPI_E_CALL_FAILED;
    Session* session = m_session.session();
    if (!session)
        return MAPI_E_NOT_INITIALIZED;
    // An edited message gets exactly the recipients of its fields.
    if (StoreCode code = add_recipients(*session, *message, to, cc, bcc, m_editing ? MODRECIP_REPLACE : MODRECIP_ADD))
        return code;
    std::vector<PropValue> values { PropValue::of_long(PR_MESSAGE_FLAGS, int32_t(NEW_MESSAGE_FLAGS)),
        PropValue::of_text(PR_SUBJECT, subject) };
    // Mail leaves with the owner as its sender (its From field), when the address is known.
    if (QString const address = owner_address(); !address.isEmpty()) {
        values.push_back(PropValue::of_text(PR_SENDER_NAME, owner_name()));
        values.push_back(PropValue::of_text(PR_SENDER_EMAIL_ADDRESS, address));
    }
    for (PropValue const& value : values) {
        if (StoreCode code = message->set_prop(value))
            return code;
    }
    auto stream = message->open_property(PR_BODY, MAPI_CREATE | MAPI_MODIFY);
    if (!stream)
        return stream.status();
    if (StoreCode code = write_stream(**stream, utf16_with_nul(body)))
        return code;
    // The text is committed, so the stream is let go before attachments are added and the message
    // is submitted.
    stream->reset();

    // The composer always passes its six fields; a single path counts only when it is given.
    bool attach = paths.size() > 1 || (paths.size() == 1 && !paths[0].isEmpty());
    if (attach) {
        // The draft's paths include the copies made of the old attachments, so keeping the old
        // ones would double them. The reader must have read this same message last, or the numbers
        // would belong to another.
        if (m_editing) {
            for (AttachmentEntry const& old : m_reader.current_attachments())
                (void)message->delete_attach(old.number);
        }
        // first() must not be asked for more than the span holds, hence the smaller of the two
        // counts.
        for (QString const& path : paths.first(std::min<size_t>(paths.size(), MAX_ATTACHMENTS))) {
            if (path.isEmpty())
                continue;
            if (StoreCode code = add_attachment(path))
                return code;
        }
    }
    if (!send)
        return STORE_OK;
    // Set only for a message that is going out, and before either way of submitting it; a saved
    // draft returned above.
    if (StoreCode code = message->set_prop(PropValue::of_long(PR_MESSAGE_STATUS, int32_t(SUBMIT_STATUS))))
        return code;
    if (!delivery)
        return message->submit_message(0);
    auto handed_over = message->submit_for_delivery();
    if (!handed_over)
        return handed_over.status();
    *delivery = std::move(*handed_over);
    return STORE_OK;
}

StoreCode MailComposer::finish_delivery(QByteArray const& entry_id, DeliveryOutcome const& outcome)
{
    // The reply is usually still the current message, which then follows it to Sent Items.
    if (Message* current = m_session.current_message(); current && current->entry_id() == entry_id)
        return current->finish_delivery(outcome);
    // Another message was opened while the delivery ran, or none is current, so the sent one is
    // found again by its id.
    MsgStore* store = m_session.store();
    if (!store)
        return MAPI_E_NOT_INITIALIZED;
    auto message = store->open_message(entry_id, 0);
    if (!message)
        return message.status();
    return (*message)->finish_delivery(outcome);
}

// A file that cannot be opened is skipped and reported as STORE_OK, so one missing file does not
// stop the whole message. The new attachment goes to the session's current message, which
// build_message() has set.
StoreCode MailComposer::add_attachment(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return STORE_OK;
    Message* message = m_session.current_message();
    if (!message)
        return MAPI_E_CALL_FAILED;
    auto attachment = message->create_attach();
    if (!attachment)
        return attachment.status();
    QString name = attachment_file_name(path);
    // The data starts out empty and is filled through the stream below. The MIME type is worked
    // out from the file name alone, not from the contents.
    PropValue const values[] = { PropValue::of_long(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
        PropValue::of_binary(PR_ATTACH_DATA_BIN, {}), PropValue::of_text(PR_ATTACH_FILENAME, name),
        PropValue::of_text(PR_ATTACH_MIME_TAG, QString::fromLatin1(content_type_for(name))) };
    if (StoreCode code = (*attachment)->set_props(values))
        return code;
    auto stream = (*attachment)->open_property(PR_ATTACH_DATA_BIN, MAPI_CREATE | MAPI_MODIFY);
    if (!stream)
        return stream.status();
    uint64_t copied = 0;
    QByteArray block(BLOCK_SIZE, Qt::Uninitialized);
    for (;;) {
        qint64 got = file.read(block.data(), BLOCK_SIZE);
        if (got <= 0)
            break;
        auto written = (*stream)->write(block.constData(), uint32_t(got));
        if (!written)
            break;
        copied += *written;
        // A short block is taken as the last one. A file of 5000 bytes is read as 4096 and 904 and
        // needs no third read; one of 8192 ends when the third read gives 0.
        if (got < BLOCK_SIZE)
            break;
    }
    StoreCode code = (*stream)->commit();
    stream->reset();
    if (code != STORE_OK)
        return code;
    // The size is known only after copying, so it is set last: 5000 bytes copied are recorded as
    // 5016.
    return (*attachment)->set_props(
        std::array { PropValue::of_long(PR_ATTACH_SIZE, int32_t(copied + ATTACHMENT_SIZE_EXTRA)) });
}

// The recipients go only into `lists`; the caller puts them into the quoted message itself, as
// forward_header() does.
QuotedMessage MailComposer::quoted_selected(RecipientLists& lists, bool include_original)
{
    QuotedMessage quoted;
    quoted.sender_address = m_list.message_text_property(PR_SENDER_EMAIL_ADDRESS, m_list.selection()).value_or({});
    (void)m_reader.recipient_lists(m_list.current_entry_id(), lists);
    quoted.subject = m_list.subject().value_or({});
    // Without the original, the body stays empty and is not read.
    if (include_original)
        quoted.body = m_reader.body_text();
    quoted.date_text = m_list.date_text();
    quoted.time_text = m_list.time_text();
    return quoted;
}

StoreCode MailComposer::send_voice_reply(bool reply_to_all, QString const& wav_path, bool send, ReplyOptions options)
{
    auto reply = voice_reply(reply_to_all, options);
    if (!reply)
        return reply.status();
    // A single path, so an empty one means no attachment to build_message(), where a longer set of
    // slots would still count.
    QString const paths[] = { wav_path };
    StoreCode code
        = create_message(reply->to, reply->cc, reply->bcc, reply->subject, reply->body, paths, send);
    // Reported whatever the code is, success included.
    m_session.report_store_error(code);
    return code;
}

void MailComposer::send_voice_reply(bool reply_to_all, QString const& wav_path, bool send,
    ReplyOptions options, std::function<void(StoreCode)> done)
{
    // Saving needs no delivery, and without a worker there is nothing to hand it to; both run to
    // the end here and call `done` before returning.
    if (!send || !m_worker) {
        done(send_voice_reply(reply_to_all, wav_path, send, options));
        return;
    }
    auto reply = voice_reply(reply_to_all, options);
    if (!reply) {
        done(reply.status());
        return;
    }
    // A local array is enough, because send_message() reads the file while building the message
    // and not later in the worker's job.
    QString const paths[] = { wav_path };
    StoreCode const code
        = send_message(reply->to, reply->cc, reply->bcc, reply->subject, reply->body, paths, done);
    // A code returned here means that send_message() has not called `done`, so this is its only
    // call. It was passed as a copy above because it may still be needed here.
    if (code != STORE_OK) {
        m_session.report_store_error(code);
        done(code);
    }
}

StoreCode MailComposer::send_message(QString const& to, QString const& cc, QString const& bcc,
    QString const& subject, QString const& body, std::span<QString const> paths,
    std::function<void(StoreCode)> sent)
{
    if (!m_worker) {
        StoreCode const code = create_message(to, cc, bcc, subject, body, paths, true);
        // A failed command leaves the message in the Outbox; building it went well.
        if (code == MAPI_E_NETWORK_ERROR) {
            m_session.report_store_error(code);
            sent(code);
            return STORE_OK;
        }
        if (code == STORE_OK)
            sent(code);
        return code;
    }
    Delivery delivery;
    StoreCode const code = build_message(to, cc, bcc, subject, body, paths, true, &delivery);
    if (code != STORE_OK) {
        m_session.release_current_message();
        return code;
    }
    if (delivery.command.isEmpty()) {
        sent(STORE_OK);
        return STORE_OK;
    }
    m_worker->run<DeliveryOutcome>([delivery] { return deliver(delivery); },
        [this, entry_id = delivery.entry_id, sent = std::move(sent)](DeliveryOutcome outcome) {
            StoreCode const result = finish_delivery(entry_id, outcome);
            m_session.report_store_error(result);
            // A message the command took has gone, even when filing it in Sent Items failed.
            sent(outcome.code == STORE_OK ? STORE_OK : result);
        });
    return STORE_OK;
}

// Only gathers the texts and recipients of the reply; no message is created yet. The row is
// fetched first, and when that fails there is nothing to reply to.
Result<MailComposer::Reply> MailComposer::voice_reply(bool reply_to_all, ReplyOptions options)
{
    auto row = m_list.fetch_selected_row();
    if (!row)
        return Result<Reply>::failure(row.status());
    auto sender = m_list.message_text_property(PR_SENDER_EMAIL_ADDRESS, m_list.selection());
    if (m_log)
        m_log("Replytomessage", sender ? "Sender email = " + *sender : QStringLiteral("DID NOT Get property"));
    // A missing sender address is logged but does not stop the reply; it goes on with an empty
    // one.
    QString const sender_address = sender.value_or({});
    QString to = sender_address;

    RecipientLists lists;
    (void)m_reader.recipient_lists(m_list.current_entry_id(), lists);
    QString const owner = owner_address();
    // The sender comes first, then the other recipients with the owner taken out, so that the
    // owner does not get a copy of the reply. With an empty To list the sender alone is used.
    if (reply_to_all && !lists.to.isEmpty()) {
        lists.to = without_owner(lists.to, owner);
        to = sender_address + ";" + lists.to;
    }

    QuotedMessage quoted;
    quoted.sender_address = sender_address;
    quoted.to_list = lists.to;
    quoted.cc_list = lists.cc;
    quoted.subject = m_list.subject().value_or({});
    quoted.body = m_reader.body_text();
    quoted.date_text = m_list.date_text();
    quoted.time_text = m_list.time_text();
    // An empty footer stands for none when the option is off.
    QString const footer = options.sent_mail_footer ? footer_text(product_web_address()) : QString();
    QString const body = voice_reply_body(quoted, owner, options.include_original, footer);
    QString const subject = "Voicemail from " + owner_name();
    // Done only after the quoted text is built: a reply to the sender alone still quotes the
    // original Cc list but is not sent to it.
    if (!reply_to_all) {
        lists.cc.clear();
        lists.bcc.clear();
    }
    return Reply { to, lists.cc, lists.bcc, subject, body };
}

QString MailComposer::forward_header(bool include_original)
{
    RecipientLists lists;
    // This call fills `lists`, so it has to come before the two lines that copy from them.
    QuotedMessage quoted = quoted_selected(lists, include_original);
    quoted.to_list = lists.to;
    quoted.cc_list = lists.cc;
    return forward_header_text(quoted, owner_address(), include_original);
}

QString MailComposer::forward_subject()
{
    // Not cut to a length here; ComposeDraft puts the same prefix in front itself and applies its
    // own limit.
    return "FW: " + m_list.subject().value_or({});
}

} // namespace ambrel
