#pragma once

// The main window and what the application hangs on it. The application makes them in its
// start-up order and owns them; the adapters of the other parts hold this set and reach a part
// only once start-up has made it, so none of them needs the application itself.

#include "HotKeys.h"
#include "MailViews.h"
#include "MainWindow.h"
#include "Menus.h"
#include "WindowMessages.h"

#include <memory>

namespace ambrel {

// What Play, Pause and the message reader share while a message is read.
struct PlayState {
    // Play in the Inbox ignores Pause until the next header has been spoken.
    bool pause_ignored = false;
    // While set, timer 1 counts the mark-as-read countdown.
    bool reading = false;
    // Ticks of timer 1 left before the message being read is marked read.
    int mark_read_ticks = 0;
    // The message the countdown belongs to: it is the one marked, whatever is selected then.
    QByteArray reading_entry;
};

struct WindowParts {
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MailViews> views;
    std::unique_ptr<HotKeys> hot_keys;
    std::unique_ptr<Menus> menus;
    PlayState play;

    // The window messages' receiver is the main window.
    MessageQueue queue() const { return MessageQueue(window.get()); }
};

} // namespace ambrel
