// ambrel-mail sync [ACCOUNT]: loads the account's transport library as the application does,
// connects, sends the Outbox, receives, disconnects and prints what the transport said.

#include "Accounts.h"
#include "MailCommand.h"
#include "OneStop.h"
#include "Paths.h"

#include <QFileInfo>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

using namespace ambrel;
using namespace ambrel::mailtool;
using namespace ambrel::transport;

namespace {

// Answers the transport's setting requests from the account's settings and prints what it reports.
class PrintingCallback final : public TransportCallback {
public:
    // Keeps references only, so the settings and the context must outlive the callback.
    PrintingCallback(AccountSettings const& settings, Context& context)
        : m_settings(settings)
        , m_context(context)
    {
    }
    OneStopStatus query_interface(InterfaceId const& id, void** object) override
    {
        // The unknown interface is the single one offered. A refusal also nulls *object, so the
        // caller is not left with a stale pointer; success takes a reference that the caller has
        // to release.
        if (!(id == IID_ONESTOP_UNKNOWN)) {
            *object = nullptr;
            return ONESTOP_E_NOINTERFACE;
        }
        add_ref();
        *object = this;
        return ONESTOP_OK;
    }
    // Lives on the command's stack; the count only guards against early release.
    uint32_t add_ref() override { return ++m_references; }
    // Reaching zero deletes nothing, since the object is a local variable of sync().
    uint32_t release() override { return --m_references; }
    OneStopStatus request_sync(char16_t const*, uint32_t) override { return ONESTOP_OK; }
    OneStopStatus progress(char16_t const*, ProgressItem const* item) override
    {
        // Items without the status text flag, or with a null text, print nothing. The flush makes
        // each line appear while the synchronization is still running.
        if ((item->flags & ONESTOP_PROGRESS_STATUS_TEXT) && item->text)
            m_context.out << QString::fromUtf16(item->text) << "\n";
        m_context.out.flush();
        return ONESTOP_OK;
    }
    OneStopStatus get_setting(char16_t const* name, PropertyValue* value) override;
    OneStopStatus reserved_first() override { return ONESTOP_OK; }
    OneStopStatus reserved_second() override { return ONESTOP_OK; }
    OneStopStatus report_event(TransportEvent* event) override
    {
        char16_t* text = nullptr;
        // Decoding needs the handler, which is why sync() sets it before initialize(). The decoded
        // text belongs to the callback once decode_event() succeeds. Inside this class, free means
        // the member below, not the C function.
        if (handler && handler->decode_event(event, &text) == ONESTOP_OK) {
            reasons << QString::fromUtf16(text);
            free(text);
        }
        // The event is released here whether or not it could be decoded, so a caller must not
        // touch it after this returns.
        free(event);
        return ONESTOP_OK;
    }
    // Memory that crosses the transport boundary is paired as malloc here and std::free in free().
    // Changing one without the other would corrupt the heap.
    OneStopStatus allocate(uint32_t size, void** pointer) override
    {
        *pointer = std::malloc(size);
        return *pointer ? ONESTOP_OK : ONESTOP_E_OUTOFMEMORY;
    }
    OneStopStatus free(void* pointer) override
    {
        std::free(pointer);
        return ONESTOP_OK;
    }

