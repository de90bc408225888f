/*
 * Keeps an account's local Maildir folders and the matching folders of its IMAP server in step
 * over one libetpan connection. After open() has connected and logged in, synchronise() visits the
 * folders the last run remembered, then those a fresh LIST finds, and passes each that needs work
 * to sync_folder(). That method compares three views of every message: the server's, the local
 * file's and the record last agreed in the folder's state file. Files and records are joined by a
 * tag built from UIDVALIDITY and UID. A failed IMAP command goes through fail(), which closes the
 * connection, so open() must be called again.
 */
#include "ImapSession.h"

#include "LocalFolder.h"
#include "Maildir.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <ctime>
#include <libetpan/libetpan.h>
#include <map>
#include <set>
#include <vector>

namespace ambrel::transport {

namespace {

// One such file lies in each synced local folder, unlike the folder list below, which exists once
// per account.
constexpr char const STATE_FILE[] = "ambrel-imap.state";
// In the Inbox's local folder: "ROLE<TAB>server name" for each folder the last sync found.
constexpr char const FOLDERS_FILE[] = "ambrel-imap.folders";
// Messages fetched per command: large enough to keep the server busy, small enough to bound
// what is held in memory and lost when the connection breaks.
constexpr size_t FETCH_BATCH = 100;
// 2 << 20 is 2,097,152 bytes. A batch ends at whichever of the two limits it reaches first.
constexpr size_t FETCH_BATCH_BYTES = 2 << 20;

// IMAP system flags and the Maildir info letters that carry them.
struct FlagPair {
    int imap;
    char letter;
};
// Only these three flags are compared and carried across; other letters in a file's flags stay
// local. A new entry also needs its own case in imap_flag(), whose default is the seen flag.
constexpr FlagPair FLAGS[] = {
    { MAILIMAP_FLAG_ANSWERED, 'R' },
    { MAILIMAP_FLAG_FLAGGED, 'F' },
    { MAILIMAP_FLAG_SEEN, 'S' },
};

// Reduces a file's flags to those the server is told about, in the order of FLAGS: "FRST" becomes
// "RFS". Callers test the result with contains(), so the order carries no meaning.
QByteArray synced_letters(QByteArray const& flags)
{
    QByteArray letters;
    for (auto const& pair : FLAGS)
        if (flags.contains(pair.letter))
            letters += pair.letter;
    return letters;
}

// The mark by which a local file is recognised as a given server message: UIDVALIDITY 7 and UID 42
// give "A7U42". With UIDVALIDITY in it, a file from before a renumbering cannot be taken for a new
// message that happens to have the same UID.
QByteArray uid_tag(uint32_t uidvalidity, uint32_t uid)
{
    return "A" + QByteArray::number(uidvalidity) + "U" + QByteArray::number(uid);
}

// Owns a libetpan object through its free function.
template<typename T, void (*Free)(T*)> struct Owned {
    T* value = nullptr;
    Owned() = default;
    explicit Owned(T* v)
        : value(v)
    {
    }
    ~Owned()
    {
        if (value)
            Free(value);
    }
    // A copy would free the same object twice, so each object has exactly one owner.
    Owned(Owned const&) = delete;
    Owned& operator=(Owned const&) = delete;
    T* release() { return std::exchange(value, nullptr); }
};

void free_fetch_result(clist* list)
{
    mailimap_fetch_list_free(list);
}
using FetchResult = Owned<clist, free_fetch_result>;
using Set = Owned<mailimap_set, mailimap_set_free>;
using FetchType = Owned<mailimap_fetch_type, mailimap_fetch_type_free>;

// A set of UIDs as ranges, which keeps commands over many messages short.
mailimap_set* make_set(std::vector<uint32_t> uids)
{
    // Sorting brings consecutive UIDs together, so {7, 3, 4, 5} becomes the intervals 3:5 and 7:7.
    // The vector is taken by value because it is reordered here. The caller owns the returned set,
    // and those in this file wrap it in Set.
    std::sort(uids.begin(), uids.end());
    mailimap_set* set = mailimap_set_new_empty();
    for (size_t i = 0; i < uids.size();) {
        size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1)
            ++j;
        mailimap_set_add_interval(set, uids[i], uids[j]);
        i = j + 1;
    }
    return set;
}

// What one FETCH response said about a message. Items the response lacked keep their defaults, so
// uid 0 means that no UID came. The body is not copied: it points into the fetch result and is
// valid only while the FetchResult holding that lives.
struct Attributes {
    uint32_t uid = 0;
    QByteArray letters;
    bool deleted = false;
    uint32_t size = 0;
    int64_t seconds = 0;
    char const* body = nullptr;
    size_t body_length = 0;
};

// Converts the server's date to seconds since 1970 in UTC. timegm reads the fields as if they were
// UTC, so the zone's offset is then taken off: 10:00 at +0200 gives 08:00 UTC.
int64_t seconds_of(mailimap_date_time const* date)
{
    std::tm parts {};
    parts.tm_year = date->dt_year - 1900;
    parts.tm_mon = date->dt_month - 1;
    parts.tm_mday = date->dt_day;
    parts.tm_hour = date->dt_hour;
    parts.tm_min = date->dt_min;
    parts.tm_sec = date->dt_sec;
    int const zone = date->dt_zone;
    // The zone is a decimal hhmm number. For -530, division gives -5 and the remainder -30, both
    // negative in C++, so the offset is -18000 - 1800 = -19800 seconds.
    int const offset = (zone / 100) * 3600 + (zone % 100) * 60;
    return int64_t(timegm(&parts)) - offset;
}

// Flattens libetpan's nested list of response items. Flags arrive as dynamic items, everything
// else read here as static ones, and items of other kinds are passed over.
Attributes attributes_of(mailimap_msg_att* message)
{
    Attributes result;
    for (clistiter* it = clist_begin(message->att_list); it; it = clist_next(it)) {
        auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
        if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
            if (!item->att_data.att_dyn->att_list)
                continue;
            for (clistiter* f = clist_begin(item->att_data.att_dyn->att_list); f; f = clist_next(f)) {
                auto* flag = static_cast<mailimap_flag_fetch*>(clist_content(f));
                // Only an entry of the OTHER kind carries a flag object; \Recent comes without
                // one, so fl_flag must not be read before this test.
                if (flag->fl_type != MAILIMAP_FLAG_FETCH_OTHER)
                    continue;
                // \Deleted has no letter in FLAGS. It is kept apart because sync_folder() treats
                // such a message as already gone from the server.
                if (flag->fl_flag->fl_type == MAILIMAP_FLAG_DELETED)
                    result.deleted = true;
                for (auto const& pair : FLAGS)
                    if (flag->fl_flag->fl_type == pair.imap)
                        result.letters += pair.letter;
            }
            continue;
        }
        mailimap_msg_att_static* value = item->att_data.att_static;
        switch (value->att_type) {
        case MAILIMAP_MSG_ATT_UID:
            result.uid = value->att_data.att_uid;
            break;
        case MAILIMAP_MSG_ATT_RFC822_SIZE:
            result.size = value->att_data.att_rfc822_size;
            break;
        case MAILIMAP_MSG_ATT_INTERNALDATE:
            if (value->att_data.att_internal_date)
                result.seconds = seconds_of(value->att_data.att_internal_date);
            break;
        case MAILIMAP_MSG_ATT_BODY_SECTION:
            if (value->att_data.att_body_section) {
                result.body = value->att_data.att_body_section->sec_body_part;
                result.body_length = value->att_data.att_body_section->sec_length;
            }
            break;
        default:
            break;
        }
    }
    // The server lists flags in any order, while Maildir wants the letters in ASCII order, and
    // these letters are handed to deliver(). "SF" becomes "FS".
    std::sort(result.letters.begin(), result.letters.end());
    return result;
}

