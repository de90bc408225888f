#pragma once

// A window object that runs the dialog engine on the Qt event queue: messages posted to it
// reach the engine; the others go to an optional handler. The shell's main window does the
// same with its own engine; tests and tools use this one.

#include "DialogEngine.h"

#include <QObject>

#include <functional>

namespace ambrel {

class EngineWindow : public QObject {
public:
    using OtherMessages = std::function<void(WindowMessage&)>;

    explicit EngineWindow(EngineServices const& services);

    DialogEngine& engine() { return m_engine; }
    MessageQueue queue() { return MessageQueue(this); }
    // Receives the window messages the engine does not handle (MSG_RECORD, MSG_REPLY_HALTED, ...).
    void set_other_messages(OtherMessages handler) { m_other = std::move(handler); }

protected:
    bool event(QEvent* event) override;

private:
    DialogEngine m_engine;
    OtherMessages m_other;
};

} // namespace ambrel
