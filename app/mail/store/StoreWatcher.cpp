// Store notifications: new mail in the Inbox, the Maildir becoming unreadable, the Maildir
// removed or replaced by another program.

#include "MaildirStore_p.h"

#include <QFile>
#include <QFileSystemWatcher>

#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::store {

namespace {

uint64_t inode_of(QByteArray const& path)
{
    struct stat info {};
    return stat(path.constData(), &info) == 0 ? uint64_t(info.st_ino) : 0;
}

} // namespace

StoreWatcher::StoreWatcher(std::shared_ptr<StoreContext> context)
    : m_context(std::move(context))
    , m_watcher(new QFileSystemWatcher(this))
{
    m_root_inode = inode_of(m_context->root());
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { check(); });
    rewatch();
}

StoreWatcher::~StoreWatcher()
{
    for (auto& [connection, registration] : m_registrations)
        registration.sink->release();
}

uint32_t StoreWatcher::add(uint32_t mask, AdviseSink* sink)
{
    if (!m_known_ready) {
        // What is in the Inbox now is not new.
        if (auto entries = maildir::scan(m_context->root())) {
            for (auto const& entry : *entries)
                m_known.insert(maildir::parse_name(entry.name).unique, true);
        }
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
    AdviseSink* sink = it->second.sink;
    m_registrations.erase(it);
    sink->release();
    return true;
}

void StoreWatcher::rewatch()
{
    QByteArray const& root = m_context->root();
    QStringList paths;
    for (QByteArray path : { root, root + "/new", root + "/cur", root.left(root.lastIndexOf('/')) }) {
        if (!path.isEmpty() && access(path.constData(), F_OK) == 0)
            paths << QFile::decodeName(path);
    }
    QStringList const watched = m_watcher->directories();
    for (QString const& path : paths) {
        if (!watched.contains(path))
            m_watcher->addPath(path);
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
    auto entries = maildir::scan(root);
    if (!entries) {
        if (!m_unreadable) {
            m_unreadable = true;
            notifications.push_back({ fnevCriticalError, {}, {} });
        }
    } else {
        m_unreadable = false;
        QByteArray const inbox = entry_id::folder(m_context->account().name, QByteArray());
        QHash<QByteArray, bool> now;
        now.reserve(qsizetype(entries->size()));
        for (auto const& entry : *entries) {
            QByteArray unique = maildir::parse_name(entry.name).unique;
            if (!m_known.contains(unique))
                notifications.push_back({ fnevNewMail, entry_id::message(m_context->account().name, QByteArray(), unique), inbox });
            now.insert(unique, true);
        }
        m_known = std::move(now);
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
        if (!wanted.empty() && m_registrations.count(connection))
            registration.sink->on_notify(wanted);
    }
}

} // namespace ambrel::store