// The reverse of the table above, for letters that come from FLAGS. The new flag belongs to the
// list it is added to and is freed with it.
mailimap_flag* imap_flag(char letter)
{
    switch (letter) {
    case 'R':
        return mailimap_flag_new_answered();
    case 'F':
        return mailimap_flag_new_flagged();
    default:
        return mailimap_flag_new_seen();
    }
}

// The state file: "uidvalidity N", optionally "unchanged MARK" (the server's HIGHESTMODSEQ,
// UIDNEXT and message count when both sides last agreed) and "local STAMP" (the local folder's
// settled stamp then), then "UID LETTERS" for each message both sides hold, where LETTERS are the
// flags last agreed ("." for none) or "-" for a message deleted only here.
struct FolderState {
    // Zero until a state has been read, which makes the first sync of a folder take the path for a
    // changed UIDVALIDITY.
    uint32_t uidvalidity = 0;
    QByteArray marker;
    QByteArray local_stamp;
    // Keyed by UID. An empty value means agreed without flags, "-" a message deleted only here; a
    // UID with no entry is new to this side.
    std::map<uint32_t, QByteArray> records;
    QByteArrayList written; // the file as read or last written
};

FolderState read_state(LocalFolder const& folder)
{
    FolderState state;
    state.written = folder.read_state(STATE_FILE);
    QByteArrayList const& lines = state.written;
    // Without a valid first line the state stays blank. sync_folder() then finds no records, but
    // files that carry a matching tag are still adopted rather than fetched again. What is lost is
    // the memory of messages deleted only here, the "-" entries.
    if (lines.isEmpty() || !lines.front().startsWith("uidvalidity "))
        return state;
    // 12 is the length of "uidvalidity " with its space; the 10 and 6 below are likewise the
    // lengths of their prefixes.
    state.uidvalidity = lines.front().mid(12).toUInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].startsWith("unchanged ")) {
            state.marker = lines[i].mid(10);
            continue;
        }
        if (lines[i].startsWith("local ")) {
            state.local_stamp = lines[i].mid(6);
            continue;
        }
        // "42 FS" records UID 42 with flags F and S, "42 ." records it with none, and "42 -" keeps
        // the dash as its value. A line without a numeric first field or without exactly two
        // fields is ignored.
        QByteArrayList const fields = lines[i].split(' ');
        bool ok = false;
        uint32_t const uid = fields.front().toUInt(&ok);
        if (ok && fields.size() == 2)
            state.records[uid] = fields[1] == "." ? QByteArray() : fields[1];
    }
    return state;
}

// Writes the state when it changed; a sync with nothing to do writes nothing.
Fault write_state(LocalFolder const& folder, FolderState& state)
{
    // The lines are built just as read_state() parses them, with uidvalidity first, since it
    // rejects a file that starts with anything else. The map gives the records in UID order, so
    // the same state always yields the same lines and can be compared with the last ones.
    QByteArrayList lines;
    lines.reserve(qsizetype(state.records.size() + 2));
    lines << "uidvalidity " + QByteArray::number(state.uidvalidity);
    if (!state.marker.isEmpty())
        lines << "unchanged " + state.marker;
    if (!state.local_stamp.isEmpty())
        lines << "local " + state.local_stamp;
    for (auto const& [uid, letters] : state.records)
        lines << QByteArray::number(uid) + " " + (letters.isEmpty() ? QByteArray(".") : letters);
    if (lines == state.written)
        return Fault::none();
    if (Fault failed = folder.write_state(STATE_FILE, lines))
        return failed;
    // Updated only after the write succeeded, so that after a failure the next call still sees a
    // difference and tries again.
    state.written = std::move(lines);
    return Fault::none();
}

// The last part of a mailbox name, for matching it against the usual names of a role.
QString last_segment(char const* name, char delimiter)
{
    QString const text = QString::fromUtf8(name);
    // With the delimiter '/', "Work/Sent Items" gives "Sent Items". A delimiter of zero means that
    // the server has no hierarchy, and the whole name is used.
    return delimiter ? text.section(QChar(delimiter), -1) : text;
}

