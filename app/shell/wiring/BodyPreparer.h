#pragma once

// The selected message's body, read and prepared once for the message page and for speech,
// and for a big file the attachments the page, the Inbox rows, the header and the voice
// playback need.
// A small message file is read at once; a bigger one on the worker, so that its size never
// holds the window, and whoever asked meanwhile is answered in order when it is ready.

#include "MessageReader.h"
#include "Worker.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace ambrel {

struct PreparedBody {
    // What the page shows of the body, and the whole body's length.
    QString shown;
    qsizetype length = 0;
    // The body as it is read aloud (BodyReader::spoken_form).
    QString spoken;
    // The message, and its attachments when the worker read the file: they are found in the
    // same parse, so that listing them never holds the window either.
    QByteArray entry_id;
    std::optional<std::vector<FileAttachment>> attachments;
};

class BodyPreparer {
public:
    // Files up to this size are read on the user-interface thread: they take no longer than
    // a frame.
    static constexpr qint64 AT_ONCE_LIMIT = 256 * 1024;

    BodyPreparer(MessageReader& reader, Worker& worker);

    // Hands `ready` the selected message's body, at once when it is small or prepared already,
    // else once the worker has prepared it. A message that cannot be opened has an empty body.
    void with_selected_body(std::function<void(PreparedBody const&)> ready);

    // Reads and prepares the body of `file`, and its attachments when asked. Any thread.
    static PreparedBody prepare(BodyFile const& file, bool with_attachments = false);

    // Whether `file` is small enough for the store to read here (or cannot be looked at, which
    // the store reports as it always has).
    static bool read_at_once(BodyFile const& file);
    // The attachments of a big `file` found already (by this or an earlier question), or null.
    std::vector<FileAttachment> const* known_attachments(BodyFile const& file);
    // Hands `found` the attachments of a big `file`: at once when they are known, else once
    // the worker has found them (in the body's job when one runs for this file).
    void with_attachments(
        BodyFile const& file, std::function<void(std::vector<FileAttachment> const&)> found);
    // Hands `ready` the data of attachment `number` of the message file at `path`, read on the
    // worker; empty when there is none.
    void with_attachment_data(
        QString const& path, uint32_t number, std::function<void(std::optional<QByteArray>)> ready);

private:
    // The message and the state of its file: a rewritten file is read again, a renamed one
    // (new flags) is not.
    struct Key {
        QByteArray entry_id;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0;
        bool operator==(Key const&) const = default;
    };
    static std::optional<Key> key_of(BodyFile const& file);
    std::vector<FileAttachment> const* known(Key const& key) const;
    struct Found {
        Key key;
        std::vector<FileAttachment> attachments;
    };
    using FoundReady = std::function<void(std::vector<FileAttachment> const&)>;
    struct Finding {
        Key key;
        std::vector<FoundReady> waiting;
    };
    // Keeps what was found of one file and answers those who waited for it.
    void found(Key const& key, std::vector<FileAttachment> const& attachments);

    MessageReader& m_reader;
    Worker& m_worker;
    std::optional<Key> m_prepared_key;
    PreparedBody m_prepared;
    std::optional<Key> m_pending_key;
    std::vector<std::function<void(PreparedBody const&)>> m_waiting;
    // By message: a few hundred entries of names and sizes at most, as many as big messages seen.
    std::map<QByteArray, Found> m_found;
    std::map<QByteArray, Finding> m_finding;
};

} // namespace ambrel
