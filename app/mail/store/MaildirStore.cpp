// A store on one Maildir++ tree: roles of the special folders, the folder tree, folder states.

#include "MaildirStore_p.h"
#include "MimeDocument.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::store {

namespace {

// Presents one account's Maildir++ tree as a store with folders, moving and deleting messages
// directly as files. StoreContext::prepare comes first: it makes sure the tree is usable and
// decides which directory plays each special role. The store, its folders and its messages then
// share that context, which also keeps one FolderState for each directory, so a change made
// through one object reaches the others. Code that changes a directory invalidates its state
// afterwards. Failures are recorded in the context's error log and returned as codes.
struct RoleSpec {
    Role role;
    char const* name; // the name the application compares against
    QString AccountConfig::*setting;
    std::initializer_list<char const*> usual; // names other programs give the folder
};

// The order of the special folders at the top of the tree.
RoleSpec const ROLES[] = {
    { Role::Outbox, "Outbox", &AccountConfig::outbox_folder, { "Outbox" } },
    { Role::Drafts, "Drafts", &AccountConfig::drafts_folder, { "Drafts", "Draft" } },
    { Role::Sent, "Sent Items", &AccountConfig::sent_folder,
        { "Sent Items", "Sent", "Sent Messages", "Sent Mail" } },
    { Role::Deleted, "Deleted Items", &AccountConfig::trash_folder,
        { "Deleted Items", "Trash", "Deleted Messages", "Deleted" } },
};

// The part after the last dot: ".Lists.Dev" gives "Dev". A name without a dot comes back whole,
// because lastIndexOf then returns -1.
QByteArray last_segment(QByteArray const& dir)
{
    return dir.mid(dir.lastIndexOf('.') + 1);
}
// Gives ".Lists" for ".Lists.Dev". A top-level name such as ".Lists" has its only dot at index 0
// and gives the empty name, as does the empty name itself.
QByteArray parent_dir(QByteArray const& dir)
{
    int dot = dir.lastIndexOf('.');
    return dot <= 0 ? QByteArray() : dir.left(dot);
}

} // namespace

// The root is taken from m_account and not from the parameter, which has been moved from by then.
// m_account must therefore stay declared before m_root.
StoreContext::StoreContext(AccountConfig account, std::shared_ptr<ErrorLog> errors, QString cache_dir)
    : m_account(std::move(account))
    , m_errors(std::move(errors))
    , m_cache_dir(std::move(cache_dir))
    , m_root(QFile::encodeName(m_account.maildir))
{
}

