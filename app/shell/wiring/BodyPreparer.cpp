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
    prepared.length = body.size();
    prepared.shown = body.left(SHOWN_BODY_LIMIT);
    prepared.spoken = BodyReader::spoken_form(std::move(body));
    return prepared;
}

void BodyPreparer::with_selected_body(std::function<void(PreparedBody const&)> ready)
{
    auto file = m_reader.selected_body_file();
    struct stat info { };
    if (!file || file->path.isEmpty() || stat(QFile::encodeName(file->path).constData(), &info) != 0) {
        ready(PreparedBody {});
        return;
    }
    Key const key { file->entry_id, quint64(info.st_ino), qint64(info.st_size),
        qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec };
    if (m_prepared_key == key) {
        ready(m_prepared);
        return;
    }
    if (m_pending_key == key) {
        m_waiting.push_back(std::move(ready));
        return;
    }
    if (key.size <= AT_ONCE_LIMIT) {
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
