#pragma once

// The command numbers of the command bar, its drop-down menus, the context and tray menus, and
// the commands the dialog engine runs for them. One table for the whole application: the bar
// names its actions after these numbers, the engine and the recogniser binding use the same.

namespace ambrel::cmd {

// Ordered by number; a number means one command wherever it is used.
enum Command : int {
    ABOUT = 40003,
    CLOSE_INBOX = 40004,
    HELP = 40005,
    CANCEL = 40006,
    DELETE = 40008,
    NEW = 40009,
    TOOLS = 40011,
    PREFERENCES = 40012,
    ACCOUNTS = 40013,
    CONNECT = 40014,
    NEW_ACCOUNT = 40015,
    SEND_RECEIVE = 40017,
    EDIT = 40018,
    MARK_UNREAD = 40027,
    REPLY = 40029,
    REPLY_ALL = 40030,
    FORWARD = 40031,
    READ_MESSAGE = 40035,
    PREVIOUS = 40036,
    // Two items of the Tools menu whose first state the recogniser binding sets; the bar's
    // layouts do not show them.
    TOOLS_ITEM_40037 = 40037,
    NEXT = 40038,
    TOOLS_ITEM_40039 = 40039,
    STOP = 40040,
    PAUSE = 40041,
    MARK_FOR_DOWNLOAD = 40043,
    // "Stop" in the context menu of a help page: back to the conversation.
    BACK_TO_DIALOG = 40044,
    DO_NOT_DOWNLOAD = 40045,
    RESTART = 40047,
    HALT_REPLY = 40048,
    TOGGLE_LOGGING = 40050,
    OPTIONS = 40051,
    SELECT_FOLDER = 40052,
    RESTORE = 40054,
    LISTEN = 40055,
    PLAY = 40056,
    PAUSE_BUTTON = 40057,
    RECOGNITION_SETUP = 42063,
    // Removes the models the recognition set-up adapted to the user's voice.
    FORGET_VOICE = 42064,
    REPLY_BUTTON = 42067,
    EDIT_MESSAGE = 42073,
    // One command per mail account: FIRST_ACCOUNT + the account's index.
    FIRST_ACCOUNT = 5000,
    LAST_ACCOUNT = 5050,
};

} // namespace ambrel::cmd