// Brings the tree into a usable state: the root is checked or created, then each special role gets
// a directory. Each failure is logged here, so open_msg_store need not add a text. Until this has
// succeeded the roles are incomplete.
StoreCode StoreContext::prepare()
{
    if (!maildir::is_folder(m_root)) {
        // Only a missing Maildir is created; an unusable one is reported.
        struct stat info { };
        // stat follows symbolic links, so a link to a directory is accepted as the mail folder. An
        // accessible directory that is not yet a Maildir passes the checks below and goes on to
        // ensure_folder.
        bool const exists = stat(m_root.constData(), &info) == 0;
        if (exists && !S_ISDIR(info.st_mode))
            return m_errors->fail(
                MAPI_E_NO_ACCESS, QString("The mail folder %1 is not a folder.").arg(m_account.maildir));
        if (exists && access(m_root.constData(), R_OK | W_OK | X_OK) != 0)
            return m_errors->fail(MAPI_E_NO_ACCESS,
                QString("The mail folder %1 cannot be read: %2").arg(m_account.maildir, strerror(errno)));
        // A local account's folder named in accounts.conf that is not there is a typing mistake
        // or an unmounted disk, not a place to start a new mailbox; an internet account's local
        // copy is Ambrel's own to make.
        if (!exists && m_account.maildir_given && !m_account.is_internet())
            return m_errors->fail(MAPI_E_NOT_FOUND,
                QString("The mail folder %1 of the account \"%2\" does not exist.").arg(m_account.maildir, m_account.name));
        QByteArray parent = m_root.left(m_root.lastIndexOf('/'));
        QByteArray path;
        // Creates the parents one by one: for "/home/u/Mail" it tries "/", "/home/" and
        // "/home/u/". The results are ignored because mkdir also fails for directories that exist;
        // a real failure shows up in ensure_folder.
        for (QByteArray const& part : parent.split('/')) {
            path += part + "/";
            mkdir(path.constData(), 0700);
        }
        if (StoreCode code = maildir::ensure_folder(m_root))
            return m_errors->fail(code,
                QString("The mail folder %1 cannot be created: %2").arg(m_account.maildir, strerror(errno)));
    }
    // Also checked for a Maildir that was there already. Reading and searching are enough here;
    // writing is not tested.
    if (access((m_root + "/cur").constData(), R_OK | X_OK) != 0)
        return m_errors->fail(MAPI_E_NO_ACCESS,
            QString("The mail folder %1 cannot be read: %2").arg(m_account.maildir, strerror(errno)));
    // The empty directory name stands for the root of the Maildir, which is the Inbox, throughout
    // this code.
    m_roles[Role::Inbox] = QByteArray();
    std::vector<QByteArray> const existing = maildir::list_folders(m_root);
    for (auto const& entry : ROLES) {
        // The configured name is tried first, then the usual names in order. With no setting and
        // only a "Trash" folder on disk, "Deleted Items" is not found and "Trash" takes the role.
        QStringList candidates;
        if (!(m_account.*entry.setting).isEmpty())
            candidates << m_account.*entry.setting;
        for (char const* usual : entry.usual)
            candidates << usual;
        QByteArray chosen;
        for (QString const& candidate : candidates) {
            // Folders are compared by their encoded name on disk, with case mattering.
            QByteArray dir = "." + maildir::encode_folder_name(candidate);
            if (std::find(existing.begin(), existing.end(), dir) != existing.end()) {
                chosen = dir;
                break;
            }
        }
        // Reached only when none of the candidates exists. The front of the list is the configured
        // name, or the first usual name without a setting. A configured folder that is missing is
        // thus not created while one with a usual name exists.
        if (chosen.isEmpty()) {
            chosen = "." + maildir::encode_folder_name(candidates.front());
            if (StoreCode code = maildir::ensure_folder(path_of(chosen)))
                return m_errors->fail(code,
                    QString("The folder \"%1\" cannot be created in %2.")
                        .arg(candidates.front(), m_account.maildir));
        }
        m_roles[entry.role] = chosen;
    }
    return STORE_OK;
}

// A role that has no entry gives the empty name, which is also the Inbox's, so the result alone
// does not tell the two apart.
QByteArray StoreContext::role_dir(Role role) const
{
    auto it = m_roles.find(role);
    return it == m_roles.end() ? QByteArray() : it->second;
}

// The reverse lookup. If the settings give two roles the same directory, the first one met in
// m_roles is returned.
Role StoreContext::role_of(QByteArray const& dir) const
{
    for (auto const& [role, role_dir] : m_roles)
        if (role_dir == dir)
            return role;
    return Role::None;
}

// Special folders show their fixed name whatever they are called on disk, so ".Trash" in the role
// of Deleted appears as "Deleted Items". Other folders show just their last segment, since the
// tree already shows the parents.
QString StoreContext::display_name(QByteArray const& dir) const
{
    switch (role_of(dir)) {
    case Role::Inbox:
        return "Inbox";
    case Role::None:
        return maildir::decode_folder_name(last_segment(dir));
    default:
        for (auto const& entry : ROLES)
            if (entry.role == role_of(dir))
                return entry.name;
    }
    return {};
}

