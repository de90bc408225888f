#pragma once

// The shell's link to the dialog engine.

#include "DialogEngine.h"
#include "ShellPorts.h"

namespace ambrel {

class DialogEngineLink final : public EngineLink {
public:
    explicit DialogEngineLink(DialogEngine& engine)
        : m_engine(engine)
    {
    }
    EngineState& state() override { return m_engine.state(); }
    bool handle(WindowMessage& message) override { return m_engine.handle_message(message); }
    void tick() override { m_engine.tick(); }
    void interrupt() override { m_engine.interrupt(); }
    void restart_header() override { m_engine.navigator().restart_header(); }
    void set_after_speech(int number) override { m_engine.listener().set_after_speech(number); }
    bool run_menu_command(int command) override { return m_engine.menu_commands().run(command); }
    void on_link_tapped(QString const& target) override { m_engine.navigator().on_link_tapped(target); }
    bool help_context_menu() override { return m_engine.parser().text().help_context_menu; }

private:
    DialogEngine& m_engine;
};

} // namespace ambrel
