/*
 * Gives transport tests both ends of a connection: a throwaway Dovecot account on the server side,
 * and the transport library, loaded at run time, on the client side. A test creates a user, writes
 * an account file for it, then calls start, connect and synchronize in that order and compares the
 * server's mail with the local Maildir. The library reports back through the recording callback,
 * which also counts the memory blocks it has handed out. The server's folder, certificate and port
 * base come from environment variables.
 */
#include "TransportFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cstdlib>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::testing {

OneStopStatus RecordingCallback::query_interface(InterfaceId const& id, void** object)
{
    return answer_base_interface(this, id, object);
}

OneStopStatus RecordingCallback::progress(char16_t const*, ProgressItem const* item)
{
    // Items without the status text bit leave no trace in progress_texts.
    if (item->flags & ONESTOP_PROGRESS_STATUS_TEXT)
        progress_texts << QString::fromUtf16(item->text);
    return ONESTOP_OK;
}

OneStopStatus RecordingCallback::get_setting(char16_t const* name, PropertyValue* value)
{
    auto it = settings.find(QString::fromUtf16(name));
    // An unknown name still returns OK and leaves `value` as the caller filled it, so a test lists
    // only the settings it wants to change.
    if (it == settings.end())
        return ONESTOP_OK;
    if (it->first == "FetchSize") {
        value->type = ONESTOP_PT_LONG;
        value->value.i32 = it->second;
    } else {
        value->type = ONESTOP_PT_I2;
        value->value.i16 = int16_t(it->second);
    }
    return ONESTOP_OK;
}

// Takes ownership of `event` and of the decoded text. Both go back through this class's own free,
// not the C one, so that `blocks` returns to its earlier value once the report is handled. Without
// a handler, or when decoding fails, the event is still recorded, with an empty text.
OneStopStatus RecordingCallback::report_event(TransportEvent* event)
{
    char16_t* text = nullptr;
    QString decoded;
    if (handler && handler->decode_event(event, &text) == ONESTOP_OK) {
        decoded = QString::fromUtf16(text);
        free(text);
    }
    events.push_back({ event->status, decoded });
    free(event);
    return ONESTOP_OK;
}

OneStopStatus RecordingCallback::allocate(uint32_t size, void** pointer)
{
    *pointer = std::malloc(size);
    if (!*pointer)
        return ONESTOP_E_OUTOFMEMORY;
    ++blocks;
    return ONESTOP_OK;
}

OneStopStatus RecordingCallback::free(void* pointer)
{
    // A null pointer was never counted by allocate, so it must not lower the count either.
    if (pointer)
        --blocks;
    std::free(pointer);
    return ONESTOP_OK;
}

bool services_running()
{
    // Looks only at the environment; no connection is tried.
    return !qgetenv("TEST_SERVICES_DIR").isEmpty() && !qgetenv("TEST_CA").isEmpty();
}

int port(int offset)
{
    QByteArray const base = qgetenv("TEST_PORT_BASE");
    // Tests pass the standard port number as the offset: with the default base, port(993) is 31993
    // and port(25) is 31025.
    return (base.isEmpty() ? 31000 : base.toInt()) + offset;
}

QString test_ca()
{
    return QString::fromLocal8Bit(qgetenv("TEST_CA"));
}

namespace {

QString services_dir()
{
    return QString::fromLocal8Bit(qgetenv("TEST_SERVICES_DIR"));
}

void give_to_mail_user(QString const& path)
{
    QProcess::execute("chown", { "-R", "mail:mail", path });
}

size_t collect(char* data, size_t size, size_t count, void* out)
{
    // libcurl may deliver one answer in several pieces, so each is appended. Returning anything
    // but the full byte count would make it abort the transfer.
    static_cast<QByteArray*>(out)->append(data, qsizetype(size * count));
    return size * count;
}

} // namespace

