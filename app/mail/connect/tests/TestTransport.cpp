// A transport library for the connection's tests. It records every call it receives, one line
// each, in the file $AMBREL_TEST_TRANSPORT_LOG, and behaves by the account's name:
//   "Refuses"   connect reports a login event and fails;
//   "Progress"  synchronize sends a progress item with bits 0 and 4, then one with bit 4 only;
//   "Rejects"   synchronize reports a send event and returns ONESTOP_E_SEND;
//   any other   everything succeeds.
// During connect it asks for the settings and records what came back.

#include "OneStop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace ambrel::transport;

namespace {

// Null gives an empty string. Units from 128 up become '?', so a character made of two units gives
// two of them and the log stays plain ASCII.
std::string narrow(char16_t const* text)
{
    std::string result;
    for (; text && *text; ++text)
        result.push_back(*text < 128 ? char(*text) : '?');
    return result;
}

// Opens, appends and closes for each line, so a reader sees complete lines while the library is
// still loaded. Without the variable, or when the file cannot be opened, the line is dropped.
void record(std::string const& line)
{
    char const* path = std::getenv("AMBREL_TEST_TRANSPORT_LOG");
    if (!path)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// The process's first thread is the one the tests' event loop runs on.
std::string thread_mark()
{
    return gettid() == getpid() ? " [main thread]" : "";
}

// Stands for one account from the factory call to its last release. It holds a reference to the
// callback from initialize() on and deletes itself when its own count reaches 0.
class Handler final : public TransportHandler {
public:
    OneStopStatus query_interface(InterfaceId const& id, void** object) override
    {
        return answer_base_interface(this, id, object);
    }
    uint32_t add_ref() override { return ++m_references; }
    uint32_t release() override
    {
        // The count is kept in a local because m_references no longer exists after `delete this`.
        uint32_t const left = --m_references;
        record("release " + std::to_string(left));
        if (left == 0) {
            // The callback is null when initialize() was never called. Its remaining count is
            // logged so that a test can see a reference that was not given back.
            if (m_callback)
                record("callback release " + std::to_string(m_callback->release()));
            delete this;
        }
        return left;
    }

    OneStopStatus initialize(TransportCallback* callback, char16_t const* account, void* store) override
    {
        m_callback = callback;
        // Paired with the release in release(); the callback is needed until the handler goes.
        m_callback->add_ref();
        m_account = narrow(account);
        record("initialize " + m_account + (store ? " store" : "") + thread_mark());
        void* base = nullptr;
        // Asking for the base interface must succeed and give the very pointer that was passed in.
        OneStopStatus const asked = callback->query_interface(IID_ONESTOP_UNKNOWN, &base);
        InterfaceId other = IID_ONESTOP_UNKNOWN;
        // Changing one field makes an identifier the callback does not know.
        other.data1 = 1;
        // Starts as a pointer that is not null, so finding null afterwards proves that the
        // refusing call cleared it.
        void* none = this;
        OneStopStatus const refused = callback->query_interface(other, &none);
        record("query " + std::to_string(asked == ONESTOP_OK && base == callback) + " "
            + std::to_string(refused == ONESTOP_E_NOINTERFACE && none == nullptr));
        // The successful query added a reference. Without this release the count logged at the end
        // would be one too high.
        if (base)
            static_cast<OneStopUnknown*>(base)->release();
        return ONESTOP_OK;
    }
    OneStopStatus shut_down(uint32_t flags) override
    {
        record("shut_down " + std::to_string(flags));
        return ONESTOP_OK;
    }
    OneStopStatus synchronize(SyncRequest const* request) override
    {
        bool zero = true;
        // Notes whether the caller cleared the reserved words; a single nonzero one turns the log
        // line into "dirty".
        for (uint32_t word : request->reserved)
            zero = zero && word == 0;
        record("synchronize " + std::to_string(request->size) + (zero ? " zero" : " dirty") + thread_mark());
        if (m_account == "Progress") {
            ProgressItem item;
            item.flags = ONESTOP_PROGRESS_STATUS_TEXT | ONESTOP_PROGRESS_SHUT_DOWN;
            item.text = u"Fetching 1 of 2";
            m_callback->progress(u"Progress", &item);
            // Marks the return from progress(). A call the application makes from inside it is
            // logged before the mark, so the log tells which of the two items caused a shut-down.
            record("after both bits");
            item.flags = ONESTOP_PROGRESS_SHUT_DOWN;
            item.text = u"not shown";
            m_callback->progress(u"Progress", &item);
            record("after bit 4");
        }
        if (m_account == "Rejects") {
            // The event goes first and the failing status follows, so the caller already has the
            // detail when it sees the failure.
            report(ONESTOP_E_SEND, u"550 mailbox unavailable");
            return ONESTOP_E_SEND;
        }
        return ONESTOP_OK;
    }
    OneStopStatus set_capability(char16_t const* name, PropertyValue const* value) override
    {
        record("capability " + narrow(name) + " type " + std::to_string(value->type) + " value "
            + std::to_string(value->value.boolean));
        return ONESTOP_OK;
    }
    OneStopStatus decode_event(TransportEvent const* event, char16_t** text) override
    {
        // Needs a detail that is not null; report() always supplies one.
        std::u16string const said = u"Transport says: " + std::u16string(event->detail);
        void* block = nullptr;
        // Taken from the callback's allocator so that the receiver can free it. The size is in
        // bytes: two per unit, plus one unit for the terminating zero.
        if (m_callback->allocate(uint32_t((said.size() + 1) * 2), &block) != ONESTOP_OK)
            return ONESTOP_E_OUTOFMEMORY;
        std::memcpy(block, said.c_str(), (said.size() + 1) * 2);
        *text = static_cast<char16_t*>(block);
        return ONESTOP_OK;
    }
    OneStopStatus connect(uint32_t flags, Credentials const* credentials) override
    {
        // The texts are found through offsets held in the credentials block. An empty domain shows
        // as '' in the log.
        record("connect " + std::to_string(flags) + " size " + std::to_string(credentials->size) + " user "
            + narrow(credentials_text(credentials, credentials->user_offset)) + " domain '"
            + narrow(credentials_text(credentials, credentials->domain_offset)) + "' password "
            + narrow(credentials_text(credentials, credentials->password_offset)) + thread_mark());
        // Asked before the branch below, so a refused login has asked for the settings too.
        ask_settings();
        if (m_account == "Refuses") {
            report(ONESTOP_E_LOGIN, u"NO authentication failed");
            return ONESTOP_E_LOGIN;
        }
        return ONESTOP_OK;
    }
    OneStopStatus disconnect(uint32_t flags) override
    {
        record("disconnect " + std::to_string(flags) + thread_mark());
        return ONESTOP_OK;
    }

private:
    void report(OneStopStatus status, char16_t const* detail)
    {
        // Event and text share one block, with the text right behind the struct. "550 mailbox
        // unavailable" has 23 units, 24 with the terminator, so 48 bytes are added to the struct's
        // size.
        size_t const units = std::char_traits<char16_t>::length(detail) + 1;
        uint32_t const size = uint32_t(sizeof(TransportEvent) + units * 2);
        void* block = nullptr;
        // Without memory the event is dropped, and the caller still returns its failing status.
        if (m_callback->allocate(size, &block) != ONESTOP_OK)
            return;
        auto* event = static_cast<TransportEvent*>(block);
        auto* text = reinterpret_cast<char16_t*>(event + 1);
        std::memcpy(text, detail, units * 2);
        event->size = size;
        event->status = status;
        event->detail = text;
        // The block is handed over with this call and is not freed here.
        m_callback->report_event(event);
    }

    void ask_settings()
    {
        // The log follows this order and the tests compare it exactly, so a new name changes their
        // expected lists.
        for (char16_t const* name : { u"ReturnAddress", u"FetchSize", u"AgeFilter", u"SaveSent",
                 u"SMSUnicode", u"SMTPAuthenticate", u"IncludeOriginal", u"IndentBody", u"AddLeading",
                 u"TrashMoves", u"DeleteAction", u"LeadChar", u"SyncHierarchy", u"Unheard" }) {
            PropertyValue value {};
            // Filled with values no ordinary answer has, so "left alone" can be told from an
            // answer of 0. All three fields have to be unchanged to count as untouched.
            value.type = 0xBEEF;
            value.reserved = 7;
            value.value.i32 = 0x12345678;
            m_callback->get_setting(name, &value);
            std::string line = "setting " + narrow(name) + " ";
            if (value.type == 0xBEEF && value.reserved == 7 && value.value.i32 == 0x12345678) {
                line += "untouched";
            } else if (value.type == ONESTOP_PT_UNICODE) {
                line += "text " + narrow(value.value.text);
                // The text came from the callback's side and goes back through its free().
                m_callback->free(value.value.text);
            } else if (value.type == ONESTOP_PT_LONG) {
                line += "long " + std::to_string(value.value.i32);
            } else {
                // Other types are logged by number with the low 16 bits of the value, as in "type
                // 2 3".
                line += "type " + std::to_string(value.type) + " " + std::to_string(value.value.i16);
            }
            record(line);
        }
    }

    // Starts at 1: the caller of the factory owns that reference and ends it with release().
    std::atomic<uint32_t> m_references { 1 };
    TransportCallback* m_callback = nullptr;
    std::string m_account;
};

} // namespace

// C linkage and default visibility keep the name plain and exported, so it can be looked up in the
// loaded library.
extern "C" __attribute__((visibility("default"))) OneStopStatus OneStopFactory(
    char16_t const* transport_type, TransportHandler** handler)
{
    if (!transport_type || !handler)
        return ONESTOP_E_INVALIDARG;
    // A view compares the characters; comparing the two pointers would compare addresses.
    std::u16string_view const type(transport_type);
    // Recorded before the type is checked, so a refused type appears in the log as well.
    record("factory " + narrow(transport_type) + thread_mark());
    if (type != u"IMAP4" && type != u"POP3") {
        *handler = nullptr;
        return ONESTOP_E_INVALIDARG;
    }
    *handler = new Handler;
    return ONESTOP_OK;
}
