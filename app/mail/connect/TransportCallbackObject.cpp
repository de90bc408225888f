/*
 * Answers the calls a transport makes back into the program while it connects and synchronises.
 * Progress texts go straight to the status function, whereas a reported event is first decoded by
 * the handler and then, depending on the quiet flag, kept as the last event or shown in a box. The
 * handler must be set before events can be decoded and set to null before it is released. Threads
 * share the handler pointer, the quiet flag and the count as atomics, and the last event under a
 * mutex.
 */
#include "TransportCallbackObject_p.h"

#include <cstdlib>
#include <cstring>

namespace ambrel {

using namespace transport;

namespace {

QString from_utf16(char16_t const* text)
{
    return text ? QString::fromUtf16(text) : QString();
}

void set_short(PropertyValue* value, int16_t number)
{
    value->type = ONESTOP_PT_I2;
    value->value.i16 = number;
}

} // namespace

// The values are copied, so a later change to the account does not reach a callback already made.
CallbackSettings CallbackSettings::from(AccountSettings const& account)
{
    CallbackSettings settings;
    settings.user_name = account.user_name;
    settings.fetch_size = account.fetch_size;
    settings.age_filter = account.age_filter;
    settings.smtp_authenticate = account.smtp_authenticate;
    settings.include_original = account.include_original;
    settings.indent_body = account.indent_body;
    settings.move_message = account.move_message;
    settings.delete_action = account.delete_action;
    return settings;
}

TransportCallbackObject::TransportCallbackObject(CallbackSettings settings, TextSink status, TextSink box)
    : m_settings(std::move(settings))
    , m_status(std::move(status))
    , m_box(std::move(box))
{
}

QString TransportCallbackObject::last_event() const
{
    std::lock_guard lock(m_mutex);
    return m_last_event;
}

OneStopStatus TransportCallbackObject::query_interface(InterfaceId const& id, void** object)
{
    return answer_base_interface(this, id, object);
}

uint32_t TransportCallbackObject::add_ref()
{
    return ++m_references;
}

uint32_t TransportCallbackObject::release()
{
    // The count is kept in a local because no member may be touched after the delete. With the
    // maker and one more holder it goes 2, 1, 0, and the second release deletes.
    uint32_t const left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

OneStopStatus TransportCallbackObject::request_sync(char16_t const*, uint32_t)
{
    return ONESTOP_OK;
}

void TransportCallbackObject::set_quiet(bool quiet)
{
    // The old event is cleared before the flag is stored; the other way round, an event kept in
    // between would be lost.
    if (quiet) {
        std::lock_guard lock(m_mutex);
        m_last_event.clear();
    }
    m_quiet.store(quiet);
}

OneStopStatus TransportCallbackObject::progress(char16_t const*, ProgressItem const* item)
{
    if (!item)
        return ONESTOP_OK;
    // A status text wins when both flags are set, and the shutdown is then not acted on.
    if (item->flags & ONESTOP_PROGRESS_STATUS_TEXT) {
        m_status(from_utf16(item->text));
    } else if (item->flags & ONESTOP_PROGRESS_SHUT_DOWN) {
        if (TransportHandler* handler = m_handler.load())
            (void)handler->shut_down(0);
    }
    return ONESTOP_OK;
}

OneStopStatus TransportCallbackObject::get_setting(char16_t const* name, PropertyValue* value)
{
    if (!name || !value)
        return ONESTOP_OK;
    std::u16string_view const key(name);
    if (key == u"ReturnAddress") {
        std::u16string_view const user(reinterpret_cast<char16_t const*>(m_settings.user_name.utf16()),
            size_t(m_settings.user_name.size()));
        void* copy = nullptr;
        // The terminating zero needs room too: a user name of five UTF-16 units takes 12 bytes. If
        // the allocation fails, `value` stays untouched.
        if (allocate(uint32_t((user.size() + 1) * sizeof(char16_t)), &copy) != ONESTOP_OK)
            return ONESTOP_OK;
        std::memcpy(copy, user.data(), user.size() * sizeof(char16_t));
        static_cast<char16_t*>(copy)[user.size()] = 0;
        value->type = ONESTOP_PT_UNICODE;
        value->value.text = static_cast<char16_t*>(copy);
    } else if (key == u"FetchSize") {
        value->type = ONESTOP_PT_LONG;
        value->value.i32 = int32_t(m_settings.fetch_size);
    } else if (key == u"AgeFilter") {
        set_short(value, m_settings.age_filter);
    } else if (key == u"SaveSent" || key == u"AddLeading") {
        // These answers are fixed and do not depend on the account.
        set_short(value, 0);
    } else if (key == u"SMSUnicode") {
        set_short(value, 1);
    } else if (key == u"SMTPAuthenticate") {
        set_short(value, m_settings.smtp_authenticate);
    } else if (key == u"IncludeOriginal") {
        set_short(value, m_settings.include_original);
    } else if (key == u"IndentBody") {
        set_short(value, m_settings.indent_body);
    } else if (key == u"TrashMoves") {
        set_short(value, m_settings.move_message);
    } else if (key == u"DeleteAction") {
        set_short(value, m_settings.delete_action);
    }
    // Every other name gets no answer: the record stays as the transport filled it.
    return ONESTOP_OK;
}

OneStopStatus TransportCallbackObject::reserved_first()
{
    return ONESTOP_OK;
}
OneStopStatus TransportCallbackObject::reserved_second()
{
    return ONESTOP_OK;
}

OneStopStatus TransportCallbackObject::report_event(TransportEvent* event)
{
    if (!event)
        return ONESTOP_OK;
    TransportHandler* handler = m_handler.load();
    char16_t* text = nullptr;
    if (handler && handler->decode_event(event, &text) == ONESTOP_OK && text) {
        QString const decoded = QString::fromUtf16(text);
        if (m_quiet.load()) {
            std::lock_guard lock(m_mutex);
            m_last_event = decoded;
        } else {
            m_box(decoded);
        }
    }
    // Both calls go to this class's own free(), the partner of allocate(). They are reached
    // whether or not the event was decoded, since this method owns the event; a null `text` is
    // harmless.
    free(text);
    free(event);
    return ONESTOP_OK;
}

// A size of 0 becomes 1, because malloc(0) may return null and that would be reported as out of
// memory.
OneStopStatus TransportCallbackObject::allocate(uint32_t size, void** pointer)
{
    if (!pointer)
        return ONESTOP_E_INVALIDARG;
    *pointer = std::malloc(size ? size : 1);
    return *pointer ? ONESTOP_OK : ONESTOP_E_OUTOFMEMORY;
}

OneStopStatus TransportCallbackObject::free(void* pointer)
{
    std::free(pointer);
    return ONESTOP_OK;
}

} // namespace ambrel
