#pragma once

// What the message list, the message readers and the composer need of the store session: the
// current folder with its contents table, the open store, the current message, the open
// account, the special folders and the store error box. The application's MessageStoreSession
// implements it.

#include "MessageStore.h"

#include <QString>

#include <memory>

namespace ambrel {

class ListSession {
public:
    virtual ~ListSession() = default;

    // The current folder's contents table, or null when no folder is open.
    virtual store::Table* contents_table() = 0;
    // The open store, or null.
    virtual store::MsgStore* store() = 0;
    // The logged-on store session, or null.
    virtual store::Session* session() = 0;
    // The current folder, or null.
    virtual store::Folder* current_folder() = 0;
    // The selected folder's display name; empty when no folder is selected (the Inbox).
    virtual QString selected_folder_name() const = 0;
    // The open account's name, as the status line shows it.
    virtual QString account_name() const = 0;
    virtual bool is_internet_account() const = 0;
    // The open account's own e-mail address, when its configuration names one.
    virtual QString account_address() const = 0;

    // Releases the current message and opens `entry_id` (flags 0) as the current one.
    virtual store::StoreCode open_message(QByteArray const& entry_id) = 0;
    // The current message, or null.
    virtual store::Message* current_message() = 0;
    // Makes `message` the current message (a message just created), releasing the previous one.
    virtual void set_current_message(std::unique_ptr<store::Message> message) = 0;
    virtual void release_current_message() = 0;

    // Reads the store property `tag` (a folder's entry identifier) and opens that folder for
    // modification. Returns the code of the failing step.
    virtual store::StoreCode open_special_folder(uint32_t tag, std::unique_ptr<store::Folder>& folder) = 0;
    // The store error box; nothing for 0.
    virtual void report_store_error(store::StoreCode code) = 0;
};

} // namespace ambrel
