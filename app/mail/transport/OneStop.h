#pragma once

// The binary interface between the application and a mail transport library loaded at run time
// (libambrel-transport.so). Plain C++ with no Qt types: abstract classes laid out as vtables of
// the operations below, in this order, plain records and 32-bit status codes. Text crosses as
// NUL-terminated UTF-16 (char16_t). Nothing here throws; every operation returns a status.
//
// Account settings. `initialize` receives the account name; the library reads that account's
// section of accounts.conf itself (the same file and parser as the message store, so
// XDG_CONFIG_HOME applies): server, port, security ("tls", "starttls" or "none"), user, ca_file,
// smtp_server, smtp_port, smtp_security, maildir and the special folder names. The settings of
// the device's mail setup come through the callback's `get_setting` by their own names. The
// password reaches the library only in the credentials record given to `connect`; the library
// keeps it in memory only while connected and never writes or logs it.
//
// Threads. The application calls the handler off its user-interface thread, one operation at a
// time, except `shut_down`, which may come from another thread (or from inside a callback) while
// `synchronize` or `connect` runs: the running operation then stops at its next network wait
// and returns ONESTOP_E_ABORTED. The handler calls the callback on the thread that called the
// handler operation in progress.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace ambrel::transport {

using OneStopStatus = int32_t;

constexpr OneStopStatus onestop_code(uint32_t value)
{
    return static_cast<OneStopStatus>(value);
}

inline constexpr OneStopStatus ONESTOP_OK = 0;
inline constexpr OneStopStatus ONESTOP_E_NOTIMPL = onestop_code(0x80004001u);
inline constexpr OneStopStatus ONESTOP_E_NOINTERFACE = onestop_code(0x80004002u);
inline constexpr OneStopStatus ONESTOP_E_FAIL = onestop_code(0x80004005u);
inline constexpr OneStopStatus ONESTOP_E_OUTOFMEMORY = onestop_code(0x8007000Eu);
inline constexpr OneStopStatus ONESTOP_E_INVALIDARG = onestop_code(0x80070057u);
inline constexpr OneStopStatus ONESTOP_E_UNEXPECTED = onestop_code(0x8000FFFFu); // wrong state
// The transport's own failures; decode_event gives the user's text for each.
inline constexpr OneStopStatus ONESTOP_E_CONFIG = onestop_code(0x80040301u); // account unusable
inline constexpr OneStopStatus ONESTOP_E_CONNECT = onestop_code(0x80040302u); // server unreachable
inline constexpr OneStopStatus ONESTOP_E_TLS = onestop_code(0x80040303u); // handshake or certificate
inline constexpr OneStopStatus ONESTOP_E_LOGIN = onestop_code(0x80040304u); // user or password refused
inline constexpr OneStopStatus ONESTOP_E_TIMEOUT = onestop_code(0x80040305u); // server stopped answering
inline constexpr OneStopStatus ONESTOP_E_PROTOCOL = onestop_code(0x80040306u); // bad answer, connection lost
inline constexpr OneStopStatus ONESTOP_E_INSECURE = onestop_code(0x80040307u); // password would go in clear
inline constexpr OneStopStatus ONESTOP_E_STORE = onestop_code(0x80040308u); // local Maildir not writable
inline constexpr OneStopStatus ONESTOP_E_SEND = onestop_code(0x80040309u); // a message was not sent
inline constexpr OneStopStatus ONESTOP_E_NOT_CONNECTED = onestop_code(0x8004030Au);
inline constexpr OneStopStatus ONESTOP_E_ABORTED = onestop_code(0x8004030Bu); // shut_down during work

// A 128-bit interface identifier, laid out as the platform's.
struct InterfaceId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
inline constexpr bool operator==(InterfaceId const& a, InterfaceId const& b)
{
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3;
}
// {00000000-0000-0000-C000-000000000046}: the base interface, the only one either side answers.
inline constexpr InterfaceId IID_ONESTOP_UNKNOWN = { 0, 0, 0, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };

// Property types of PropertyValue.
inline constexpr uint32_t ONESTOP_PT_I2 = 0x0002; // value.i16
inline constexpr uint32_t ONESTOP_PT_LONG = 0x0003; // value.i32
inline constexpr uint32_t ONESTOP_PT_BOOLEAN = 0x000B; // value.boolean, 0 or 1
inline constexpr uint32_t ONESTOP_PT_UNICODE = 0x001F; // value.text

// A typed value: the type as a 32-bit number, one reserved word, then the value two words
// from the start. `set_capability` receives one; `get_setting` fills one in.
struct PropertyValue {
    uint32_t type;
    uint32_t reserved;
    union {
        int16_t i16;
        uint16_t boolean;
        int32_t i32;
        char16_t* text; // from the callback's allocate; the receiver frees it through free
    } value;
};
static_assert(offsetof(PropertyValue, value) == 8);

