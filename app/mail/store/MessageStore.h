#pragma once

// The message store every mail part reads and changes: a session with one store per account,
// folders with hierarchy and contents tables, messages with properties, property streams,
// recipients and attachments, store notifications and submission. The stores keep their mail
// in Maildir folders; the property tags and status codes are those the rest of the application
// already uses. No exception crosses this interface: every call returns a status or a Result.
//
// Ownership: every object returned here is owned by the caller and may be released in any
// order; objects keep what they need of their store alive. Changes hold without a save call:
// each change to a message is written to its Maildir at once, atomically.
//
// All calls run on one thread (the one that logged on); notifications are delivered on it too.

#include "Result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace ambrel::store {

// 32-bit status: 0 success, negative failure.
using StoreCode = int32_t;

inline constexpr StoreCode STORE_OK = 0;
inline constexpr StoreCode E_NOTIMPL = static_cast<StoreCode>(0x80004001u);
inline constexpr StoreCode MAPI_E_NO_INTERFACE = static_cast<StoreCode>(0x80004002u);
inline constexpr StoreCode MAPI_E_CALL_FAILED = static_cast<StoreCode>(0x80004005u);
inline constexpr StoreCode MAPI_E_NO_ACCESS = static_cast<StoreCode>(0x80070005u);
inline constexpr StoreCode MAPI_E_NOT_ENOUGH_MEMORY = static_cast<StoreCode>(0x8007000Eu);
inline constexpr StoreCode MAPI_E_INVALID_PARAMETER = static_cast<StoreCode>(0x80070057u);
inline constexpr StoreCode MAPI_E_NO_SUPPORT = static_cast<StoreCode>(0x80040102u);
inline constexpr StoreCode MAPI_E_INVALID_ENTRYID = static_cast<StoreCode>(0x80040107u);
inline constexpr StoreCode MAPI_E_OBJECT_DELETED = static_cast<StoreCode>(0x8004010Au);
inline constexpr StoreCode MAPI_E_NOT_FOUND = static_cast<StoreCode>(0x8004010Fu);
inline constexpr StoreCode MAPI_E_LOGON_FAILED = static_cast<StoreCode>(0x80040111u);
inline constexpr StoreCode MAPI_E_NETWORK_ERROR = static_cast<StoreCode>(0x80040115u);
inline constexpr StoreCode MAPI_E_DISK_ERROR = static_cast<StoreCode>(0x80040116u);
inline constexpr StoreCode MAPI_E_CORRUPT_DATA = static_cast<StoreCode>(0x8004011Bu);
inline constexpr StoreCode MAPI_E_UNCONFIGURED = static_cast<StoreCode>(0x8004011Cu);
inline constexpr StoreCode MAPI_E_END_OF_SESSION = static_cast<StoreCode>(0x80040200u);
inline constexpr StoreCode MAPI_E_COLLISION = static_cast<StoreCode>(0x80040604u);
inline constexpr StoreCode MAPI_E_NOT_INITIALIZED = static_cast<StoreCode>(0x80040605u);

// A short name of a code for the log ("MAPI_E_NOT_FOUND"), or "" for unknown codes.
char const* status_to_string(StoreCode code);

// Property types (the low 16 bits of a tag).
inline constexpr uint32_t PT_LONG = 0x0003;
inline constexpr uint32_t PT_ERROR = 0x000A;
inline constexpr uint32_t PT_BOOLEAN = 0x000B;
inline constexpr uint32_t PT_UNICODE = 0x001F;
inline constexpr uint32_t PT_SYSTIME = 0x0040;
inline constexpr uint32_t PT_BINARY = 0x0102;

constexpr uint32_t prop_type(uint32_t tag) { return tag & 0xFFFFu; }
constexpr uint32_t prop_id(uint32_t tag) { return tag >> 16; }
constexpr uint32_t change_prop_type(uint32_t tag, uint32_t type) { return (tag & 0xFFFF0000u) | type; }

