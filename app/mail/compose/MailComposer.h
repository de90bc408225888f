#pragma once

// Putting new messages into the store and sending them: a message built in Drafts with its
// recipients, subject, body and attached files, left there or submitted; the voice reply to the
// selected message; the quoted header of a forwarded copy.

#include "ListSession.h"
#include "MessageList.h"
#include "MessageReader.h"
#include "ReplyText.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <span>

namespace ambrel {

class Worker;

inline constexpr int MAX_ATTACHMENTS = 6;
inline constexpr uint32_t NEW_MESSAGE_FLAGS = 0x29; // read, unsent, from me
inline constexpr uint32_t SUBMIT_STATUS = 0x20000;

// The options a reply follows (the user's options record).
struct ReplyOptions {
    bool include_original = false;
    bool sent_mail_footer = false;
};

class MailComposer {
public:
    MailComposer(ListSession& session, MessageList& list, MessageReader& reader);

    // The diagnostic log ("label", "text"), when logging is on.
    void set_log(std::function<void(QString const&, QString const&)> log) { m_log = std::move(log); }
    // The worker that runs the accounts' sendmail commands for the replies sent with a `done`
    // handler, so that sending never holds up this thread.
    void set_worker(Worker* worker) { m_worker = worker; }
    // Edit mode of the composer: the current message is the one being edited, and saving it
    // rewrites it in place (its recipients become exactly those given, its attachments those
    // given).
    void set_editing(bool editing) { m_editing = editing; }
    bool editing() const { return m_editing; }

    // Builds the message in Drafts (or rewrites the edited one) with recipients (addresses
    // separated by ";"), flags 0x29, subject, body and the non-empty `paths` (at most six are
    // used). With `send` it is submitted (status 0x20000); otherwise it stays in Drafts.
    // After success it is the current message; after a failure the current message is
    // released. Returns 0 or the store code.
    store::StoreCode create_message(QString const& to, QString const& cc, QString const& bcc, QString const& subject,
        QString const& body, std::span<QString const> paths, bool send);
    // Builds the message as create_message() does and submits it, with a local account's
    // sendmail command run on the worker. Returns the code of building and handing over; only
    // after 0 does `sent` receive the code of the delivery (already shown when it failed), at
    // once for internet accounts or when the command has ended. Without a worker the command
    // runs before this returns.
    store::StoreCode send_message(QString const& to, QString const& cc, QString const& bcc, QString const& subject,
        QString const& body, std::span<QString const> paths, std::function<void(store::StoreCode)> sent);
    // Attaches one file to the current message under its plain file name, with the size property
    // the bytes copied plus 16. A file that cannot be opened is skipped (0 is returned).
    // Returns 0 or the store code.
    store::StoreCode add_attachment(QString const& path);

    // Answers the selected message with the recorded `wav_path` attached and the answered
    // message quoted; the subject is "Voicemail from " and the owner's name. `reply_to_all`
    // keeps the other recipients (without the owner); otherwise only the sender gets it.
    // Without `send` the reply stays in Drafts. Failures are shown with the store error box and
    // returned.
    store::StoreCode send_voice_reply(bool reply_to_all, QString const& wav_path, bool send, ReplyOptions options);

    // The same, with the account's command run on the worker: `done` receives the code once the
    // reply is saved or sent and any failure has been shown, at once or when the command has
    // ended. Without a worker the command runs before this returns.
    void send_voice_reply(bool reply_to_all, QString const& wav_path, bool send, ReplyOptions options,
        std::function<void(store::StoreCode)> done);
    // The quoted header the composer puts into a forwarded copy of the selected message, and
    // the copy's subject.
    QString forward_header(bool include_original);
    QString forward_subject();

    QString owner_name() const;
    QString owner_address() const;

private:
    struct Reply {
        QString to, cc, bcc, subject, body;
    };
    Result<Reply> voice_reply(bool reply_to_all, ReplyOptions options);
    // With `delivery`, a submitted message is only moved to the Outbox and `delivery` says what
    // is still to run.
    store::StoreCode build_message(QString const& to, QString const& cc, QString const& bcc, QString const& subject,
        QString const& body, std::span<QString const> paths, bool send, store::Delivery* delivery = nullptr);
    store::StoreCode finish_delivery(QByteArray const& entry_id, store::DeliveryOutcome const& outcome);
    QuotedMessage quoted_selected(RecipientLists& lists, bool include_original);

    ListSession& m_session;
    MessageList& m_list;
    MessageReader& m_reader;
    std::function<void(QString const&, QString const&)> m_log;
    Worker* m_worker = nullptr;
    bool m_editing = false;
};

} // namespace ambrel