ServerUser ServerUser::create(QString const& label)
{
    ServerUser user;
    // Process id and random number keep names apart between test processes and between users of
    // one process.
    user.name
        = QString("%1-%2-%3").arg(label).arg(getpid()).arg(QRandomGenerator::global()->bounded(1000000));
    user.password = "pw" + QString::number(QRandomGenerator::global()->bounded(1000000000));
    user.maildir = services_dir() + "/mail/" + user.name;
    // One write with O_APPEND, so that tests adding users at the same time do not mix lines.
    QByteArray const line
        = QString("%1:{PLAIN}%2:8:8::%3/home/%1::\n").arg(user.name, user.password, services_dir()).toUtf8();
    // There is no O_CREAT: the users file must already exist.
    int fd = open((services_dir() + "/users").toLocal8Bit().constData(), O_WRONLY | O_APPEND);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, line.constData(), size_t(line.size())), line.size());
    close(fd);
    // Dovecot looks at the users file at most once a second: wait until it knows the user.
    for (int attempt = 0; attempt < 50 && !user.can_log_in(); ++attempt)
        usleep(100 * 1000);
    // The loop above makes at most 50 login attempts with 100 ms between them, so the pauses add
    // up to 5 seconds at most.
    return user;
}

// Follows the Maildir delivery order: write the file under tmp, then rename it into new, so that
// the server cannot pick up a half-written message.
void ServerUser::deliver(QByteArray const& bytes, QByteArray const& folder, int64_t arrival) const
{
    static int counter = 0;
    // Subfolders lie beside the Inbox with a leading dot: folder "Work" becomes maildir/.Work.
    QString const dir = maildir + (folder.isEmpty() ? QString() : "/." + QString::fromUtf8(folder));
    for (char const* sub : { "cur", "new", "tmp" })
        QDir().mkpath(dir + "/" + sub);
    // The counter separates messages delivered within the same second by one process.
    QString const file_name
        = QString("%1.T%2_%3.test").arg(QDateTime::currentSecsSinceEpoch()).arg(getpid()).arg(++counter);
    QFile file(dir + "/tmp/" + file_name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    if (arrival) {
        // The time is set before the rename, which keeps it, so the message already has its
        // arrival time when it appears in new. Zero leaves the time of writing.
        timespec const times[2] = { { arrival, 0 }, { arrival, 0 } };
        utimensat(AT_FDCWD, (dir + "/tmp/" + file_name).toLocal8Bit().constData(), times, 0);
    }
    ASSERT_TRUE(QFile::rename(dir + "/tmp/" + file_name, dir + "/new/" + file_name));
    // The whole tree is handed over, because mkpath may have just made folders owned by the test's
    // user.
    give_to_mail_user(maildir);
}

// Reports a failed login by its result alone, without a test failure, because create calls it
// repeatedly while Dovecot does not know the user yet.
bool ServerUser::can_log_in() const
{
    QByteArray const url = "imaps://127.0.0.1:" + QByteArray::number(port(993)) + "/";
    QByteArray const ca = test_ca().toLocal8Bit();
    QByteArray const user = name.toUtf8();
    QByteArray const secret = password.toUtf8();
    QByteArray answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code == CURLE_OK;
}

QByteArray ServerUser::imap(QByteArray const& command, QByteArray const& mailbox) const
{
    // With a mailbox in the URL, libcurl selects it before it sends the custom command.
    QByteArray const url = "imaps://127.0.0.1:" + QByteArray::number(port(993)) + "/" + mailbox;
    QByteArray const ca = test_ca().toLocal8Bit();
    QByteArray const user = name.toUtf8();
    QByteArray const secret = password.toUtf8();
    QByteArray answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Unlike in can_log_in, a failure here fails the test; whatever arrived before it is still
    // returned.
    EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code) << " for " << command.toStdString();
    return answer;
}

std::map<uint32_t, QString> ServerUser::flags(QByteArray const& mailbox) const
{
    std::map<uint32_t, QString> result;
    QByteArray const answer = imap("UID FETCH 1:* (UID FLAGS)", mailbox);
    static QRegularExpression const line(R"(UID (\d+) FLAGS \(([^)]*)\))");
    auto it = line.globalMatch(QString::fromUtf8(answer));
    while (it.hasNext()) {
        auto match = it.next();
        // "UID 7 FLAGS (\Seen)" stores "\Seen" under 7. A message without flags gets an entry with
        // an empty text, so the map also tells which messages exist.
        result[match.captured(1).toUInt()] = match.captured(2);
    }
    // Dovecot may answer FLAGS before UID.
    static QRegularExpression const other(R"(FLAGS \(([^)]*)\) UID (\d+))");
    auto more = other.globalMatch(QString::fromUtf8(answer));
    while (more.hasNext()) {
        auto match = more.next();
        result[match.captured(2).toUInt()] = match.captured(1);
    }
    return result;
}

TransportFixture::TransportFixture() = default;

TransportFixture::~TransportFixture()
{
    // Runs before the members are destroyed, so the handler is released while the callback it was
    // given still exists, even if a test ended early.
    stop();
}