// Lists the folders together with parents that exist only by implication: a lone ".a.b.c" adds
// ".a.b" and ".a", without which it could not be reached in the tree. A returned name may
// therefore have no directory yet.
std::vector<QByteArray> StoreContext::folder_dirs() const
{
    // Taken before the listing, so a folder added while listing leaves an older stamp behind and
    // the next call can see the difference. A stamp of 0 never matches the cache.
    int64_t const stamp = maildir::directory_stamp(m_root);
    if (stamp != 0 && stamp == m_dirs_stamp)
        return m_dirs;
    std::vector<QByteArray> dirs = maildir::list_folders(m_root);
    // Collected apart, because adding to dirs inside the loop over it would invalidate the
    // iteration.
    std::vector<QByteArray> implied;
    for (auto const& dir : dirs) {
        for (QByteArray parent = parent_dir(dir); !parent.isEmpty(); parent = parent_dir(parent))
            implied.push_back(parent);
    }
    dirs.insert(dirs.end(), implied.begin(), implied.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    m_dirs = dirs;
    m_dirs_stamp = stamp;
    return dirs;
}

// Returns direct children only. The Inbox comes first at the top level, then the special folders
// in the order of ROLES, then the rest by display name without regard to case.
std::vector<QByteArray> StoreContext::children(QByteArray const& parent) const
{
    std::vector<QByteArray> result;
    if (parent.isEmpty())
        result.push_back(QByteArray()); // the Inbox first
    std::vector<QByteArray> others;
    std::vector<QByteArray> const dirs = folder_dirs();
    for (auto const& dir : dirs) {
        // The empty name is its own parent according to parent_dir, so it is left out here; the
        // Inbox was added above.
        if (parent_dir(dir) == parent && !dir.isEmpty())
            others.push_back(dir);
    }
    std::sort(others.begin(), others.end(), [this](QByteArray const& a, QByteArray const& b) {
        // The rank is the index in ROLES, 0 for the Outbox to 3 for Deleted; ordinary folders all
        // get 4 and are ordered by name below.
        auto rank = [this](QByteArray const& dir) {
            Role role = role_of(dir);
            for (size_t i = 0; i < std::size(ROLES); ++i)
                if (ROLES[i].role == role)
                    return int(i);
            return int(std::size(ROLES));
        };
        int ra = rank(a), rb = rank(b);
        if (ra != rb)
            return ra < rb;
        return display_name(a).compare(display_name(b), Qt::CaseInsensitive) < 0;
    });
    result.insert(result.end(), others.begin(), others.end());
    return result;
}

// Implied parents count as existing, and so does the root, without a look at the disk.
bool StoreContext::folder_exists(QByteArray const& dir) const
{
    if (dir.isEmpty())
        return true;
    auto dirs = folder_dirs();
    return std::find(dirs.begin(), dirs.end(), dir) != dirs.end();
}

// Creates the state on first request and returns the same one afterwards, so open folders and
// messages of one directory see each other's invalidations. It does not check that the directory
// exists.
std::shared_ptr<FolderState> StoreContext::folder(QByteArray const& dir)
{
    auto& state = m_folders[dir];
    // With an empty unique name the id ends in a line feed, so it is the common beginning of the
    // ids of this folder's messages.
    if (!state)
        state = std::make_shared<FolderState>(
            dir, path_of(dir), entry_id::message(m_account.name, dir, QByteArray()), m_cache_dir);
    return state;
}

// Combines the letters in the file name with the folder's role. A file marked "S" in Drafts is
// both read and unsent, even without a "D", because the role alone is enough for unsent.
uint32_t message_flags(
    StoreContext const& context, QByteArray const& dir, QByteArray const& maildir_flags, bool has_attachments)
{
    uint32_t flags = 0;
    if (maildir_flags.contains('S'))
        flags |= MSGFLAG_READ;
    Role role = context.role_of(dir);
    if (maildir_flags.contains('D') || role == Role::Drafts || role == Role::Outbox)
        flags |= MSGFLAG_UNSENT;
    if (has_attachments)
        flags |= MSGFLAG_HASATTACH;
    return flags;
}

namespace {

// Stands for a real directory or for the top of the tree. The top has an empty m_dir just like the
// Inbox, so m_subtree must be tested before m_dir is given a meaning.
class MaildirFolder final : public Folder {
public:
    MaildirFolder(std::shared_ptr<StoreContext> context, QByteArray dir, bool subtree)
        : m_context(std::move(context))
        , m_dir(std::move(dir))
        , m_subtree(subtree)
    {
    }

    QByteArray entry_id() const override
    {
        QString const& account = m_context->account().name;
        return m_subtree ? entry_id::subtree(account) : entry_id::folder(account, m_dir);
    }

    Result<std::vector<PropValue>> get_props(std::span<uint32_t const> tags) override
    {
        std::vector<PropValue> values {
            PropValue::of_binary(PR_ENTRYID, entry_id()),
            PropValue::of_text(PR_DISPLAY_NAME, m_subtree ? QString() : m_context->display_name(m_dir)),
        };
        // Counting needs a refresh of the folder, so it is done only when a count is asked for. If
        // the refresh fails, the counts are reported as missing entries while the name and id are
        // still returned.
        bool wants_counts = std::any_of(tags.begin(), tags.end(),
            [](uint32_t tag) { return tag == PR_CONTENT_COUNT || tag == PR_CONTENT_UNREAD; });
        if (wants_counts && !m_subtree) {
            auto snapshot = m_context->folder(m_dir)->refresh();
            if (snapshot) {
                Snapshot const& items = **snapshot;
                int32_t unread = 0;
                for (size_t i = 0; i < items.size(); ++i)
                    unread += (items[i].message_flags & MSGFLAG_READ) ? 0 : 1;
                values.push_back(PropValue::of_long(PR_CONTENT_COUNT, int32_t((*snapshot)->size())));
                values.push_back(PropValue::of_long(PR_CONTENT_UNREAD, unread));
            }
        }
        return pick(values, tags);
    }

    Result<std::unique_ptr<Table>> get_hierarchy_table() override
    {
        std::vector<Row> rows;
        // The Inbox lists no children: top-level directories belong to the top of the tree, and
        // listing them here too would show them twice.
        if (m_subtree || !m_dir.isEmpty()) {
            for (QByteArray const& child : m_context->children(m_subtree ? QByteArray() : m_dir)) {
                rows.push_back(
                    { PropValue::of_binary(PR_ENTRYID, entry_id::folder(m_context->account().name, child)),
                        PropValue::of_text(PR_DISPLAY_NAME, m_context->display_name(child)) });
            }
        }
        return std::unique_ptr<Table>(new VectorTable(std::move(rows), { PR_ENTRYID, PR_DISPLAY_NAME }));
    }

    Result<std::unique_ptr<Table>> get_contents_table() override
    {
        // The top holds no messages, so it gets an empty table instead of an error.
        if (m_subtree)
            return std::unique_ptr<Table>(new VectorTable({}, { PR_ENTRYID }));
        return make_contents_table(m_context, m_context->folder(m_dir));
    }

    // Writes an empty message to disk at once, so the returned object has a file and a unique name
    // from the start. A caller that gives up must delete it, or it stays in the folder.
    Result<std::unique_ptr<Message>> create_message() override
    {
        using R = Result<std::unique_ptr<Message>>;
        if (StoreCode code = writable())
            return R::failure(code);
        auto document = mime::Document::create();
        auto name = maildir::deliver(m_context->path_of(m_dir), document->serialise(), {});
        if (!name)
            return R::failure(m_context->errors().fail(name.status(),
                QString("A message cannot be written in \"%1\".").arg(m_context->display_name(m_dir))));
        m_context->folder(m_dir)->invalidate();
        // Only the unique part is kept, since the rest of the file name changes with the message's
        // flags.
        return make_message(m_context, m_dir, maildir::parse_name(*name).unique);
    }

    StoreCode copy_messages(std::vector<QByteArray> const& ids, Folder& target, uint32_t flags) override;
    StoreCode delete_messages(std::vector<QByteArray> const& ids) override;

    Result<std::unique_ptr<Folder>> create_folder(QString const& name) override
    {
        using R = Result<std::unique_ptr<Folder>>;
        // A dot separates the levels in a directory name, so "a.b" would create a folder inside
        // "a"; a slash would make it a path.
        if (name.isEmpty() || name.contains('.') || name.contains('/') || name.startsWith('&'))
            return R::failure(m_context->errors().fail(
                MAPI_E_INVALID_PARAMETER, QString("\"%1\" cannot be a folder name.").arg(name)));
        // "Dev" created in ".Lists" becomes ".Lists.Dev". In the Inbox or at the top it becomes
        // ".Dev", so a folder made in the Inbox appears beside it.
        QByteArray dir
            = (m_subtree || m_dir.isEmpty() ? QByteArray() : m_dir) + "." + maildir::encode_folder_name(name);
        // Asks the disk and not folder_exists, so a parent that is only implied can still be
        // created for real.
        if (maildir::is_folder(m_context->path_of(dir)))
            return R::failure(m_context->errors().fail(
                MAPI_E_COLLISION, QString("The folder \"%1\" exists already.").arg(name)));
        if (StoreCode code = maildir::ensure_folder(m_context->path_of(dir)))
            return R::failure(m_context->errors().fail(
                code, QString("The folder \"%1\" cannot be created: %2").arg(name, strerror(errno))));
        return make_folder(m_context, dir, false);
    }

    QByteArray const& dir() const { return m_dir; }
    bool is_subtree() const { return m_subtree; }
    StoreContext& context() { return *m_context; }

private:
    // Called before anything is written. It creates the directory when missing, which happens for
    // a parent known only through its children.
    StoreCode writable()
    {
        if (m_subtree)
            return m_context->errors().fail(
                MAPI_E_NO_SUPPORT, "The top of the folder tree holds no messages.");
        if (!maildir::is_folder(m_context->path_of(m_dir))) {
            if (StoreCode code = maildir::ensure_folder(m_context->path_of(m_dir)))
                return m_context->errors().fail(code,
                    QString("The folder \"%1\" cannot be written.").arg(m_context->display_name(m_dir)));
        }
        return STORE_OK;
    }

    // Shared ownership keeps the context alive for a folder that outlives its store.
    std::shared_ptr<StoreContext> m_context;
    QByteArray m_dir;
    bool m_subtree;
    // copy_into is a free function but has to call the private writable on the target.
    friend StoreCode copy_into(MaildirFolder&, MaildirFolder&, QByteArray const&, bool);
};

// Moves a message file within one Maildir by renaming it: atomic, never a copy, and when
// another program moved or deleted it first, nothing is duplicated. Returns EXDEV (and does
// nothing) when the folders lie on different file systems, 0 or a store code otherwise.
int rename_into(QByteArray const& from, QByteArray const& target_path, QByteArray const& unique,
    QByteArray const& flags, StoreCode& code)
{
    // The first try keeps the unique name. Three names are tried in all: this one and two fresh
    // ones.
    QByteArray name = maildir::make_name(unique, flags);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The target is always cur, so a message that was still in new leaves that state when it
        // is moved.
        QByteArray const to = target_path + "/cur/" + name;
        // RENAME_NOREPLACE: a message of the same name in the target is never overwritten.
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        // Saved at once, since the calls below overwrite errno.
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without the flag: link() refuses to replace as well.
            if (link(from.constData(), to.constData()) == 0) {
                unlink(from.constData());
                return 0;
            }
            // From here on the outcome of link counts, so the tests below treat both ways of
            // moving alike.
            error = errno;
            struct stat source {
            }, target {};
            if (error == EEXIST && stat(from.constData(), &source) == 0 && stat(to.constData(), &target) == 0
                && source.st_ino == target.st_ino && source.st_dev == target.st_dev) {
                unlink(from.constData()); // another mover linked it there just now
                return 0;
            }
        }
        // The code is left untouched, because the caller does not report this but goes on to copy
        // the file.
        if (error == EXDEV)
            return EXDEV;
        if (error != EEXIST) {
            code = maildir::code_from_errno(error);
            return error;
        }
        // Another message holds the name there: keep the delivery time under a fresh name.
        name = maildir::make_name(maildir::new_unique(maildir::name_time(unique)), flags);
    }
    code = MAPI_E_COLLISION;
    return EEXIST;
}