// Property tags.
inline constexpr uint32_t PR_ENTRYID = 0x0FFF0102;
inline constexpr uint32_t PR_DISPLAY_NAME = 0x3001001F;
inline constexpr uint32_t PR_ADDRTYPE = 0x3002001F;
inline constexpr uint32_t PR_EMAIL_ADDRESS = 0x3003001F;
inline constexpr uint32_t PR_RECIPIENT_TYPE = 0x0C150003;
inline constexpr uint32_t PR_SENDER_NAME = 0x0C1A001F;
inline constexpr uint32_t PR_SENDER_EMAIL_ADDRESS = 0x0C1F001F;
inline constexpr uint32_t PR_SUBJECT = 0x0037001F;
inline constexpr uint32_t PR_CLIENT_SUBMIT_TIME = 0x00390040; // the Date header
inline constexpr uint32_t PR_TRANSPORT_MESSAGE_HEADERS = 0x007D001F; // the raw header block
inline constexpr uint32_t PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
inline constexpr uint32_t PR_MESSAGE_FLAGS = 0x0E070003;
inline constexpr uint32_t PR_MESSAGE_SIZE = 0x0E080003;
inline constexpr uint32_t PR_MESSAGE_STATUS = 0x0E170003;
inline constexpr uint32_t PR_ATTACH_NUM = 0x0E210003;
inline constexpr uint32_t PR_ATTACH_SIZE = 0x0E200003;
inline constexpr uint32_t PR_BODY = 0x1000001F;
inline constexpr uint32_t PR_LAST_MODIFICATION_TIME = 0x30080040;
inline constexpr uint32_t PR_CONTENT_COUNT = 0x36020003;
inline constexpr uint32_t PR_CONTENT_UNREAD = 0x36030003;
inline constexpr uint32_t PR_ATTACH_DATA_BIN = 0x37010102;
inline constexpr uint32_t PR_ATTACH_FILENAME = 0x3704001F;
inline constexpr uint32_t PR_ATTACH_METHOD = 0x37050003;
inline constexpr uint32_t PR_ATTACH_MIME_TAG = 0x370E001F; // the attachment's media type
inline constexpr uint32_t PR_IPM_SUBTREE_ENTRYID = 0x35E00102;
inline constexpr uint32_t PR_IPM_OUTBOX_ENTRYID = 0x35E20102;
inline constexpr uint32_t PR_IPM_WASTEBASKET_ENTRYID = 0x35E30102;
inline constexpr uint32_t PR_IPM_SENTMAIL_ENTRYID = 0x35E40102;
inline constexpr uint32_t PR_CE_IPM_DRAFTS_ENTRYID = 0x81040102; // the Drafts folder
inline constexpr uint32_t PR_CE_IPM_INBOX_ENTRYID = 0x81060102;  // the Inbox
inline constexpr uint32_t PR_CE_MIME_TEXT = 0x81030102;          // the whole raw message

// PR_MESSAGE_FLAGS bits.
inline constexpr uint32_t MSGFLAG_READ = 0x1;
inline constexpr uint32_t MSGFLAG_UNMODIFIED = 0x2;
inline constexpr uint32_t MSGFLAG_SUBMIT = 0x4;
inline constexpr uint32_t MSGFLAG_UNSENT = 0x8;
inline constexpr uint32_t MSGFLAG_HASATTACH = 0x10;
inline constexpr uint32_t MSGFLAG_FROMME = 0x20;

// PR_RECIPIENT_TYPE values.
inline constexpr int32_t MAPI_TO = 1;
inline constexpr int32_t MAPI_CC = 2;
inline constexpr int32_t MAPI_BCC = 3;

inline constexpr int32_t ATTACH_BY_VALUE = 1;

