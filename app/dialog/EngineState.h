#pragma once

// The dialog engine's values, one set for the whole application, on the user-interface thread.
// Pages set some of them while they are parsed; navigation, listening and the dispatcher read
// and write the rest.

#include "NodeStack.h"

#include <QString>

#include <optional>

namespace ambrel {

// A window message to post when the current speech ends; number 0 means none.
struct AfterSpeech {
    int number = 0;
    qintptr wparam = 0;
    qintptr lparam = 0;
};

struct EngineState {
    explicit EngineState(EngineLog& log)
        : node_stack(log)
    {
    }

    // Page names as requested ("beforeread.html"), never full paths.
    QString current_page;
    QString previous_page;
    NodeStack node_stack;

    // Reset by every parse.
    QString page_prompt;
    int listen_time = 0;

    // Set by "!setopt".
    int listening_on = 0;
    int auto_navigation_allowed = 0;
    int reply_to_all = 0;

    int retry_level = 0;
    int help_level = 0;

    AfterSpeech after_speech;
    std::optional<QString> deferred_command;
    // The queued speech ends the body being read: when it has all been spoken, so has the message.
    bool reading_to_end = false;
    std::optional<QString> pending_word;
    int pending_ticks = 0;
    // Ticks left before the navigation bar title returns to its name.
    int title_ticks = 0;

    bool dialogue_active = false;
    bool reply_in_progress = false;
    bool reply_recorded = false;
    bool reading_sequence = false;
    bool reading_forwards = true;
    bool navigation_in_progress = false;
    bool connection_announced = false;
    // A tapped link led forwards or backwards; the echo announces the direction.
    bool link_navigation = false;
    bool viewer_ready = false;
};

} // namespace ambrel
