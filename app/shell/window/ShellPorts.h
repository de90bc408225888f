#pragma once

// What the window's menus and the application ask of the mail: the session, the accounts and
// the current folder's message list. The wiring implements it over the mail parts; the other
// parts the shell starts and stops it uses as they are.


#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace ambrel {

// The message store session, the accounts and the current folder's message list.
class ShellMail {
public:
    virtual ~ShellMail() = default;
    virtual void open_session() = 0;
    virtual void close_session() = 0;
    // The accounts' problems found while the session opened, to be said once.
    virtual QStringList start_up_problems() = 0;

    virtual QStringList account_names() = 0;
    virtual int current_account() = 0;
    // Opens account `index`'s store on its Inbox, reloads the list and loads its settings.
    virtual void switch_account(int index) = 0;
    // The spoken summary of the current folder.
    virtual QString mailbox_summary() = 0;
    virtual QString folder_name() = 0;
    virtual bool reply_allowed() = 0;
    virtual bool transport_available() = 0;
    virtual bool connected() = 0;

    virtual int count() = 0;
    // Rows the folder holds now, which may differ from the list until it is rebuilt.
    virtual int row_count() = 0;
    virtual void refresh_in_place() = 0;
    virtual void update_status() = 0;
    virtual void select(int index) = 0;
    virtual bool is_selected_read() = 0;
    virtual void mark_read() = 0;
    // Marks the message with this entry identifier read, if it is still listed.
    virtual void mark_read(QByteArray const& entry_id) = 0;
    virtual void mark_unread() = 0;
    // The selected message's status when the account downloads headers first, else nothing.
    virtual std::optional<uint32_t> download_status() = 0;
    virtual void set_download_mark(bool on) = 0;
};

} // namespace ambrel