// Flags of open_folder / open_message / open_property / copy_messages / modify_recipients.
inline constexpr uint32_t MAPI_MODIFY = 0x1;
inline constexpr uint32_t MAPI_CREATE = 0x2;
inline constexpr uint32_t MESSAGE_MOVE = 0x1;
inline constexpr uint32_t MODRECIP_REPLACE = 0x0; // the rows become the whole recipient list
inline constexpr uint32_t MODRECIP_ADD = 0x2;

// Logon flag the application passes (no dialogs, new session).
inline constexpr uint32_t MAPI_LOGON_FLAGS = 0x20;

// Notification events and the advise mask bits.
inline constexpr uint32_t fnevCriticalError = 0x1;
inline constexpr uint32_t fnevNewMail = 0x2;
inline constexpr uint32_t fnevExtended = 0x80000000u; // the store was removed or replaced

// Time values: 100-nanosecond units since 1 January 1601, universal time.
using FileTime = uint64_t;
FileTime file_time_from_unix(int64_t seconds, int64_t nanoseconds = 0);
int64_t unix_from_file_time(FileTime time);

// One property value. A missing property in a row or a get_props answer has type PT_ERROR and
// carries the code (usually MAPI_E_NOT_FOUND).
struct PropValue {
    uint32_t tag = 0;
    std::variant<std::monostate, int32_t, bool, FileTime, QString, QByteArray> value;

    static PropValue of_long(uint32_t tag, int32_t v) { return { tag, v }; }
    static PropValue of_bool(uint32_t tag, bool v) { return { tag, v }; }
    static PropValue of_time(uint32_t tag, FileTime v) { return { tag, v }; }
    static PropValue of_text(uint32_t tag, QString v) { return { tag, std::move(v) }; }
    static PropValue of_binary(uint32_t tag, QByteArray v) { return { tag, std::move(v) }; }
    static PropValue missing(uint32_t tag, StoreCode code = MAPI_E_NOT_FOUND)
    {
        return { change_prop_type(tag, PT_ERROR), int32_t(code) };
    }

    bool is_error() const { return prop_type(tag) == PT_ERROR; }
    // The value in the wanted form, or the fallback (0, empty) when it has another type.
    int32_t as_long() const;
    uint32_t as_ulong() const { return static_cast<uint32_t>(as_long()); }
    bool as_bool() const;
    FileTime as_time() const;
    QString as_text() const;
    QByteArray as_binary() const;
    StoreCode error() const { return is_error() ? as_long() : STORE_OK; }
};

using Row = std::vector<PropValue>;

// A table of rows (stores, folders, messages, recipients, attachments). Rows come in the order
// of one snapshot of the contents: a contents table takes a new snapshot when it is sought to
// its beginning and the folder has changed since the last one; other seeks keep the snapshot,
// so a row number found while counting leads back to the same message.
class Table {
public:
    virtual ~Table() = default;
    // The properties each row holds, in order. Returns 0 or MAPI_E_INVALID_PARAMETER.
    virtual StoreCode set_columns(std::vector<uint32_t> tags) = 0;
    // Moves to row `rows` counted from the beginning. Returns 0, or MAPI_E_INVALID_PARAMETER
    // for a negative number; a position past the end leaves nothing to fetch.
    virtual StoreCode seek_row(int32_t rows) = 0;
    // Fetches up to `count` rows from the current position; an empty list when none remain.
    // Fails with the code of the folder read (MAPI_E_NO_ACCESS, MAPI_E_DISK_ERROR ...).
    virtual Result<std::vector<Row>> query_rows(int32_t count) = 0;
    // The number of rows of the table's snapshot (taken first when there is none), without
    // fetching them.
    virtual Result<uint32_t> get_row_count() = 0;
};

enum class SeekOrigin { Set, Current, End };

