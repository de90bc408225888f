#pragma once

// What the mail connection asks of the application around it: the status bar, the Connect
// button, the help voice, the wait cursor, the conversation and the Inbox. Every call comes on
// the user-interface thread. The defaults do nothing, for connections without a window.

#include <QString>

namespace ambrel {

class ConnectionHost {
public:
    virtual ~ConnectionHost() = default;
    // Shows `text` in the status bar and redraws it at once.
    virtual void status_text(QString const& /*text*/) { }
    // The folder's own status text in the status bar again.
    virtual void refresh_status() { }
    // The Connect button follows the connection (pressed while connected).
    virtual void connection_changed() { }
    // Speaks `text` in the help voice.
    virtual void say(QString const& /*text*/) { }
    // Stops speech and listening before the connection speaks.
    virtual void pause_conversation() { }
    virtual void busy(bool /*on*/) { }
    // Rebuilds the message list on the newest message and redraws the Inbox, after mail came.
    virtual void refresh_to_newest() { }
    // The diagnostic log; never given a password.
    virtual void log(QString const& /*label*/, QString const& /*text*/) { }
};

} // namespace ambrel
