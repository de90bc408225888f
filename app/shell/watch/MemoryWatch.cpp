/*
 * Compares the available memory from a meminfo file with a threshold and, when it is lower, sends
 * a notification over the bus without blocking. Nothing here runs on a timer: each call of
 * check_memory() is one check, so the caller sets the pace. m_state links the steps. It leaves
 * None when a request goes out, becomes Shown when the reply brings an id, and returns to None on
 * an error reply or when that id is reported closed. The stop callback runs only after a
 * successful reply.
 */
#include "MemoryWatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QVariantMap>

namespace ambrel {

namespace {

constexpr char SERVICE[] = "org.freedesktop.Notifications";
constexpr char PATH[] = "/org/freedesktop/Notifications";
constexpr char INTERFACE[] = "org.freedesktop.Notifications";
constexpr char TITLE[] = "Quillon Rediri";
constexpr uchar URGENCY_NORMAL = 1;

} // namespace

std::optional<uint64_t> available_memory(QString const& meminfo_file)
{
    QFile file(meminfo_file);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc files report a size of 0; readAll() still reads them to the end.
    for (QByteArray const& raw : file.readAll().split('\n')) {
        // Runs of spaces collapse to one, so "MemAvailable:    2048 kB" splits into three fields
        // with the number at index 1.
        QByteArray const line = raw.simplified();
        if (!line.startsWith("MemAvailable:"))
            continue;
        QList<QByteArray> const fields = line.split(' ');
        bool ok = false;
        // With fewer than two fields ok stays false, so a cut-off line is rejected just like one
        // whose value is not a number.
        uint64_t const kilobytes = fields.size() >= 2 ? fields[1].toULongLong(&ok) : 0;
        if (!ok)
            return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

MemoryWatch::MemoryWatch(QDBusConnection bus, std::function<void()> stop_all, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_stop_all(std::move(stop_all))
{
    if (m_bus.isConnected())
        m_bus.connect(
            SERVICE, PATH, INTERFACE, "NotificationClosed", this, SLOT(on_notification_closed(uint, uint)));
}

QString MemoryWatch::warning_text() const
{
    // Four significant digits without trailing zeros: 1536 gives "1.5MB" and 131072 gives "128MB".
    QString const amount = QString::number(m_threshold_kb / 1024.0, 'g', 4) + "MB";
    return QString("<b>%1</b> has detected that less than %2 of program memory is available and this "
                   "may not be enough to run the application efficiently.\n\nPlease free some program "
                   "memory as soon as possible.\n\nThe application will not output any speech or "
                   "respond to voice commands until you select the 'Restart' option from the menu.")
        .arg(TITLE, amount);
}

void MemoryWatch::check_memory()
{
    auto const bytes = available_memory(m_meminfo_file);
    if (!bytes)
        return;
    // Compared in megabytes as single-precision values, so exactly the threshold is not low.
    float const available_mb = float(double(*bytes) / (1024.0 * 1024.0));
    float const threshold_mb = float(m_threshold_kb / 1024.0);
    if (!(available_mb < threshold_mb))
        return;
    // Requested blocks as well as Shown, so a check made before the reply arrives sends no second
    // notification.
    if (m_state != State::None || !m_bus.isConnected())
        return;

    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "Notify");
    QVariantMap hints;
    // The value stays a uchar inside the variant, which Qt sends as a D-Bus byte; a plain int
    // would change the type on the wire.
    hints.insert("urgency", QVariant::fromValue(URGENCY_NORMAL));
    call << QString(TITLE) << uint(0) << QString() << QString(TITLE) << warning_text()
         << QStringList { "default", "Ok" } << hints << int(SHOWN_MS);
    m_state = State::Requested;
    // As a child of this object the watcher is destroyed with it, so the lambda cannot run on a
    // dangling this.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        QDBusPendingReply<uint> const reply = *done;
        // Without a notification there is no warning, and the conversation goes on.
        if (reply.isError()) {
            m_state = State::None;
            return;
        }
        // Id and state are stored before the callback runs, so a callback that calls
        // check_memory() or warning_shown() already sees Shown.
        m_id = reply.value();
        m_state = State::Shown;
        if (m_stop_all)
            m_stop_all();
    });
}

void MemoryWatch::on_notification_closed(uint id, uint)
{
    // The signal reports closings of other programs' notifications too, hence the comparison with
    // m_id.
    if (m_state == State::Shown && id == m_id)
        m_state = State::None;
}

} // namespace ambrel
