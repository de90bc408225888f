// Store notifications: new mail in the Inbox, the Maildir becoming unreadable, the Maildir
// removed or replaced by another program.

#include "MaildirStore_p.h"

#include <QSocketNotifier>
#include <QSet>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::store {

namespace {

// Compares the Inbox with a remembered snapshot when a watched directory changes, and tells the
// registered sinks what is different. A directory change leads to check(), which first makes sure
// the root is still the same directory, then refreshes the Inbox, collects notifications, renews
// the watches and hands the list to deliver(). The snapshot in m_known is the baseline: the first
// add() or a successful check() sets it, and later successful checks move it forward. Once the
// root is found gone, check() does nothing more for the life of the object.
uint64_t inode_of(QByteArray const& path)
{
    struct stat info { };
    return stat(path.constData(), &info) == 0 ? uint64_t(info.st_ino) : 0;
}

// The uniques of `now` that `before` did not hold. Parts that did not change are shared by the
// two snapshots, so only the changed ones are compared.
std::vector<QByteArray> arrivals(Snapshot const* before, Snapshot const& now)
{
    std::vector<QByteArray> result;
    if (!before || before == &now)
        return result; // nothing was known to compare with
    auto changed = [&](auto part) { return (before->*part)() != (now.*part)(); };
    auto const parts = { &Snapshot::cur_part, &Snapshot::new_part };
    // Both changed parts of the old snapshot go into one set, so a message that only moved from
    // one part to the other is not an arrival: its unique is already in the set when the other
    // part is searched.
    QSet<QByteArray> known;
    for (auto part : parts) {
        if (!changed(part) || !(before->*part)())
            continue;
        for (SnapshotItem const& item : *(before->*part)())
            known.insert(item.unique());
    }
    for (auto part : parts) {
        if (!changed(part) || !(now.*part)())
            continue;
        for (SnapshotItem const& item : *(now.*part)()) {
            if (!known.contains(item.unique()))
                result.push_back(item.unique());
        }
    }
    return result;
}

} // namespace

StoreWatcher::StoreWatcher(std::shared_ptr<StoreContext> context)
    : m_context(std::move(context))
    , m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    m_root_inode = inode_of(m_context->root());
    if (m_inotify >= 0) {
        m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            // Everything queued counts as one change: the check looks at the folder as it is.
            alignas(inotify_event) char buffer[16 * 1024];
            while (::read(m_inotify, buffer, sizeof buffer) > 0) { }
            check();
        });
    }
    rewatch();
}

StoreWatcher::~StoreWatcher()
{
    for (auto& [connection, registration] : m_registrations)
        registration.sink->release();
    if (m_inotify >= 0)
        ::close(m_inotify);
}

uint32_t StoreWatcher::add(uint32_t mask, AdviseSink* sink)
{
    if (!m_known_ready) {
        // What is in the Inbox now is not new. While its cache describes it whole, that is the
        // cache's rows up to this save, and nothing needs loading yet.
        auto inbox = m_context->folder(QByteArray());
        if (auto peek = inbox->peek_cache())
            m_known_save = peek->generation;
        else if (auto snapshot = inbox->refresh())
            m_known = *snapshot;
        m_known_ready = true;
    }
    sink->add_ref();
    uint32_t connection = m_next++;
    m_registrations[connection] = { mask, sink };
    return connection;
}

bool StoreWatcher::remove(uint32_t connection)
{
    auto it = m_registrations.find(connection);
    if (it == m_registrations.end())
        return false;
    // Copied out because erase() invalidates the iterator. The entry goes before the reference
    // does, so deliver() no longer finds a connection whose sink was released.
    AdviseSink* sink = it->second.sink;
    m_registrations.erase(it);
    sink->release();
    return true;
}

void StoreWatcher::rewatch()
{
    if (m_inotify < 0)
        return;
    // Entries made, removed and renamed, and the attributes of the entries of the root and the
    // folder holding it (cur/ and new/ made unreadable). cur/ and new/ are watched for their
    // entries only: watching a large directory's files' own changes would cost the kernel a
    // mark on each of them.
    constexpr uint32_t ENTRIES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
        | IN_MOVE_SELF | IN_ONLYDIR;
    QByteArray const& root = m_context->root();
    std::pair<QByteArray, uint32_t> const paths[] = { { root, ENTRIES | IN_ATTRIB },
        { root + "/new", ENTRIES }, { root + "/cur", ENTRIES },
        { root.left(root.lastIndexOf('/')), ENTRIES | IN_ATTRIB } };
    for (auto const& [path, mask] : paths) {
        if (path.isEmpty() || access(path.constData(), F_OK) != 0)
            continue;
        (void)inotify_add_watch(m_inotify, path.constData(), mask); // again: the same watch
    }
}

void StoreWatcher::check()
{
    if (m_gone)
        return;
    std::vector<Notification> notifications;
    QByteArray const& root = m_context->root();
    uint64_t const inode = inode_of(root);
    if (inode == 0 || inode != m_root_inode) {
        m_gone = true;
        notifications.push_back({ fnevExtended, {}, {} });
        deliver(notifications);
        return;
    }
    auto snapshot = m_context->folder(QByteArray())->refresh();
    if (!snapshot) {
        if (!m_unreadable) {
            m_unreadable = true;
            notifications.push_back({ fnevCriticalError, {}, {} });
        }
    } else {
        m_unreadable = false;
        QByteArray const inbox = entry_id::folder(m_context->account().name, QByteArray());
        std::vector<QByteArray> arrived;
        if (m_known_save) {
            // Messages the cache first listed after that save, and still here.
            QSet<QByteArray> later;
            for (QByteArray& unique : m_context->folder(QByteArray())->cache().saved_since(*m_known_save))
                later.insert(std::move(unique));
            for (size_t i = 0; !later.isEmpty() && i < (*snapshot)->size(); ++i) {
                SnapshotItem const& item = (**snapshot)[i];
                if (later.remove(QByteArray::fromRawData(item.file.constData(), item.unique_size)))
                    arrived.push_back(item.unique());
            }
            m_known_save.reset();
        } else {
            arrived = arrivals(m_known.get(), **snapshot);
        }
        for (QByteArray const& unique : arrived)
            notifications.push_back(
                { fnevNewMail, entry_id::message(m_context->account().name, QByteArray(), unique), inbox });
        m_known = *snapshot;
    }
    rewatch();
    deliver(notifications);
}

void StoreWatcher::deliver(std::vector<Notification> const& notifications)
{
    if (notifications.empty())
        return;
    // A sink may unadvise while being told; work on a copy of the registrations.
    auto registrations = m_registrations;
    for (auto& [connection, registration] : registrations) {
        std::vector<Notification> wanted;
        for (auto const& notification : notifications)
            if (registration.mask & notification.event_type)
                wanted.push_back(notification);
        // Looked up again because a sink told earlier in this loop may have removed this
        // connection, which released its reference.
        if (!wanted.empty() && m_registrations.count(connection))
            registration.sink->on_notify(wanted);
    }
}

} // namespace ambrel::store