    TransportHandler* handler = nullptr;
    QStringList reasons;

private:
    AccountSettings const& m_settings;
    Context& m_context;
    uint32_t m_references = 1;
};

// Answers by setting name, with the type tag telling the transport which member of the value to
// read. A name that is not listed leaves *value as it came in and still returns ONESTOP_OK.
OneStopStatus PrintingCallback::get_setting(char16_t const* name, PropertyValue* value)
{
    QString const key = QString::fromUtf16(name);
    // Writes the union member that matches the type: 32 bits for ONESTOP_PT_LONG, otherwise the
    // answer narrowed to 16 bits.
    auto number = [&](uint32_t type, int32_t answer) {
        value->type = type;
        if (type == ONESTOP_PT_LONG)
            value->value.i32 = answer;
        else
            value->value.i16 = int16_t(answer);
    };
    if (key == "ReturnAddress") {
        QString const& user = m_settings.user_name;
        void* block = nullptr;
        // The size is in bytes and includes the terminating zero: a three-letter user name needs
        // (3 + 1) * 2 = 8.
        auto const bytes = uint32_t((user.size() + 1) * sizeof(char16_t));
        if (allocate(bytes, &block) == ONESTOP_OK) {
            // The copy comes from allocate(), so it can be given back through free() and does not
            // depend on the settings' string.
            std::memcpy(block, user.utf16(), bytes);
            value->type = ONESTOP_PT_UNICODE;
            value->value.text = static_cast<char16_t*>(block);
        }
    } else if (key == "FetchSize") {
        number(ONESTOP_PT_LONG, int32_t(m_settings.fetch_size));
    } else if (key == "AgeFilter") {
        number(ONESTOP_PT_I2, m_settings.age_filter);
    } else if (key == "SaveSent" || key == "AddLeading") {
        number(ONESTOP_PT_I2, 0);
    } else if (key == "SMSUnicode") {
        number(ONESTOP_PT_I2, 1);
    } else if (key == "SMTPAuthenticate") {
        number(ONESTOP_PT_I2, m_settings.smtp_authenticate);
    } else if (key == "IncludeOriginal") {
        number(ONESTOP_PT_I2, m_settings.include_original);
    } else if (key == "IndentBody") {
        number(ONESTOP_PT_I2, m_settings.indent_body);
    } else if (key == "TrashMoves") {
        number(ONESTOP_PT_I2, m_settings.move_message);
    } else if (key == "DeleteAction") {
        number(ONESTOP_PT_I2, m_settings.delete_action);
    }
    return ONESTOP_OK;
}

// Closes the library when sync() returns. It is declared before the handler is created, and
// finish() releases the handler first, so no transport code runs after it has been unloaded.
struct Library {
    void* handle = nullptr;
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
};

int sync(Context& context)
{
    MessageStoreSession& session = context.session;
    if (context.arguments.size() > 1)
        return usage_error(context, "sync takes at most one account name");
    int index = session.open_store_index();
    // Without an argument the settings main() already loaded are used; a named account replaces
    // them here.
    if (!context.arguments.isEmpty()) {
        index = session.accounts().names.indexOf(context.arguments.front());
        if (index < 0)
            return usage_error(context, QString("there is no account \"%1\"").arg(context.arguments.front()));
        session.load_account_settings(index);
    }
    AccountSettings const& settings = session.account_settings();
    if (!settings.internet_account) {
        context.err << "ambrel-mail: \"" << settings.account_name << "\" is not an IMAP4 or POP3 account\n";
        return 1;
    }
    QString library_path = settings.transport_library;
    // A bare file name is looked up in library_dir(), an absolute path is used as it is.
    if (QFileInfo(library_path).isRelative())
        library_path = library_dir() + "/" + library_path;
    // RTLD_NOW makes unresolved functions fail here, where the error can be reported, rather than
    // in the middle of a synchronization.
    Library library { dlopen(library_path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL) };
    auto factory = library.handle
        ? reinterpret_cast<OneStopFactoryFunction>(dlsym(library.handle, ONESTOP_FACTORY_NAME))
        : nullptr;
    if (!factory) {
        context.err << "ambrel-mail: the transport library " << library_path << " cannot be loaded\n";
        return 1;
    }
    TransportHandler* handler = nullptr;
    // A factory that reports success but gives no handler is treated as a failure too.
    if (factory(reinterpret_cast<char16_t const*>(settings.transport_type.utf16()), &handler) != ONESTOP_OK
        || !handler) {
        context.err << "ambrel-mail: the transport library has no " << settings.transport_type
                    << " transport\n";
        return 1;
    }
    PrintingCallback callback(settings, context);
    callback.handler = handler;
    // Every exit after the factory has succeeded goes through here, so the handler is released
    // exactly once. The collected reasons are printed even when the status is ONESTOP_OK.
    auto finish = [&](OneStopStatus status) {
        for (QString const& reason : callback.reasons)
            context.err << "ambrel-mail: " << reason << "\n";
        handler->release();
        return status == ONESTOP_OK ? 0 : 1;
    };
    OneStopStatus status = handler->initialize(
        &callback, reinterpret_cast<char16_t const*>(settings.account_name.utf16()), nullptr);
    if (status != ONESTOP_OK)
        return finish(status);
    {
        // The inner block destroys the credentials object as soon as connect() has returned.
        CredentialsBlock credentials(settings.user_name.toStdU16String(), settings.password.toStdU16String());
        status = handler->connect(0, credentials.record());
    }
    if (status != ONESTOP_OK) {
        // A failed connect is still shut down, because initialize() succeeded, but there is no
        // connection to disconnect.
        handler->shut_down(0);
        return finish(status);
    }
    // The empty braces zero the value, so setting the boolean type makes it false. Both
    // capabilities must be switched off before synchronize() runs.
    PropertyValue off {};
    off.type = ONESTOP_PT_BOOLEAN;
    handler->set_capability(u"Folders", &off);
    handler->set_capability(u"SyncHierarchy", &off);
    SyncRequest request;
    status = handler->synchronize(&request);
    // Shut down and disconnect run whatever synchronize() returned; the exit status comes from
    // synchronize() alone.
    handler->shut_down(0);
    handler->disconnect(0);
    return finish(status);
}

} // namespace

AMBREL_MAIL_COMMAND("sync", "[ACCOUNT]", "send the Outbox and receive new mail of an internet account", sync);