// Copies, or moves across file systems, by writing the message into `target` first and only
// then removing it here, so a crash between the two leaves a copy too many rather than a
// message lost. Moves within one file system are renames.
StoreCode copy_into(MaildirFolder& source, MaildirFolder& target, QByteArray const& unique, bool move)
{
    StoreContext& context = source.context();
    auto state = context.folder(source.dir());
    if (StoreCode code = target.writable())
        return code;
    QByteArray const target_path = context.path_of(target.dir());
    // The located name can be outdated when another program renames the file, so there is a second
    // look after the state has been invalidated.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto relative = state->locate(unique);
        if (!relative)
            return context.errors().fail(MAPI_E_NOT_FOUND, "The message is no longer in its folder.");
        QByteArray const from = state->path() + "/" + *relative;
        // Skips the four characters of "cur/" or "new/" to leave the bare file name.
        QByteArray const flags = maildir::parse_name(relative->mid(4)).flags;
        if (move && &source.context() == &target.context()) {
            StoreCode code = STORE_OK;
            int const error = rename_into(from, target_path, unique, flags, code);
            if (error == 0) {
                // The empty second name says that the message has no file in this folder any more.
                state->own_change(unique, *relative, {});
                state->invalidate();
                context.folder(target.dir())->invalidate();
                return STORE_OK;
            }
            if (error == ENOENT) {
                // Renamed (a flag change) or moved away by another program: look once more.
                state->invalidate();
                continue;
            }
            if (error != EXDEV)
                return context.errors().fail(
                    code, QString("The message cannot be moved: %1").arg(strerror(error)));
        }
        QFile file(QFile::decodeName(from));
        if (!file.open(QIODevice::ReadOnly)) {
            state->invalidate();
            continue;
        }
        QByteArray const bytes = file.readAll();
        // The copy gets a unique name of its own but keeps the delivery time of the original. A
        // message moved this way therefore has a new id, while a plain rename usually keeps the
        // unique part.
        auto delivered
            = maildir::deliver(target_path, bytes, flags, maildir::new_unique(maildir::name_time(unique)));
        if (!delivered)
            return context.errors().fail(
                delivered.status(), "The message cannot be written into the folder.");
        target.context().folder(target.dir())->invalidate();
        if (move) {
            // ENOENT means another program has already removed the original; the message is in the
            // target, so the move has succeeded.
            if (unlink(from.constData()) != 0) {
                if (errno != ENOENT)
                    return context.errors().fail(
                        maildir::code_from_errno(errno), "The moved message cannot be removed.");
            } else {
                state->own_change(unique, *relative, {});
            }
            state->invalidate();
        }
        return STORE_OK;
    }
    // Reached when both attempts found a name that could not be used any more.
    return context.errors().fail(MAPI_E_NOT_FOUND, "The message is no longer in its folder.");
}