// The synchronisation request: the size 36, then 32 zero bytes.
struct SyncRequest {
    uint32_t size = sizeof(SyncRequest);
    uint32_t reserved[8] = {};
};
static_assert(sizeof(SyncRequest) == 36);

// The credentials: five 32-bit words, size 20, flags 0, then the user name, domain and password,
// each given as the byte offset from the start of the record to a NUL-terminated UTF-16 string
// that follows the record in the same block (0 means an empty string). Offsets rather than
// pointers keep the record 20 bytes on 64-bit systems. The domain is empty. A user name that
// is empty means the account's `user` setting.
struct Credentials {
    uint32_t size = sizeof(Credentials);
    uint32_t flags = 0;
    uint32_t user_offset = 0;
    uint32_t domain_offset = 0;
    uint32_t password_offset = 0;
};
static_assert(sizeof(Credentials) == 20);

// The string at `offset` within the block that starts with `record`, or u"" for offset 0.
inline char16_t const* credentials_text(Credentials const* record, uint32_t offset)
{
    if (offset == 0)
        return u"";
    return reinterpret_cast<char16_t const*>(reinterpret_cast<unsigned char const*>(record) + offset);
}

// Builds a credentials block: the record, then the three strings. The password is wiped when
// the block goes.
class CredentialsBlock {
public:
    CredentialsBlock(std::u16string_view user, std::u16string_view password)
    {
        size_t const record_units = sizeof(Credentials) / sizeof(char16_t);
        m_units.assign(record_units, 0);
        Credentials record;
        record.user_offset = append(user);
        record.domain_offset = append(u"");
        record.password_offset = append(password);
        std::memcpy(m_units.data(), &record, sizeof record);
    }
    ~CredentialsBlock()
    {
        volatile char16_t* unit = m_units.data();
        for (size_t i = 0; i < m_units.size(); ++i)
            unit[i] = 0;
    }
    CredentialsBlock(CredentialsBlock const&) = delete;
    CredentialsBlock& operator=(CredentialsBlock const&) = delete;

    Credentials const* record() const { return reinterpret_cast<Credentials const*>(m_units.data()); }

private:
    uint32_t append(std::u16string_view text)
    {
        auto const offset = static_cast<uint32_t>(m_units.size() * sizeof(char16_t));
        m_units.insert(m_units.end(), text.begin(), text.end());
        m_units.push_back(0);
        return offset;
    }
    std::vector<char16_t> m_units;
};

// Progress item flags.
inline constexpr uint32_t ONESTOP_PROGRESS_STATUS_TEXT = 0x01; // show `text` in the status bar
inline constexpr uint32_t ONESTOP_PROGRESS_SHUT_DOWN = 0x10; // the transport asks for shut_down

struct ProgressItem {
    uint32_t size = sizeof(ProgressItem);
    uint32_t flags = 0;
    char16_t const* text = nullptr; // owned by the transport for the duration of the call
    uint32_t done = 0; // messages handled so far in this step
    uint32_t total = 0; // messages in this step, 0 when unknown
};

// An event the transport reports: one block from the callback's `allocate`, holding this record
// followed by the UTF-16 detail text that `detail` points into. The receiver frees the block
// with the callback's `free` once decode_event has made the user's text from it.
struct TransportEvent {
    uint32_t size; // of the whole block
    OneStopStatus status; // one of the ONESTOP_E_ codes
    char16_t const* detail; // what failed and why, e.g. the server's answer; never a password
};

// The three reference-counting operations every object here starts with.
class OneStopUnknown {
public:
    // Answers only IID_ONESTOP_UNKNOWN: stores this object (adding a reference) in *object and
    // returns ONESTOP_OK; any other identifier sets *object to null and returns
    // ONESTOP_E_NOINTERFACE.
    virtual OneStopStatus query_interface(InterfaceId const& id, void** object) = 0;
    // Return the new reference count; release destroys the object when it reaches 0.
    virtual uint32_t add_ref() = 0;
    virtual uint32_t release() = 0;

protected:
    ~OneStopUnknown() = default;
};

// query_interface as every object of this interface answers it, for `self`.
inline OneStopStatus answer_base_interface(OneStopUnknown* self, InterfaceId const& id, void** object)
{
    if (!object)
        return ONESTOP_E_INVALIDARG;
    if (!(id == IID_ONESTOP_UNKNOWN)) {
        *object = nullptr;
        return ONESTOP_E_NOINTERFACE;
    }
    self->add_ref();
    *object = self;
    return ONESTOP_OK;
}