void TransportFixture::write_account(QString const& type, ServerUser const& user, QByteArray const& settings)
{
    QDir().mkpath(m_environment.path("config/ambrel"));
    // Opening for writing empties the file, so a second call replaces the earlier account.
    QFile file(m_environment.path("config/ambrel/accounts.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    bool const imap = type == "IMAP4";
    QByteArray text = "[Remote]\nTYPE = " + type.toUtf8()
        + "\nDLL = libambrel-transport.so\nserver = 127.0.0.1\n"
        + "port = " + QByteArray::number(port(imap ? 993 : 995)) + "\nsecurity = tls\n"
        + "smtp_port = " + QByteArray::number(port(25)) + "\nsmtp_security = starttls\n"
        + "user = " + user.name.toUtf8() + "\nca_file = " + test_ca().toLocal8Bit()
        + "\nmaildir = " + local_maildir().toLocal8Bit() + "\ntimeout = 10\n";
    // Later lines of the same key win, so `settings` can override the ones above.
    file.write(text + settings);
}

OneStopStatus TransportFixture::start(QString const& type)
{
    QString const path = qEnvironmentVariable("AMBREL_LIB_DIR") + "/libambrel-transport.so";
    // RTLD_NOW resolves every function at load time, so a missing one fails here and not in the
    // middle of a test.
    m_library = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_TRUE(m_library) << dlerror();
    if (!m_library)
        return ONESTOP_E_FAIL;
    auto factory = reinterpret_cast<OneStopFactoryFunction>(dlsym(m_library, ONESTOP_FACTORY_NAME));
    EXPECT_TRUE(factory);
    if (!factory)
        return ONESTOP_E_FAIL;
    OneStopStatus status = factory(reinterpret_cast<char16_t const*>(type.utf16()), &handler);
    if (status != ONESTOP_OK)
        return status;
    // Must come before initialize, so that events reported during it can already be decoded.
    callback.handler = handler;
    return handler->initialize(&callback, u"Remote", nullptr);
}

OneStopStatus TransportFixture::connect(QString const& password, QString const& user)
{
    // The block is a local, so the record passed to the handler lives only until this call
    // returns.
    CredentialsBlock credentials(user.toStdU16String(), password.toStdU16String());
    return handler->connect(0, credentials.record());
}

OneStopStatus TransportFixture::synchronize()
{
    SyncRequest request;
    return handler->synchronize(&request);
}

// The order matters: the handler's code lives in the library, so it is disconnected and released
// before the library is unloaded. Clearing both pointers turns a second call, such as the
// destructor's, into a no-op.
void TransportFixture::stop()
{
    if (handler) {
        handler->disconnect(0);
        handler->release();
        handler = nullptr;
    }
    if (m_library) {
        dlclose(m_library);
        m_library = nullptr;
    }
}

std::map<QByteArray, QByteArray> TransportFixture::local_messages(QString const& folder) const
{
    std::map<QByteArray, QByteArray> result;
    for (char const* sub : { "/new", "/cur" }) {
        QDir dir(local_maildir() + (folder.isEmpty() ? QString() : "/" + folder) + sub);
        for (QString const& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            // The key ends at the first colon: "12.T3:2,S" is stored as "12.T3", so a message
            // keeps its key when its flags change or it moves from new to cur.
            if (file.open(QIODevice::ReadOnly))
                result[name.section(':', 0, 0).toUtf8()] = file.readAll();
        }
    }
    return result;
}

QStringList TransportFixture::local_names(QString const& folder) const
{
    QStringList result;
    for (char const* sub : { "/new", "/cur" })
        result += QDir(local_maildir() + (folder.isEmpty() ? QString() : "/" + folder) + sub)
                      .entryList(QDir::Files);
    return result;
}

// The Message-ID is the subject in hex ("Hi" gives 4869), so equal subjects give equal IDs.
// `extra_headers` must end each line with a newline, since the Date header follows directly.
QByteArray message(QByteArray const& subject, QByteArray const& to, QByteArray const& extra_headers)
{
    return "From: Zoe <zoe@localhost>\nTo: " + to + "\nSubject: " + subject + "\n" + extra_headers
        + "Date: Mon, 21 Dec 2026 10:00:00 +0000\nMessage-ID: <" + subject.toHex() + "@localhost>\n\nBody of "
        + subject + ".\n";
}

} // namespace ambrel::testing