// The bytes of one property. PR_BODY streams hold UTF-16 (little-endian) text; PR_CE_MIME_TEXT
// and PR_ATTACH_DATA_BIN hold raw bytes. A stream opened for writing replaces the property when
// it is committed or released.
class Stream {
public:
    virtual ~Stream() = default;
    // Returns the new position.
    virtual Result<uint64_t> seek(int64_t offset, SeekOrigin origin) = 0;
    // Returns the number of bytes read, 0 at the end.
    virtual Result<uint32_t> read(char* buffer, uint32_t size) = 0;
    // Returns the number of bytes written; MAPI_E_NO_ACCESS on a stream opened for reading.
    virtual Result<uint32_t> write(char const* data, uint32_t size) = 0;
    // Writes the property to the message now. Returns 0 or the write's code.
    virtual StoreCode commit() = 0;
};

class Attachment {
public:
    virtual ~Attachment() = default;
    virtual uint32_t number() const = 0;
    // PR_ATTACH_NUM, PR_ATTACH_FILENAME, PR_ATTACH_SIZE, PR_ATTACH_METHOD, PR_ATTACH_MIME_TAG,
    // PR_ATTACH_DATA_BIN; missing ones come back as PT_ERROR values.
    virtual Result<std::vector<PropValue>> get_props(std::span<uint32_t const> tags) = 0;
    // PR_ATTACH_FILENAME, PR_ATTACH_DATA_BIN, PR_ATTACH_METHOD, PR_ATTACH_SIZE (kept as the
    // size the attachment states), PR_ATTACH_MIME_TAG; others are MAPI_E_NO_SUPPORT.
    virtual StoreCode set_props(std::span<PropValue const> values) = 0;
    // PR_ATTACH_DATA_BIN only.
    virtual Result<std::unique_ptr<Stream>> open_property(uint32_t tag, uint32_t flags) = 0;
};

// What a local account's submission hands to its sendmail command: the message as stored and
// the command line. The command is empty when nothing is to be run (internet accounts leave the
// Outbox to their transport).
struct Delivery {
    QByteArray message;
    QString command;
    // The message in the Outbox, for finish_delivery().
    QByteArray entry_id;
};

// What running the command came to: 0, or MAPI_E_NETWORK_ERROR with the complaint to record.
struct DeliveryOutcome {
    StoreCode code = 0;
    QString complaint;
};

// Runs the delivery's command without a shell, the message on its standard input, for at most
// two minutes. Blocks; touches nothing of the store, so it may run on any thread.
DeliveryOutcome deliver(Delivery const& delivery);