// Implemented by the application and passed to `initialize`.
class TransportCallback : public OneStopUnknown {
public:
    // Returns ONESTOP_OK and does nothing.
    virtual OneStopStatus request_sync(char16_t const* account, uint32_t flags) = 0;
    // Shows the item's text (bit 0), or else asks for shut_down (bit 4). Returns ONESTOP_OK.
    virtual OneStopStatus progress(char16_t const* account, ProgressItem const* item) = 0;
    // Fills `value` for a known setting name (exact comparison); leaves it untouched otherwise.
    // Always returns ONESTOP_OK.
    virtual OneStopStatus get_setting(char16_t const* name, PropertyValue* value) = 0;
    // Two operations that return ONESTOP_OK and do nothing.
    virtual OneStopStatus reserved_first() = 0;
    virtual OneStopStatus reserved_second() = 0;
    // Shows the user the handler's decode_event text for `event`, then frees the event's block.
    // Returns ONESTOP_OK.
    virtual OneStopStatus report_event(TransportEvent* event) = 0;
    // Allocates `size` bytes into *pointer: ONESTOP_OK, or ONESTOP_E_OUTOFMEMORY.
    virtual OneStopStatus allocate(uint32_t size, void** pointer) = 0;
    // Frees a block from allocate (null is allowed). Returns ONESTOP_OK.
    virtual OneStopStatus free(void* pointer) = 0;

protected:
    ~TransportCallback() = default;
};

// Made by OneStopFactory; the caller owns one reference.
class TransportHandler : public OneStopUnknown {
public:
    // Binds the handler to `callback` (which it keeps a reference to) and to the account named
    // `account_name` in accounts.conf. `message_store` is the application's current store; this
    // library does not use it (pass null) and reaches the account's Maildir itself.
    // Returns ONESTOP_OK; ONESTOP_E_CONFIG when the account is missing, not of the handler's
    // type or lacks a server; ONESTOP_E_INVALIDARG for a null callback or name;
    // ONESTOP_E_UNEXPECTED when already initialised.
    virtual OneStopStatus initialize(
        TransportCallback* callback, char16_t const* account_name, void* message_store)
        = 0;
    // Stops work in progress and refuses new work until the next connect; `flags` is 0.
    // Returns ONESTOP_OK.
    virtual OneStopStatus shut_down(uint32_t flags) = 0;
    // Sends the Outbox, then receives into the local Maildir. Returns ONESTOP_OK when both
    // completed; ONESTOP_E_SEND when receiving completed but a message stayed in the Outbox;
    // else the first failure (ONESTOP_E_CONNECT, _TLS, _LOGIN, _TIMEOUT, _PROTOCOL, _STORE,
    // _ABORTED, _NOT_CONNECTED, _INVALIDARG for a request whose size is not 36). Every failure
    // is also reported through the callback's report_event.
    virtual OneStopStatus synchronize(SyncRequest const* request) = 0;
    // Sets a capability by name. "Folders" and "SyncHierarchy" are accepted and change nothing
    // here. Returns ONESTOP_OK, or ONESTOP_E_NOTIMPL for a name it does not know.
    virtual OneStopStatus set_capability(char16_t const* name, PropertyValue const* value) = 0;
    // The user's text for `event` into *text, allocated through the callback's allocate (the
    // caller frees it through free). Returns ONESTOP_OK, ONESTOP_E_INVALIDARG or
    // ONESTOP_E_OUTOFMEMORY.
    virtual OneStopStatus decode_event(TransportEvent const* event, char16_t** text) = 0;
    // Logs in to the account's server with `credentials` (TLS verified first), and keeps the
    // password for sending. `flags` is 0. Returns ONESTOP_OK, ONESTOP_E_CONNECT, _TLS, _LOGIN,
    // _TIMEOUT, _INSECURE, _PROTOCOL, _UNEXPECTED before initialize, _INVALIDARG for a bad
    // record. A failure is also reported through report_event.
    virtual OneStopStatus connect(uint32_t flags, Credentials const* credentials) = 0;
    // Logs out, closes the connection and forgets the password. `flags` is 0. Returns
    // ONESTOP_OK.
    virtual OneStopStatus disconnect(uint32_t flags) = 0;

protected:
    ~TransportHandler() = default;
};

// The export's name and type, for dlsym.
inline constexpr char const ONESTOP_FACTORY_NAME[] = "OneStopFactory";
using OneStopFactoryFunction = OneStopStatus (*)(char16_t const* transport_type, TransportHandler** handler);

} // namespace ambrel::transport

// Makes a handler for `transport_type` ("IMAP4" or "POP3", exact) into *handler with one
// reference. Returns ONESTOP_OK, ONESTOP_E_INVALIDARG for a null argument or an unknown type
// (*handler is then null), ONESTOP_E_OUTOFMEMORY.
extern "C" ambrel::transport::OneStopStatus OneStopFactory(
    char16_t const* transport_type, ambrel::transport::TransportHandler** handler);