// Tries each id even after a failure and returns the first failing code. If the second of three
// messages fails, the first and third are still moved, so a failure does not mean that nothing
// changed.
StoreCode MaildirFolder::copy_messages(
    std::vector<QByteArray> const& ids, Folder& target_folder, uint32_t flags)
{
    // Only folders of this implementation can be a target, since copying works on their
    // directories.
    auto* target = dynamic_cast<MaildirFolder*>(&target_folder);
    if (!target || target->is_subtree() || m_subtree)
        return m_context->errors().fail(MAPI_E_INVALID_PARAMETER, "Messages cannot be copied there.");
    StoreCode result = STORE_OK;
    for (QByteArray const& id : ids) {
        auto parsed = entry_id::parse(id);
        StoreCode code = STORE_OK;
        // The message must belong to this very folder, because copy_into looks up the unique name
        // in this folder's state.
        if (!parsed || parsed->kind != 'M' || parsed->dir != m_dir
            || parsed->account != m_context->account().name)
            code = m_context->errors().fail(MAPI_E_INVALID_ENTRYID, "A message of another folder was given.");
        else
            code = copy_into(*this, *target, parsed->unique, (flags & MESSAGE_MOVE) != 0);
        if (code != STORE_OK && result == STORE_OK)
            result = code;
    }
    return result;
}

