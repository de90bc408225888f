#pragma once

// What every part of the engine shares: its state, the parser, the services and the queue of
// the main window.

#include "EngineHold.h"
#include "EngineServices.h"
#include "EngineState.h"
#include "PageParser.h"
#include "WindowMessages.h"

namespace ambrel {

struct EngineContext {
    EngineState& state;
    PageParser& parser;
    EngineServices services;
    MessageQueue queue;
    EngineHold& hold;

    void log(char const* label, QString const& text) const
    {
        if (services.log.enabled())
            services.log.write(QString::fromLatin1(label), text);
    }
    // Asks the dispatcher to run a command word or open a page.
    void post_command(QString const& command) const { queue.post_text(MSG_DOCMD, command); }
    CommandTable const& commands() const { return parser.commands(); }
    // NavigationOption 1 and a page that allows it.
    bool automatic_navigation() const
    {
        return services.options.navigation_option() == 1 && state.auto_navigation_allowed != 0;
    }
};

} // namespace ambrel