// Packs the three numbers into text that is only ever compared for equality: "715 43 17" for
// HIGHESTMODSEQ 715, UIDNEXT 43 and 17 messages. check_folder() builds it from STATUS and
// sync_folder() from SELECT, so both must go through here for their marks to match.
QByteArray server_marker(uint64_t modseq, uint32_t uidnext, uint32_t messages)
{
    return QByteArray::number(qulonglong(modseq)) + " " + QByteArray::number(uidnext) + " "
        + QByteArray::number(messages);
}

} // namespace

// Makes no connection; that is left to open(), which hands the abort flag on to the NetStream it
// creates.
ImapSession::ImapSession(TransportAccount const& account, std::atomic<bool> const* abort, Progress progress)
    : m_account(account)
    , m_abort(abort)
    , m_progress(std::move(progress))
{
}

ImapSession::~ImapSession()
{
    close();
}

// Can be called at any time, also when nothing is open. The libetpan session is freed before
// m_net, because its stream was built on the layer that m_net provides.
void ImapSession::close()
{
    if (m_imap) {
        // A polite logout only when the connection still works; a broken one is just dropped.
        if (m_net && m_net->last_fault().status == ONESTOP_OK)
            mailimap_logout(m_imap);
        mailimap_free(m_imap);
        m_imap = nullptr;
    }
    m_net.reset();
}

// Turns a libetpan code into a Fault and ends the session. For a broken stream the fault recorded
// by NetStream is preferred, as it knows the cause; otherwise the loss is reported as a protocol
// fault. Callers return the result at once, since m_imap is null afterwards.
Fault ImapSession::fail(int code, QString const& what)
{
    Fault result;
    if (code == MAILIMAP_ERROR_STREAM && m_net && m_net->last_fault())
        result = m_net->last_fault();
    else if (code == MAILIMAP_ERROR_STREAM)
        result = fault(
            ONESTOP_E_PROTOCOL, QString("The connection to %1 was lost").arg(m_account.incoming.host));
    else if (code == MAILIMAP_ERROR_LOGIN)
        result = fault(ONESTOP_E_LOGIN, QString("%1 failed").arg(what));
    else
        result = fault(ONESTOP_E_PROTOCOL, QString("%1 failed").arg(what));
    // The server's own words are added while m_imap still exists, which is why close() comes last.
    // After a broken stream the last response would belong to an earlier command, so it is left
    // out.
    if (m_imap && m_imap->imap_response && code != MAILIMAP_ERROR_STREAM)
        result.detail += QString(" (the server said: %1)").arg(QString::fromUtf8(m_imap->imap_response));
    if (!result.detail.endsWith('.') && !result.detail.endsWith(')'))
        result.detail += '.';
    close();
    return result;
}

