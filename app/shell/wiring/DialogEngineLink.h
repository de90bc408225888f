/*
 * Passes the shell's calls straight to the dialog engine, so that the shell depends on the
 * EngineLink interface alone. It keeps no state and does not own the engine, which must outlive
 * it.
 */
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
    EngineState const& state() const override { return m_engine.state(); }
    // The message goes on by reference, so whatever the engine changes in it is seen by the
    // caller.
    bool handle(WindowMessage& message) override { return m_engine.handle_message(message); }
    void tick() override { m_engine.tick(); }
    void interrupt() override { m_engine.interrupt(); }
    void restart_header() override { m_engine.restart_header(); }
    void set_after_speech(int number) override { m_engine.set_after_speech(number); }
    bool run_menu_command(int command) override { return m_engine.run_menu_command(command); }
    void on_link_tapped(QString const& target) override { m_engine.on_link_tapped(target); }
    void resume_dialogue() override { m_engine.resume_dialogue(); }
    bool help_context_menu() override { return m_engine.help_context_menu(); }

private:
    DialogEngine& m_engine;
};

} // namespace ambrel
