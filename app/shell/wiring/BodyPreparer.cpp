/*
 * Turns message files into text for the page and for speech and into attachment lists, each result
 * filed under a key made from the file's state on disk. One body is kept at a time, while
 * attachment lists stay in m_found by message. with_selected_body() answers from the kept body,
 * joins the job named by m_pending_key or starts a new reading. Body and attachment jobs both end
 * in found(), so either kind answers the callers held in m_finding.
 */
#include "BodyPreparer.h"

#include "BodyReader.h"
#include "MessagePage.h"

#include <QFile>

#include <sys/stat.h>

namespace ambrel {

BodyPreparer::BodyPreparer(MessageReader& reader, Worker& worker)
    : m_reader(reader)
    , m_worker(worker)
{
}

PreparedBody BodyPreparer::prepare(BodyFile const& file, bool with_attachments)
{
    PreparedBody prepared;
    prepared.entry_id = file.entry_id;
    if (with_attachments)
        prepared.attachments.emplace();
    QString body = read_body_file(file, with_attachments ? &*prepared.attachments : nullptr);
    // Length and excerpt are taken before the body is moved away; a body ten characters over
    // SHOWN_BODY_LIMIT keeps its full length here.
    prepared.length = body.size();
    prepared.shown = body.left(SHOWN_BODY_LIMIT);
    prepared.spoken = BodyReader::spoken_form(std::move(body));
    return prepared;
}

std::optional<BodyPreparer::Key> BodyPreparer::key_of(BodyFile const& file)
{
    struct stat info { };
    if (file.path.isEmpty() || stat(QFile::encodeName(file.path).constData(), &info) != 0)
        return std::nullopt;
    return Key { file.entry_id, quint64(info.st_ino), qint64(info.st_size),
        qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec };
}

bool BodyPreparer::read_at_once(BodyFile const& file)
{
    auto const key = key_of(file);
    return !key || key->size <= AT_ONCE_LIMIT;
}

std::vector<FileAttachment> const* BodyPreparer::known(Key const& key) const
{
    // The pointer leads into m_found and holds only until found() replaces the entry or empties
    // the map.
    auto const it = m_found.find(key.entry_id);
    return it != m_found.end() && it->second.key == key ? &it->second.attachments : nullptr;
}

std::vector<FileAttachment> const* BodyPreparer::known_attachments(BodyFile const& file)
{
    auto const key = key_of(file);
    return key ? known(*key) : nullptr;
}

void BodyPreparer::with_attachments(BodyFile const& file, FoundReady ready)
{
    auto const key = key_of(file);
    if (!key) {
        ready({});
        return;
    }
    if (auto const* attachments = known(*key)) {
        ready(*attachments);
        return;
    }
    Finding& finding = m_finding[key->entry_id];
    // Compared before the key is overwritten below, or a changed file would look as if its job
    // were already running.
    bool const running = !finding.waiting.empty() && finding.key == *key;
    // Those who asked of an older state of the file are answered with this one's.
    finding.key = *key;
    finding.waiting.push_back(std::move(ready));
    // A body job for the same file state brings the attachments too, so no second job is started.
    if (running || m_pending_key == *key)
        return;
    m_worker.run<std::vector<FileAttachment>>([path = file.path] { return read_file_attachments(path); },
        [this, key = *key](std::vector<FileAttachment> attachments) { found(key, attachments); });
}

void BodyPreparer::found(Key const& key, std::vector<FileAttachment> const& attachments)
{
    // The caller's list must not lie in m_found, since emptying the map here would destroy the
    // list before it is copied.
    if (m_found.size() >= 512)
        m_found.clear();
    m_found[key.entry_id] = { key, attachments };
    auto const it = m_finding.find(key.entry_id);
    // An answer for another state of the file is kept, but the waiters stay until the job for
    // their own key ends.
    if (it == m_finding.end() || it->second.key != key)
        return;
    // Taken out before the calls, so a waiter that asks again cannot disturb the list being
    // walked.
    auto waiting = std::move(it->second.waiting);
    m_finding.erase(it);
    for (auto& waiter : waiting)
        waiter(attachments);
}

void BodyPreparer::with_attachment_data(
    QString const& path, uint32_t number, std::function<void(std::optional<QByteArray>)> ready)
{
    m_worker.run<std::optional<QByteArray>>(
        [path, number] { return read_file_attachment(path, number); }, std::move(ready));
}

void BodyPreparer::with_selected_body(std::function<void(PreparedBody const&)> ready)
{
    auto file = m_reader.selected_body_file();
    auto const found_key = file ? key_of(*file) : std::nullopt;
    if (!found_key) {
        ready(PreparedBody {});
        return;
    }
    Key const key = *found_key;
    if (m_prepared_key == key) {
        // Those who wait for the attachments find them, however many files were seen since.
        if (m_prepared.attachments)
            found(key, *m_prepared.attachments);
        ready(m_prepared);
        return;
    }
    if (m_pending_key == key) {
        m_waiting.push_back(std::move(ready));
        return;
    }
    if (key.size <= AT_ONCE_LIMIT) {
        // The attachments stay disengaged here, which tells a small file from one the worker has
        // read.
        m_prepared = prepare(*file);
        m_prepared_key = key;
        ready(m_prepared);
        return;
    }
    // A job still running for another message is left to finish; its answer is dropped.
    m_pending_key = key;
    m_waiting.clear();
    m_waiting.push_back(std::move(ready));
    m_worker.run<PreparedBody>([file = *file] { return prepare(file, true); },
        [this, key](PreparedBody prepared) {
            // Comes before the pending check, so a job overtaken by another message still answers
            // those waiting for its attachments.
            found(key, *prepared.attachments);
            if (m_pending_key != key)
                return;
            m_pending_key.reset();
            m_prepared = prepared;
            m_prepared_key = key;
            // Those answered may ask again; they find it prepared.
            auto waiting = std::move(m_waiting);
            m_waiting.clear();
            for (auto& waiter : waiting)
                waiter(prepared);
        });
}

} // namespace ambrel