// Removes the files for good instead of moving them to Deleted Items; a caller that wants that
// uses copy_messages with MESSAGE_MOVE. A message that is already gone counts as deleted, and
// other failures do not stop the loop.
StoreCode MaildirFolder::delete_messages(std::vector<QByteArray> const& ids)
{
    StoreCode result = STORE_OK;
    auto state = m_context->folder(m_dir);
    for (QByteArray const& id : ids) {
        auto parsed = entry_id::parse(id);
        StoreCode code = STORE_OK;
        if (!parsed || parsed->kind != 'M' || parsed->dir != m_dir
            || parsed->account != m_context->account().name) {
            code = m_context->errors().fail(MAPI_E_INVALID_ENTRYID, "A message of another folder was given.");
        } else if (auto relative = state->locate(parsed->unique)) {
            QByteArray path = state->path() + "/" + *relative;
            if (unlink(path.constData()) == 0)
                state->own_change(parsed->unique, *relative, {});
            else if (errno != ENOENT)
                code = m_context->errors().fail(maildir::code_from_errno(errno),
                    QString("The message cannot be deleted: %1").arg(strerror(errno)));
        }
        if (code != STORE_OK && result == STORE_OK)
            result = code;
    }
    // Once for the whole batch, and also after errors, since some of the files may have been
    // removed.
    state->invalidate();
    return result;
}

// The store handed to the application. It holds little of its own: folders and messages get a
// share of the context and can go on without it.
class MaildirMsgStore final : public MsgStore {
public:
    explicit MaildirMsgStore(std::shared_ptr<StoreContext> context)
        : m_context(std::move(context))
    {
    }

    QByteArray entry_id() const override { return entry_id::store(m_context->account().name); }

