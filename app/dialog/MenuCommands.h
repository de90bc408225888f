#pragma once

// The menu and command-bar commands that lead into the conversation. Each first interrupts
// whatever is being said or heard.

#include <QString>

namespace ambrel {

class Listener;
class Navigator;
struct EngineContext;

enum MenuCommand : int {
    CMD_CLOSE_INBOX = 40004,
    CMD_HELP = 40005,
    CMD_CANCEL = 40006,
    CMD_DELETE = 40008,
    CMD_PREFERENCES = 40012,
    CMD_REPLY = 40029,
    CMD_REPLY_ALL = 40030,
    CMD_READ_MESSAGE = 40035,
    CMD_PREVIOUS = 40036,
    CMD_NEXT = 40038,
    CMD_STOP = 40040,
    CMD_BACK_TO_DIALOG = 40044,
    CMD_LISTEN = 40055,
};

class MenuCommands {
public:
    MenuCommands(EngineContext& context, Navigator& navigator, Listener& listener)
        : m_context(context)
        , m_navigator(navigator)
        , m_listener(listener)
    {
    }

    // Runs one of the commands above. Returns false for any other identifier.
    bool run(int command);

private:
    struct PageCommand {
        int command;
        char const* page;
    };
    static PageCommand const s_pages[];

    void help();
    void cancel();
    void step(bool forwards);
    void stop();
    void back_to_dialog();

    EngineContext& m_context;
    Navigator& m_navigator;
    Listener& m_listener;
};

} // namespace ambrel
