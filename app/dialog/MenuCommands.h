#pragma once

// The menu and command-bar commands that lead into the conversation. Each first interrupts
// whatever is being said or heard.

#include "Commands.h"

#include <QString>

namespace ambrel {

class Listener;
class Navigator;
struct EngineContext;

class MenuCommands {
public:
    MenuCommands(EngineContext& context, Navigator& navigator, Listener& listener)
        : m_context(context)
        , m_navigator(navigator)
        , m_listener(listener)
    {
    }

    // Runs one of the engine's menu commands (cmd::HELP, cmd::STOP, ...). Returns false for any other
    // identifier.
    bool run(int command);
    // Whether run() takes `command`.
    static bool handles(int command);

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