class Message {
public:
    virtual ~Message() = default;
    virtual QByteArray entry_id() const = 0;
    // The message's file, for a reader that takes it whole on another thread; empty when the
    // message is no longer in its folder.
    virtual QString file_path() = 0;
    // Every tag of the message table in MAPPING.md; missing ones come back as PT_ERROR values.
    // Fails with MAPI_E_NOT_FOUND when the message is gone, MAPI_E_NO_ACCESS or
    // MAPI_E_DISK_ERROR when it cannot be read.
    virtual Result<std::vector<PropValue>> get_props(std::span<uint32_t const> tags) = 0;
    // One property; fails with MAPI_E_NOT_FOUND when the message does not have it.
    Result<PropValue> get_prop(uint32_t tag);
    // PR_MESSAGE_FLAGS (read and unsent bits become Maildir flags: the file is renamed),
    // PR_MESSAGE_STATUS, PR_SUBJECT, PR_BODY, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS. Other
    // tags are MAPI_E_NO_SUPPORT. Returns 0 or the first failure.
    virtual StoreCode set_props(std::span<PropValue const> values) = 0;
    StoreCode set_prop(PropValue value) { return set_props(std::span(&value, 1)); }
    // PR_BODY, PR_CE_MIME_TEXT for reading (flags 0); PR_BODY with MAPI_CREATE | MAPI_MODIFY for
    // writing. Fails with MAPI_E_NOT_FOUND for a message without the property.
    virtual Result<std::unique_ptr<Stream>> open_property(uint32_t tag, uint32_t flags) = 0;
    // Rows of PR_RECIPIENT_TYPE, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE: To, Cc, Bcc.
    virtual Result<std::unique_ptr<Table>> get_recipient_table() = 0;
    // MODRECIP_ADD appends the rows, MODRECIP_REPLACE makes them the whole list. A row needs
    // PR_RECIPIENT_TYPE and PR_EMAIL_ADDRESS; PR_DISPLAY_NAME is optional.
    virtual StoreCode modify_recipients(uint32_t flags, std::vector<Row> const& rows) = 0;
    // Rows of PR_ATTACH_NUM, PR_ATTACH_FILENAME, PR_ATTACH_SIZE, PR_ATTACH_METHOD, in the
    // message's order.
    virtual Result<std::unique_ptr<Table>> get_attachment_table() = 0;
    virtual Result<std::unique_ptr<Attachment>> open_attach(uint32_t number) = 0;
    // A new, empty attachment by value; it is written with the message when it gets data.
    virtual Result<std::unique_ptr<Attachment>> create_attach() = 0;
    virtual StoreCode delete_attach(uint32_t number) = 0;
    // Moves the message to the Outbox. For a local account the account's sendmail command then
    // sends it: on success it moves to Sent Items; on failure it stays in the Outbox and the
    // code is MAPI_E_NETWORK_ERROR with the command's complaint as the last error. Internet
    // accounts leave it in the Outbox for their transport. MAPI_E_UNCONFIGURED: a local account
    // without a sendmail command (the message waits in the Outbox).
    virtual StoreCode submit_message(uint32_t flags = 0) = 0;
    // The two halves of submit_message() for a caller that runs the command where waiting does
    // no harm: submit_for_delivery() moves the message to the Outbox and says what to run (the
    // same failures as above, before anything runs); finish_delivery(), called on a message of
    // the same store, moves it to Sent Items or records the command's complaint as the last
    // error and returns its code.
    virtual Result<Delivery> submit_for_delivery() = 0;
    virtual StoreCode finish_delivery(DeliveryOutcome const& outcome) = 0;
};

class Folder {
public:
    virtual ~Folder() = default;
    virtual QByteArray entry_id() const = 0;
    // PR_ENTRYID, PR_DISPLAY_NAME, PR_CONTENT_COUNT, PR_CONTENT_UNREAD.
    virtual Result<std::vector<PropValue>> get_props(std::span<uint32_t const> tags) = 0;
    // The folders directly below this one: rows of PR_ENTRYID, PR_DISPLAY_NAME.
    virtual Result<std::unique_ptr<Table>> get_hierarchy_table() = 0;
    // The folder's messages, oldest first (see Table for snapshots). The default columns are
    // PR_ENTRYID, PR_SENDER_NAME, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_SIZE,
    // PR_MESSAGE_FLAGS.
    virtual Result<std::unique_ptr<Table>> get_contents_table() = 0;
    // A new, empty message in this folder, written at once (unread, unsent).
    virtual Result<std::unique_ptr<Message>> create_message() = 0;
    // Copies (flags 0) or moves (MESSAGE_MOVE) messages of this folder to `target`. Each message
    // is written into the target before it leaves this folder, so a crash never loses one.
    // Returns 0, or the first failure after doing what it could.
    virtual StoreCode copy_messages(std::vector<QByteArray> const& entry_ids, Folder& target,
        uint32_t flags) = 0;
    // Deletes messages for good. Messages already gone count as deleted.
    virtual StoreCode delete_messages(std::vector<QByteArray> const& entry_ids) = 0;
    // A new subfolder (a plain name without "." or "/"). Fails with MAPI_E_INVALID_PARAMETER for
    // other names, MAPI_E_COLLISION when it exists.
    virtual Result<std::unique_ptr<Folder>> create_folder(QString const& name) = 0;
};

struct Notification {
    uint32_t event_type = 0;
    QByteArray entry_id;  // the new message, for new mail
    QByteArray parent_id; // its folder
};

