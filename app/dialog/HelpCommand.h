#pragma once

// Spoken help: the first "help" on a page lists what can be said there, the next one opens
// the page's help page.

#include <QString>

namespace ambrel {

class Listener;
struct EngineContext;

class HelpCommand {
public:
    HelpCommand(EngineContext& context, Listener& listener)
        : m_context(context)
        , m_listener(listener)
    {
    }

    // The word "help".
    void help();
    // The help page of a page: "x.html" and "x_basic.html" give "x_help.html"; a help page is
    // its own.
    static QString help_page_of(QString const& page);
    // "3 commands are available, read, next and general help." for the current page.
    QString command_list() const;

private:
    EngineContext& m_context;
    Listener& m_listener;
};

} // namespace ambrel
