#pragma once

// The transport library as the application loads it, a callback that records what the library
// reports, and a Dovecot user of the test's own (so tests can run side by side).

#include "OneStop.h"
#include "TestEnvironment.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

namespace ambrel::testing {

using namespace ambrel::transport;

class RecordingCallback final : public TransportCallback {
public:
    OneStopStatus query_interface(InterfaceId const& id, void** object) override;
    uint32_t add_ref() override { return ++m_references; }
    uint32_t release() override { return --m_references; }
    OneStopStatus request_sync(char16_t const*, uint32_t) override { return ONESTOP_OK; }
    OneStopStatus progress(char16_t const* account, ProgressItem const* item) override;
    OneStopStatus get_setting(char16_t const* name, PropertyValue* value) override;
    OneStopStatus reserved_first() override { return ONESTOP_OK; }
    OneStopStatus reserved_second() override { return ONESTOP_OK; }
    OneStopStatus report_event(TransportEvent* event) override;
    OneStopStatus allocate(uint32_t size, void** pointer) override;
    OneStopStatus free(void* pointer) override;

    TransportHandler* handler = nullptr; // for decode_event
    std::map<QString, int> settings; // answered as 16-bit numbers, FetchSize as 32-bit
    QStringList progress_texts;
    struct Event {
        OneStopStatus status;
        QString text;
    };
    std::vector<Event> events;
    uint32_t m_references = 1;
    int blocks = 0; // allocated and not yet freed
};

// A Dovecot user made for one test, with its server Maildir.
struct ServerUser {
    QString name;
    QString password;
    QString maildir; // on the server side

    // Adds the user to Dovecot's users file and waits until Dovecot accepts it.
    static ServerUser create(QString const& label);
    bool can_log_in() const;
    // Writes a message straight into the server's Maildir (Dovecot indexes it on next SELECT);
    // the file's time, when given, is the message's arrival time there.
    void deliver(QByteArray const& bytes, QByteArray const& folder = {}, int64_t arrival = 0) const;
    // Runs one IMAP command in `mailbox` and returns the untagged answers.
    QByteArray imap(QByteArray const& command, QByteArray const& mailbox = "INBOX") const;
    // UID -> flags text ("\Seen \Flagged") of the server's messages in `mailbox`.
    std::map<uint32_t, QString> flags(QByteArray const& mailbox = "INBOX") const;
};

bool services_running();
int port(int offset); // TEST_PORT_BASE + offset
QString test_ca();

// One account of accounts.conf written into the test's config folder, and a loaded handler.
class TransportFixture {
public:
    TransportFixture();
    ~TransportFixture();

    // The account "Remote" of `type` with extra lines `settings` ("key = value\n...").
    void write_account(QString const& type, ServerUser const& user, QByteArray const& settings);
    QString local_maildir() const { return m_environment.path("mail"); }

    // Loads the library, makes and initialises a handler. Returns the first failing status.
    OneStopStatus start(QString const& type);
    OneStopStatus connect(QString const& password, QString const& user = {});
    OneStopStatus synchronize();
    void stop();

    // Files of a local folder ("" is the Inbox, ".Sent Items" ...): unique -> file contents.
    std::map<QByteArray, QByteArray> local_messages(QString const& folder = {}) const;
    // File names (with flags) of a local folder.
    QStringList local_names(QString const& folder = {}) const;

    RecordingCallback callback;
    TransportHandler* handler = nullptr;

private:
    TestEnvironment m_environment;
    void* m_library = nullptr;
};

// A small message with `subject` and a body naming it.
QByteArray message(QByteArray const& subject, QByteArray const& to = "someone@localhost",
    QByteArray const& extra_headers = {});

} // namespace ambrel::testing