    Result<std::vector<PropValue>> get_props(std::span<uint32_t const> tags) override
    {
        QString const& account = m_context->account().name;
        // Builds ids from the directories chosen by prepare. For the account "work" with Sent in
        // ".Sent" the id is "AMBREL1:F:work", a line feed and ".Sent"; that of the Inbox ends at
        // the line feed.
        auto folder_id = [&](Role role) { return entry_id::folder(account, m_context->role_dir(role)); };
        std::vector<PropValue> values {
            PropValue::of_binary(PR_ENTRYID, entry_id()),
            PropValue::of_text(PR_DISPLAY_NAME, account),
            PropValue::of_binary(PR_IPM_SUBTREE_ENTRYID, entry_id::subtree(account)),
            PropValue::of_binary(PR_CE_IPM_INBOX_ENTRYID, folder_id(Role::Inbox)),
            PropValue::of_binary(PR_CE_IPM_DRAFTS_ENTRYID, folder_id(Role::Drafts)),
            PropValue::of_binary(PR_IPM_OUTBOX_ENTRYID, folder_id(Role::Outbox)),
            PropValue::of_binary(PR_IPM_SENTMAIL_ENTRYID, folder_id(Role::Sent)),
            PropValue::of_binary(PR_IPM_WASTEBASKET_ENTRYID, folder_id(Role::Deleted)),
        };
        return pick(values, tags);
    }

    Result<std::unique_ptr<Folder>> open_folder(QByteArray const& id, uint32_t) override
    {
        using R = Result<std::unique_ptr<Folder>>;
        auto parsed = entry_id::parse(id);
        if (!parsed || (parsed->kind != 'F' && parsed->kind != 'T')
            || parsed->account != m_context->account().name)
            return R::failure(
                m_context->errors().fail(MAPI_E_INVALID_ENTRYID, "This is not a folder of the store."));
        // The top of the tree is exempt because it is not a directory of its own.
        if (parsed->kind == 'F' && !m_context->folder_exists(parsed->dir))
            return R::failure(
                m_context->errors().fail(MAPI_E_NOT_FOUND, "The folder does not exist any more."));
        // Opening a folder is also the moment when leftover temporary files in it are cleared,
        // judged against the current time.
        if (parsed->kind == 'F')
            maildir::remove_stale_temporaries(
                m_context->path_of(parsed->dir), QDateTime::currentSecsSinceEpoch());
        return make_folder(m_context, parsed->dir, parsed->kind == 'T');
    }

    Result<std::unique_ptr<Message>> open_message(QByteArray const& id, uint32_t) override
    {
        using R = Result<std::unique_ptr<Message>>;
        auto parsed = entry_id::parse(id);
        if (!parsed || parsed->kind != 'M' || parsed->account != m_context->account().name)
            return R::failure(
                m_context->errors().fail(MAPI_E_INVALID_ENTRYID, "This is not a message of the store."));
        // Checked now so that a stale id fails on opening and not at the first access. The file
        // can still vanish later.
        if (!m_context->folder(parsed->dir)->locate(parsed->unique))
            return R::failure(
                m_context->errors().fail(MAPI_E_NOT_FOUND, "The message is no longer in its folder."));
        return make_message(m_context, parsed->dir, parsed->unique);
    }

    Result<uint32_t> advise(uint32_t mask, AdviseSink* sink) override
    {
        if (!sink)
            return Result<uint32_t>::failure(MAPI_E_INVALID_PARAMETER);
        // Created with the first subscription, so a store without subscribers does no watching.
        if (!m_watcher)
            m_watcher = std::make_unique<StoreWatcher>(m_context);
        return m_watcher->add(mask, sink);
    }

    StoreCode unadvise(uint32_t connection) override
    {
        // With no watcher there has never been a subscription, so the connection is unknown.
        return m_watcher && m_watcher->remove(connection) ? STORE_OK : MAPI_E_NOT_FOUND;
    }

    void check_for_events() override
    {
        if (m_watcher)
            m_watcher->check();
    }

private:
    std::shared_ptr<StoreContext> m_context;
    std::unique_ptr<StoreWatcher> m_watcher;
};

} // namespace

// Lets other files create folders while the class stays hidden in the unnamed namespace. For the
// top of the tree an empty dir is passed with subtree set.
std::unique_ptr<Folder> make_folder(std::shared_ptr<StoreContext> context, QByteArray dir, bool subtree)
{
    return std::make_unique<MaildirFolder>(std::move(context), std::move(dir), subtree);
}

// Expects a context on which prepare has succeeded, as open_msg_store ensures; without it the ids
// of the special folders would all point to the Inbox.
std::unique_ptr<MsgStore> make_store(std::shared_ptr<StoreContext> context)
{
    return std::make_unique<MaildirMsgStore>(std::move(context));
}

} // namespace ambrel::store