Fault ImapSession::open(QString const& user, QString const& password)
{
    // Drops an earlier session first, so open() also serves to reconnect.
    close();
    Endpoint const& server = m_account.incoming;
    m_net = std::make_unique<NetStream>(m_account.timeout_ms, m_abort);
    if (Fault failed = m_net->connect_to(server.host, server.port)) {
        m_net.reset();
        return failed;
    }
    // With Security::Tls the handshake precedes all IMAP traffic. With StartTls the connection
    // begins in plain text and is upgraded further down, before the login.
    if (server.security == Security::Tls) {
        if (Fault failed = m_net->start_tls(server.host, m_account.ca_file)) {
            m_net.reset();
            return failed;
        }
    }
    m_imap = mailimap_new(0, nullptr);
    mailstream* stream = mailstream_new(m_net->etpan_low(), 8192);
    int code = mailimap_connect(m_imap, stream);
    // Both codes mean a good greeting; a server may also report that the connection is already
    // authenticated.
    if (code != MAILIMAP_NO_ERROR_AUTHENTICATED && code != MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
        return fail(code, QString("Connecting to %1").arg(server.host));
    if (server.security == Security::StartTls) {
        code = mailimap_starttls(m_imap);
        if (code != MAILIMAP_NO_ERROR) {
            Fault failed = fail(code, QString("Starting TLS with %1").arg(server.host));
            // A server that refuses STARTTLS gets a status of its own instead of a general
            // protocol fault, and the method returns before the password is sent. Other statuses,
            // such as one recorded by NetStream, are kept.
            if (failed.status == ONESTOP_E_PROTOCOL)
                failed.status = ONESTOP_E_INSECURE;
            return failed;
        }
        if (Fault failed = m_net->start_tls(server.host, m_account.ca_file)) {
            close();
            return failed;
        }
        // What the server offered before TLS is not to be trusted.
        mailimap_capability_data* capabilities = nullptr;
        if (mailimap_capability(m_imap, &capabilities) == MAILIMAP_NO_ERROR)
            mailimap_capability_data_free(capabilities);
    }
    code = mailimap_login(m_imap, user.toUtf8().constData(), password.toUtf8().constData());
    if (code != MAILIMAP_NO_ERROR)
        return fail(code, QString("Logging in to %1").arg(server.host));
    // mailimap_has_extension() and mailimap_has_condstore() look in the capabilities stored with
    // the session, so the list is asked for here if the login did not bring one. A failure is not
    // fatal: the extensions then count as absent and the plainer commands are used.
    if (!m_imap->imap_connection_info || !m_imap->imap_connection_info->imap_capability) {
        mailimap_capability_data* capabilities = nullptr;
        if (mailimap_capability(m_imap, &capabilities) == MAILIMAP_NO_ERROR)
            mailimap_capability_data_free(capabilities);
    }
    return Fault::none();
}

// Adds the Inbox, which always exists in IMAP under the name INBOX, and at most one mailbox for
// each of the three other roles. A role without a match gets no pair, so its folder is not synced.
Fault ImapSession::list_folders(std::vector<FolderPair>& pairs)
{
    pairs.push_back(pair_for("Inbox", "INBOX"));
    clist* list = nullptr;
    int code = mailimap_list(m_imap, "", "*", &list);
    if (code != MAILIMAP_NO_ERROR)
        return fail(code, "Listing the folders");
    struct Role {
        char const* role;
        char const* special_use;
        QString configured;
        QStringList usual;
    };
    Role const roles[] = {
        { "Sent", "Sent", m_account.sent_folder, { "Sent Items", "Sent", "Sent Messages", "Sent Mail" } },
        { "Trash", "Trash", m_account.trash_folder,
            { "Deleted Items", "Trash", "Deleted Messages", "Deleted" } },
        { "Drafts", "Drafts", m_account.drafts_folder, { "Drafts", "Draft" } },
    };
    for (auto const& role : roles) {
        QByteArray chosen;
        // The lowest rank wins: -1 for a mailbox the server itself marks with the role, then the
        // configured name, then the usual names in their order. 1000 means no match. Suppose the
        // Trash role is configured as "Bin": a mailbox "Trash" ranks 2, behind "Bin" at 0 and
        // "Deleted Items" at 1, yet one flagged \Trash beats them all.
        int chosen_rank = 1000;
        for (clistiter* it = clist_begin(list); it; it = clist_next(it)) {
            auto* mailbox = static_cast<mailimap_mailbox_list*>(clist_content(it));
            QString const name = last_segment(mailbox->mb_name, mailbox->mb_delimiter);
            int rank = 1000;
            // A \Noselect entry is only a node in the hierarchy and cannot be opened, so it is
            // passed over even if its name fits.
            if (mailbox->mb_flag && mailbox->mb_flag->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG
                && mailbox->mb_flag->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT)
                continue;
            if (mailbox->mb_flag && mailbox->mb_flag->mbf_oflags) {
                for (clistiter* f = clist_begin(mailbox->mb_flag->mbf_oflags); f; f = clist_next(f)) {
                    auto* flag = static_cast<mailimap_mbx_list_oflag*>(clist_content(f));
                    if (flag->of_flag_ext && qstricmp(flag->of_flag_ext, role.special_use) == 0)
                        rank = -1;
                }
            }
            if (rank == 1000) {
                QStringList candidates = role.usual;
                if (!role.configured.isEmpty())
                    candidates.prepend(role.configured);
                for (qsizetype i = 0; i < candidates.size(); ++i)
                    if (name.compare(candidates[i], Qt::CaseInsensitive) == 0) {
                        rank = int(i);
                        break;
                    }
            }
            // The strict comparison keeps the first of several equally ranked mailboxes. The full
            // server name is stored, not the last segment that was compared.
            if (rank < chosen_rank) {
                chosen_rank = rank;
                chosen = mailbox->mb_name;
            }
        }
        if (!chosen.isEmpty())
            pairs.push_back(pair_for(role.role, chosen));
    }
    mailimap_list_result_free(list);
    return Fault::none();
}

// Joins a server name to its local place. The Inbox is the account's Maildir itself and the others
// come from role_folder(). Any role other than Inbox, Sent and Trash is taken as Drafts, so a new
// role needs a branch here.
ImapSession::FolderPair ImapSession::pair_for(QByteArray const& role, QByteArray const& remote) const
{
    if (role == "Inbox")
        return { remote, m_account.maildir, role };
    QString const configured = role == "Sent" ? m_account.sent_folder
        : role == "Trash"                     ? m_account.trash_folder
                                              : m_account.drafts_folder;
    return { remote, role_folder(m_account.maildir, configured, role.constData()), role };
}

// Reads back what remember_folders() wrote. One malformed line or unknown role discards the whole
// list, and synchronise() then relies on LIST alone, which costs time but misses no folder.
std::vector<ImapSession::FolderPair> ImapSession::remembered_folders() const
{
    std::vector<FolderPair> pairs;
    for (QByteArray const& line : LocalFolder(m_account.maildir).read_state(FOLDERS_FILE)) {
        qsizetype const tab = line.indexOf('\t');
        QByteArray const role = line.left(tab);
        if (tab <= 0 || !QByteArrayList { "Inbox", "Sent", "Trash", "Drafts" }.contains(role))
            return {};
        // Only the first tab separates the fields; remember_folders() never writes a name with a
        // tab in it.
        pairs.push_back(pair_for(role, line.mid(tab + 1)));
    }
    return pairs;
}

Fault ImapSession::remember_folders(std::vector<FolderPair> const& pairs) const
{
    QByteArrayList lines;
    for (auto const& pair : pairs) {
        // A name the file cannot hold is found by the next sync's LIST instead.
        if (pair.remote.contains('\t') || pair.remote.contains('\n') || pair.remote.contains('\r'))
            return LocalFolder(m_account.maildir).write_state(FOLDERS_FILE, {});
        lines << pair.role + "\t" + pair.remote;
    }
    return LocalFolder(m_account.maildir).write_state(FOLDERS_FILE, lines);
}

// Asks for a folder's STATUS without selecting it. "unchanged" becomes true only if both the
// server's mark and the local folder's stamp equal those saved at the last agreement. When in
// doubt it stays false, which leads to a full sync_folder().
Fault ImapSession::check_folder(FolderPair const& pair, bool& unchanged, bool& missing)
{
    unchanged = missing = false;
    bool const condstore = mailimap_has_condstore(m_imap);
    mailimap_status_att_list* wanted = mailimap_status_att_list_new_empty();
    for (int item :
        { MAILIMAP_STATUS_ATT_MESSAGES, MAILIMAP_STATUS_ATT_UIDNEXT, MAILIMAP_STATUS_ATT_UIDVALIDITY })
        mailimap_status_att_list_add(wanted, item);
    if (condstore)
        mailimap_status_att_list_add(wanted, MAILIMAP_STATUS_ATT_HIGHESTMODSEQ);
    mailimap_mailbox_data_status* status = nullptr;
    int const code = mailimap_status(m_imap, pair.remote.constData(), wanted, &status);
    mailimap_status_att_list_free(wanted);
    // A refused STATUS is read as a folder that was renamed or removed, not as a failure of the
    // sync. The session stays open so that LIST can look for it.
    if (code == MAILIMAP_ERROR_STATUS) {
        missing = true;
        return Fault::none();
    }
    if (code != MAILIMAP_NO_ERROR)
        return fail(code, QString("Asking for the folder %1").arg(QString::fromUtf8(pair.remote)));
    uint32_t messages = 0, uidnext = 0, uidvalidity = 0;
    uint64_t modseq = 0;
    for (clistiter* it = status->st_info_list ? clist_begin(status->st_info_list) : nullptr; it;
         it = clist_next(it)) {
        auto* info = static_cast<mailimap_status_info*>(clist_content(it));
        if (info->st_att == MAILIMAP_STATUS_ATT_MESSAGES)
            messages = info->st_value;
        else if (info->st_att == MAILIMAP_STATUS_ATT_UIDNEXT)
            uidnext = info->st_value;
        else if (info->st_att == MAILIMAP_STATUS_ATT_UIDVALIDITY)
            uidvalidity = info->st_value;
        else if (info->st_att == MAILIMAP_STATUS_ATT_EXTENSION && info->st_ext_data
            && info->st_ext_data->ext_extension == &mailimap_extension_condstore
            && info->st_ext_data->ext_type == MAILIMAP_CONDSTORE_TYPE_STATUS_INFO)
            modseq = static_cast<mailimap_condstore_status_info*>(info->st_ext_data->ext_data)
                         ->cs_highestmodseq_value;
    }
    mailimap_mailbox_data_status_free(status);
    // Without CONDSTORE, or when the server gives no value, a flag change would not show in the
    // other numbers, so the folder cannot be declared unchanged.
    if (!modseq)
        return Fault::none();
    FolderState const state = read_state(LocalFolder(pair.local));
    // Empty marks are ruled out explicitly, because they stand for "not agreed" and two of them
    // would otherwise compare equal.
    unchanged = state.uidvalidity == uidvalidity && !state.marker.isEmpty()
        && state.marker == server_marker(modseq, uidnext, messages) && !state.local_stamp.isEmpty()
        && state.local_stamp == LocalFolder::settled_stamp(pair.local);
    return Fault::none();
}

// Dovecot, at least, reads a folder's whole UID list again for every STATUS or SELECT that
// follows a LIST in the same session (100 ms for 10,000 messages). So the folders the last sync
// found come first, each skipped when its status shows that neither side changed, and the LIST
// that finds new or moved ones comes last.
Fault ImapSession::synchronise(SyncCounts& counts)
{
    if (!m_imap)
        return fault(ONESTOP_E_NOT_CONNECTED, "The mail server is not connected.");
    // sync_folder() reads m_trash to know where deleted messages go, so it is set before each of
    // the two loops. It is cleared first, lest a trash folder that has since vanished remain in
    // use.
    auto use_trash_of = [this](std::vector<FolderPair> const& pairs) {
        m_trash = {};
        for (auto const& pair : pairs)
            if (pair.is_trash())
                m_trash = pair;
    };
    bool appended = false;
    // Sent messages are copied at most once per sync, even if Sent turns up in both loops. For
    // other roles the test stops before the exchange, so the mark stays untouched.
    auto append_once = [&](FolderPair const& pair) {
        if (pair.role != "Sent" || std::exchange(appended, true))
            return Fault::none();
        return append_sent(pair);
    };
    std::vector<FolderPair> const known = remembered_folders();
    use_trash_of(known);
    std::vector<FolderPair> done;
    for (auto const& pair : known) {
        bool unchanged = false, missing = false;
        if (Fault failed = check_folder(pair, unchanged, missing))
            return failed;
        // One missing folder means that the remembered list is out of date. The loop stops, and
        // the folders not yet done are taken from the fresh LIST.
        if (missing)
            break;
        // Copying must come before sync_folder(): the copies then already carry their tags, or
        // have been removed, when the folders are compared. It changes both sides, so the earlier
        // "unchanged" no longer holds.
        if (pair.role == "Sent" && !LocalFolder(pair.local).read_state(APPEND_FILE).isEmpty()) {
            if (Fault failed = append_once(pair))
                return failed;
            unchanged = false;
        }
        if (!unchanged)
            if (Fault failed = sync_folder(pair, counts))
                return failed;
        done.push_back(pair);
    }
    std::vector<FolderPair> listed;
    if (Fault failed = list_folders(listed))
        return failed;
    use_trash_of(listed);
    // Handles new folders and those whose server name or local place differs from the remembered
    // pair. A pair already done compares equal and is not synced twice.
    for (auto const& pair : listed) {
        if (std::find(done.begin(), done.end(), pair) != done.end())
            continue;
        if (Fault failed = append_once(pair))
            return failed;
        if (Fault failed = sync_folder(pair, counts))
            return failed;
    }
    // A server without a Sent folder keeps no copies: the list of those to copy is let go.
    if (!appended) {
        LocalFolder const sent(pair_for("Sent", {}).local);
        if (!sent.read_state(APPEND_FILE).isEmpty())
            if (Fault failed = sent.write_state(APPEND_FILE, {}))
                return failed;
    }
    // The list is saved only after every folder has succeeded, and only if it differs from the one
    // read at the start.
    return listed == known ? Fault::none() : remember_folders(listed);
}

// Uploads the messages named in APPEND_FILE to the server's Sent folder, one at a time. The
// shortened list is written after each, so that an interruption does not send the earlier ones
// again.
Fault ImapSession::append_sent(FolderPair const& pair)
{
    LocalFolder sent(pair.local);
    QByteArrayList pending = sent.read_state(APPEND_FILE);
    if (pending.isEmpty())
        return Fault::none();
    if (Fault failed = sent.open())
        return failed;
    bool const uidplus = mailimap_has_extension(m_imap, "UIDPLUS");
    while (!pending.isEmpty()) {
        auto const found = sent.files().find(pending.front());
        // A message moved or deleted here meanwhile is not copied.
        if (found == sent.files().end()) {
            pending.removeFirst();
            continue;
        }
        LocalFolder::File const file = found->second;
        QFile input(QFile::decodeName(sent.path() + (file.in_new ? "/new/" : "/cur/") + file.name));
        if (!input.open(QIODevice::ReadOnly)) {
            pending.removeFirst();
            continue;
        }
        QByteArray bytes = input.readAll();
        // IMAP wants CRLF line ends. Reducing CRLF to LF first keeps existing ones from being
        // doubled: "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n".
        bytes.replace("\r\n", "\n").replace("\n", "\r\n");
        mailimap_flag_list* flags = mailimap_flag_list_new_empty();
        if (file.flags.contains('S'))
            mailimap_flag_list_add(flags, mailimap_flag_new_seen());
        uint32_t uidvalidity = 0, uid = 0;
        // With UIDPLUS the server answers with the UID it gave the message, which is what allows
        // the local file to be tagged below. Otherwise uid stays 0.
        int const code = uidplus ? mailimap_uidplus_append(m_imap, pair.remote.constData(), flags, nullptr,
                             bytes.constData(), size_t(bytes.size()), &uidvalidity, &uid)
                                 : mailimap_append(m_imap, pair.remote.constData(), flags, nullptr,
                                     bytes.constData(), size_t(bytes.size()));
        mailimap_flag_list_free(flags);
        if (code == MAILIMAP_ERROR_STREAM) {
            // The next sync tries again; a message the server took before the break is then
            // copied twice rather than not at all.
            (void)sent.write_state(APPEND_FILE, pending);
            return fail(code, QString("Copying a sent message to %1").arg(QString::fromUtf8(pair.remote)));
        }
        pending.removeFirst();
        if (code == MAILIMAP_NO_ERROR) {
            // The local copy becomes the server's message, so the sync does not fetch it again;
            // without the new UID, the server's copy is fetched in its place.
            Fault const failed = uidplus && uid
                ? sent.retag(file, uid_tag(uidvalidity, uid),
                    store::maildir::name_time(file.unique).value_or(QDateTime::currentSecsSinceEpoch()))
                : sent.remove(file);
            if (failed)
                return failed;
        }
        if (Fault failed = sent.write_state(APPEND_FILE, pending))
            return failed;
    }
    return Fault::none();
}

// One pass over a folder; see the class comment. Long because its steps share the folder's
// state and the server's view of it; each step is marked.
Fault ImapSession::sync_folder(FolderPair const& pair, SyncCounts& counts)
{
    // modseq stays 0 unless SELECT reports a HIGHESTMODSEQ; the marker is then empty, and the
    // whole flag list is read each time.
    uint64_t modseq = 0;
    bool const condstore = mailimap_has_condstore(m_imap);
    int code = condstore ? mailimap_select_condstore(m_imap, pair.remote.constData(), &modseq)
                         : mailimap_select(m_imap, pair.remote.constData());
    if (code != MAILIMAP_NO_ERROR)
        return fail(code, QString("Opening the folder %1").arg(QString::fromUtf8(pair.remote)));
    uint32_t const uidvalidity = m_imap->imap_selection_info->sel_uidvalidity;
    uint32_t const exists = m_imap->imap_selection_info->sel_exists;
    // With CONDSTORE, an unchanged HIGHESTMODSEQ, UIDNEXT and count mean that nothing changed on
    // the server since the last agreement, and its flags need not be read again.
    QByteArray const marker = condstore && modseq
        ? server_marker(modseq, m_imap->imap_selection_info->sel_uidnext, exists)
        : QByteArray();

    // Taken before the folder is read: a change here while the sync runs keeps the stamp from
    // being trusted.
    QByteArray const local_stamp = LocalFolder::settled_stamp(pair.local);
    LocalFolder folder(pair.local);
    if (Fault failed = folder.open())
        return failed;
    FolderState state = read_state(folder);
    // Also taken on the first sync, when the saved value is 0; there are no records then, so
    // nothing is removed. The tags are built with the old UIDVALIDITY, since that is what the
    // existing files carry.
    if (state.uidvalidity != uidvalidity) {
        // The server renumbered the folder: the old copies are dropped and fetched again.
        for (auto const& [uid, letters] : state.records)
            if (auto const* file = folder.find_tag(uid_tag(state.uidvalidity, uid)))
                if (Fault failed = folder.remove(*file))
                    return failed;
        state.uidvalidity = uidvalidity;
        state.marker.clear();
        state.local_stamp.clear();
        state.records.clear();
    }

    // The server's messages and flags.
    std::map<uint32_t, QByteArray> server;
    bool const server_unchanged = !marker.isEmpty() && marker == state.marker;
    // The records stand in for the server's list, "-" entries included, so no message counts as
    // new. If the folder is not unchanged but holds no messages, the map stays empty, and the loop
    // below removes the local copy of every recorded message.
    if (server_unchanged) {
        for (auto const& [uid, letters] : state.records)
            server[uid] = letters;
    } else if (exists > 0) {
        FetchType type(mailimap_fetch_type_new_fetch_att_list_empty());
        mailimap_fetch_type_new_fetch_att_list_add(type.value, mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(type.value, mailimap_fetch_att_new_flags());
        // In libetpan an interval end of 0 stands for "*", so this is 1:*, all messages.
        Set all(mailimap_set_new_interval(1, 0));
        clist* result = nullptr;
        code = mailimap_uid_fetch(m_imap, all.value, type.value, &result);
        if (code != MAILIMAP_NO_ERROR)
            return fail(code, "Reading the message list");
        FetchResult owned(result);
        for (clistiter* it = clist_begin(result); it; it = clist_next(it)) {
            Attributes const message = attributes_of(static_cast<mailimap_msg_att*>(clist_content(it)));
            // A message marked \Deleted but not yet expunged is left out, so it is treated just
            // like one that has gone.
            if (message.uid && !message.deleted)
                server[message.uid] = message.letters;
        }
    }

    // Changes since the last agreement, on either side.
    std::map<std::pair<bool, char>, std::vector<uint32_t>> pushes; // (add?, letter) -> UIDs
    std::vector<uint32_t> to_delete;
    // Settles each recorded message in turn. The iterator is advanced in every branch by hand,
    // because some of them erase the entry. Changes for the server are only collected here and
    // sent in bulk afterwards.
    for (auto it = state.records.begin(); it != state.records.end();) {
        uint32_t const uid = it->first;
        QByteArray const last = it->second;
        auto const* file = folder.find_tag(uid_tag(uidvalidity, uid));
        auto const on_server = server.find(uid);
        // Deletion on the server wins, whatever flags were changed here. The record also goes when
        // both sides have lost the message.
        if (on_server == server.end()) {
            if (file) {
                if (Fault failed = folder.remove(*file))
                    return failed;
                ++counts.deleted_here;
            }
            it = state.records.erase(it);
            continue;
        }
        // The entry has to stay while the server holds the message; without it the message would
        // look new and be fetched again.
        if (last == "-") {
            ++it;
            continue;
        }
        // The record says that both sides had the message, so a missing file means it was deleted
        // or moved away here. delete_action decides whether the server follows or the record
        // merely remembers it as "-".
        if (!file) {
            if (m_account.delete_action) {
                to_delete.push_back(uid);
                it = state.records.erase(it);
            } else {
                it->second = "-";
                ++it;
            }
            continue;
        }
        QByteArray const local = synced_letters(file->flags);
        QByteArray agreed;
        QByteArray new_flags = file->flags;
        // A three-way merge for each letter. Say the record has "S", the file "FS" and the server
        // no flags. F is new here, so it is pushed to the server; S has gone there, so it is
        // removed from the file; the record becomes "F". A flag changed on both sides has the same
        // value on both, as it can only be on or off, so nothing is pushed.
        for (auto const& flag : FLAGS) {
            bool const here = local.contains(flag.letter);
            bool const there = on_server->second.contains(flag.letter);
            bool const before = last.contains(flag.letter);
            bool value = here;
            if (here != before) {
                if (here != there) {
                    pushes[{ here, flag.letter }].push_back(uid);
                    ++counts.flags_to_server;
                }
            } else if (there != before) {
                value = there;
                new_flags = store::maildir::with_flag(new_flags, flag.letter, there);
                ++counts.flags_from_server;
            }
            if (value)
                agreed += flag.letter;
        }
        if (new_flags != file->flags)
            if (Fault failed = folder.set_flags(*file, new_flags))
                return failed;
        it->second = agreed;
        ++it;
    }
    // One STORE per combination of add or remove and letter, however many messages it covers. If
    // one fails, the state file still holds the old records, so the next sync finds the same
    // differences again.
    for (auto const& [key, uids] : pushes) {
        mailimap_flag_list* flags = mailimap_flag_list_new_empty();
        mailimap_flag_list_add(flags, imap_flag(key.second));
        mailimap_store_att_flags* store = key.first ? mailimap_store_att_flags_new_add_flags_silent(flags)
                                                    : mailimap_store_att_flags_new_remove_flags_silent(flags);
        Set set(make_set(uids));
        code = mailimap_uid_store(m_imap, set.value, store);
        mailimap_store_att_flags_free(store);
        if (code != MAILIMAP_NO_ERROR)
            return fail(code, "Changing flags on the server");
    }

    // Messages deleted here go from the server too (to its Trash when deletions move there).
    if (!to_delete.empty()) {
        Set set(make_set(to_delete));
        // The copy is made before anything is marked \Deleted, so a failure between the two steps
        // leaves the messages in their old place. Messages deleted in the trash itself are not
        // copied, and neither are any while no trash folder is known.
        if (m_account.trash_moves && !pair.is_trash() && !m_trash.remote.isEmpty()) {
            code = mailimap_uid_copy(m_imap, set.value, m_trash.remote.constData());
            if (code != MAILIMAP_NO_ERROR)
                return fail(code, "Moving deleted messages to the server's trash");
            // The server's copy comes back with the trash folder; the one moved there here goes.
            LocalFolder trash(m_trash.local);
            if (Fault failed = trash.open())
                return failed;
            // A file moved to the local trash still carries the tag of the folder it came from, so
            // it is looked up with this folder's UIDVALIDITY and not with that of the trash.
            for (uint32_t uid : to_delete)
                if (auto const* file = trash.find_tag(uid_tag(uidvalidity, uid)))
                    if (Fault failed = trash.remove(*file))
                        return failed;
        }
        mailimap_flag_list* flags = mailimap_flag_list_new_empty();
        mailimap_flag_list_add(flags, mailimap_flag_new_deleted());
        mailimap_store_att_flags* store = mailimap_store_att_flags_new_add_flags_silent(flags);
        code = mailimap_uid_store(m_imap, set.value, store);
        mailimap_store_att_flags_free(store);
        // UID EXPUNGE removes only the messages in the set. Plain EXPUNGE, used without UIDPLUS,
        // removes every message in the folder that is marked \Deleted.
        if (code == MAILIMAP_NO_ERROR)
            code = mailimap_has_extension(m_imap, "UIDPLUS") ? mailimap_uid_expunge(m_imap, set.value)
                                                             : mailimap_expunge(m_imap);
        if (code != MAILIMAP_NO_ERROR)
            return fail(code, "Deleting messages on the server");
        counts.deleted_on_server += uint32_t(to_delete.size());
    }
    // Our own changes move the server's HIGHESTMODSEQ on, so they also clear the mark; the local
    // stamp counts only when nothing here changed since before the folder was read.
    QByteArray const agreed_marker = pushes.empty() && to_delete.empty() ? marker : QByteArray();
    // Closes a completed pass. If the stamp has moved meanwhile it is left blank, and the next
    // check_folder() does not skip the folder; but with the server's mark kept, that sync can
    // still do without the flag list. The mark dates from the SELECT, so later changes on the
    // server show up as a difference.
    auto agree = [&] {
        state.marker = agreed_marker;
        bool const settled = !agreed_marker.isEmpty() && !local_stamp.isEmpty()
            && LocalFolder::settled_stamp(pair.local) == local_stamp;
        state.local_stamp = settled ? local_stamp : QByteArray();
        return write_state(folder, state);
    };

    // New messages: those a cut-short sync already delivered are taken as they are.
    std::vector<uint32_t> candidates;
    for (auto const& [uid, letters] : server) {
        if (state.records.count(uid))
            continue;
        // Copies that append_sent() has just retagged are also recorded here instead of being
        // fetched.
        if (auto const* file = folder.find_tag(uid_tag(uidvalidity, uid)))
            state.records[uid] = synced_letters(file->flags);
        else
            candidates.push_back(uid);
    }
    if (candidates.empty())
        return agree();
    // Until every new message is here, the next sync must look at the server's list again.
    state.marker.clear();
    state.local_stamp.clear();
    if (Fault failed = write_state(folder, state))
        return failed;

    struct Wanted {
        uint32_t uid;
        uint32_t size;
        int64_t seconds;
        bool whole;
    };
    std::vector<Wanted> wanted;
    {
        FetchType type(mailimap_fetch_type_new_fetch_att_list_empty());
        mailimap_fetch_type_new_fetch_att_list_add(type.value, mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(type.value, mailimap_fetch_att_new_rfc822_size());
        mailimap_fetch_type_new_fetch_att_list_add(type.value, mailimap_fetch_att_new_internaldate());
        Set set(make_set(candidates));
        clist* result = nullptr;
        code = mailimap_uid_fetch(m_imap, set.value, type.value, &result);
        if (code != MAILIMAP_NO_ERROR)
            return fail(code, "Reading the new messages' sizes");
        FetchResult owned(result);
        // age_filter counts days: 30 puts the limit 2,592,000 seconds back, and 0 switches it off.
        // Older messages get no record, so they are candidates again whenever the server's list is
        // read anew.
        int64_t const oldest = m_account.age_filter
            ? QDateTime::currentSecsSinceEpoch() - int64_t(m_account.age_filter) * 86400
            : INT64_MIN;
        // fetch_size is in units of 1024 bytes and 0 means no limit. With 64, the limit is 65,536
        // bytes, and a message of 70,000 is fetched as its header only.
        uint64_t const limit = uint64_t(m_account.fetch_size) * 1024;
        for (clistiter* it = clist_begin(result); it; it = clist_next(it)) {
            Attributes const message = attributes_of(static_cast<mailimap_msg_att*>(clist_content(it)));
            if (message.uid && message.seconds >= oldest)
                wanted.push_back(
                    { message.uid, message.size, message.seconds, limit == 0 || message.size <= limit });
        }
        // Ascending UIDs give short ranges in each batch and deliver the messages in the order in
        // which the server numbered them.
        std::sort(wanted.begin(), wanted.end(), [](auto const& a, auto const& b) { return a.uid < b.uid; });
    }

    uint32_t done = 0;
    uint32_t const total = uint32_t(wanted.size());
    for (size_t first = 0; first < wanted.size();) {
        // A batch of messages fetched in full, or of messages too large of which only the header
        // is kept.
        bool const whole = wanted[first].whole;
        std::vector<uint32_t> batch;
        std::map<uint32_t, int64_t> seconds;
        size_t bytes = 0;
        size_t next = first;
        // A batch never mixes full messages and headers, as one FETCH asks for the same section of
        // all. Full messages of 1,500,000 and 1,000,000 bytes go into two batches, because their
        // sum exceeds 2,097,152. An empty batch accepts its first message whatever the size;
        // otherwise a larger one would keep the loop from advancing.
        while (next < wanted.size() && wanted[next].whole == whole && batch.size() < FETCH_BATCH
            && (batch.empty() || bytes + wanted[next].size <= FETCH_BATCH_BYTES)) {
            batch.push_back(wanted[next].uid);
            seconds[wanted[next].uid] = wanted[next].seconds;
            bytes += whole ? wanted[next].size : 0;
            ++next;
        }
        first = next;
        m_progress(
            QString("Receiving messages %1 to %2 of %3").arg(done + 1).arg(done + batch.size()).arg(total),
            done, total);
        FetchType type(mailimap_fetch_type_new_fetch_att_list_empty());
        mailimap_fetch_type_new_fetch_att_list_add(type.value, mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(type.value, mailimap_fetch_att_new_flags());
        // PEEK keeps the server from setting \Seen, so fetching a message does not mark it as
        // read. An empty section stands for the whole message.
        mailimap_fetch_type_new_fetch_att_list_add(type.value,
            mailimap_fetch_att_new_body_peek_section(
                whole ? mailimap_section_new(nullptr) : mailimap_section_new_header()));
        Set set(make_set(batch));
        clist* result = nullptr;
        code = mailimap_uid_fetch(m_imap, set.value, type.value, &result);
        if (code != MAILIMAP_NO_ERROR) {
            // What arrived so far is kept; the next sync fetches the rest.
            (void)write_state(folder, state);
            return fail(code, "Fetching messages");
        }
        FetchResult owned(result);
        for (clistiter* it = clist_begin(result); it; it = clist_next(it)) {
            Attributes const message = attributes_of(static_cast<mailimap_msg_att*>(clist_content(it)));
            // A server may send FETCH responses that were not asked for, such as a flag change
            // without a body. These, and repeats of a message already recorded, are skipped.
            if (!message.uid || !message.body || state.records.count(message.uid))
                continue;
            // Copies the bytes, which otherwise belong to the fetch result and go with it at the
            // end of this round.
            QByteArray const content(message.body, qsizetype(message.body_length));
            if (Fault failed = folder.deliver(
                    content, message.letters, uid_tag(uidvalidity, message.uid), seconds[message.uid]))
                return failed;
            // Recorded only after delivery. If the sync breaks off before the state is written,
            // the file is there with its tag, and the next run adopts it without fetching.
            state.records[message.uid] = message.letters;
            ++counts.received;
            ++done;
        }
        if (Fault failed = write_state(folder, state))
            return failed;
    }
    // The marks cleared before fetching are set again only here, after every batch has come
    // through.
    return agree();
}

} // namespace ambrel::transport