enum class InterfaceId { Unknown, AdviseSink, Table, Message };

// The receiver of a store's notifications, reference counted: the store holds a reference
// while it is registered.
class AdviseSink {
public:
    virtual ~AdviseSink() = default;
    virtual uint32_t add_ref() = 0;
    virtual uint32_t release() = 0;
    // 0 and the sink for Unknown and AdviseSink; MAPI_E_NO_INTERFACE otherwise.
    virtual StoreCode query_interface(InterfaceId id, void** out) = 0;
    virtual uint32_t on_notify(std::span<Notification const> notifications) = 0;
};

class MsgStore {
public:
    virtual ~MsgStore() = default;
    virtual QByteArray entry_id() const = 0;
    // PR_DISPLAY_NAME, PR_IPM_SUBTREE_ENTRYID, PR_CE_IPM_INBOX_ENTRYID, PR_CE_IPM_DRAFTS_ENTRYID,
    // PR_IPM_OUTBOX_ENTRYID, PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID.
    virtual Result<std::vector<PropValue>> get_props(std::span<uint32_t const> tags) = 0;
    // One property; fails with MAPI_E_NOT_FOUND when the store does not have it.
    Result<PropValue> get_prop(uint32_t tag);
    // MAPI_E_INVALID_ENTRYID for an identifier of another kind or store, MAPI_E_NOT_FOUND when
    // the folder or message is gone.
    virtual Result<std::unique_ptr<Folder>> open_folder(QByteArray const& entry_id, uint32_t flags) = 0;
    virtual Result<std::unique_ptr<Message>> open_message(QByteArray const& entry_id, uint32_t flags) = 0;
    // Registers `sink` for the events in `mask` (fnevCriticalError, fnevNewMail, fnevExtended) on
    // the whole store; returns the connection number (never 0).
    virtual Result<uint32_t> advise(uint32_t mask, AdviseSink* sink) = 0;
    virtual StoreCode unadvise(uint32_t connection) = 0;
    // Checks the Maildir now for the events (as a change the watcher saw would); tests and the
    // tool use it where no event loop runs.
    virtual void check_for_events() = 0;
};

struct ErrorInfo {
    QString text;
    QString component;
};

struct AccountConfig;

class Session {
public:
    virtual ~Session() = default;
    // Rows of PR_ENTRYID, PR_DISPLAY_NAME: one store per account.
    virtual Result<std::unique_ptr<Table>> get_msg_stores_table() = 0;
    virtual Result<std::unique_ptr<MsgStore>> open_msg_store(QByteArray const& entry_id, uint32_t flags) = 0;
    // The text and component of the last failure that returned `code`; MAPI_E_NOT_FOUND when
    // the session has nothing to say about it.
    virtual Result<ErrorInfo> get_last_error(StoreCode code) = 0;
    // Recipients here are bare addresses: there is no address book to consult, so this answers
    // E_NOTIMPL, which callers take as "go ahead".
    virtual StoreCode open_address_book() = 0;
    virtual StoreCode logoff() = 0;
    // The configuration of an account by its store name; nullptr for an unknown name.
    virtual AccountConfig const* account(QString const& name) const = 0;
    virtual std::vector<AccountConfig> const& accounts() const = 0;
};

// Process set-up of the store library; 0 when ready. uninitialize() undoes it.
StoreCode initialize();
void uninitialize();

// Logs on: reads the accounts from accounts.conf in the user's config folder (or uses the one
// local account when there is none). Fails with MAPI_E_UNCONFIGURED when accounts.conf cannot
// be used (last error text names the line), MAPI_E_NOT_INITIALIZED before initialize().
Result<std::unique_ptr<Session>> logon(uint32_t flags);

// The text and component of the last failure recorded before a session existed (logon).
Result<ErrorInfo> last_logon_error(StoreCode code);

} // namespace ambrel::store
