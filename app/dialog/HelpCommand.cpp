/*
 * Answers "help" in steps that depend on help_level. At level 0 it opens the page's own "help"
 * target if that is a page, or else speaks the command list, and raises the level; a further
 * "help" then opens the derived help page. The listener sets the level back to 0 when another word
 * is acted on.
 */
#include "HelpCommand.h"

#include "EngineContext.h"
#include "Listener.h"

namespace ambrel {

// The result is lower-cased: "Inbox.html" gives "inbox_help.html".
QString HelpCommand::help_page_of(QString const& page)
{
    QString name = page.toLower();
    if (name.indexOf("_basic.html", 1) > 0)
        name.replace("_basic", "_help");
    else if (!name.contains("_help.html"))
        name.replace(".html", "_help.html");
    return name;
}

// With "read" and "next" the list starts as ", read, next", grows to ", read, next, general help."
// and ends as ", read, next and general help.", with a count of 3.
QString HelpCommand::command_list() const
{
    int count = m_context.commands().count();
    QString list = m_context.commands().list_spoken().toLower();
    if (!list.contains("general help")) {
        list += ", general help";
        ++count;
    }
    list += ".";
    // The last comma becomes " and ".
    qsizetype position = list.lastIndexOf(',');
    if (position >= 0) {
        list.remove(position, 1);
        if (position < list.size() && list[position] == ' ')
            list.remove(position, 1);
        // A word stored with a trailing space would otherwise leave two spaces before "and".
        if (position > 0 && list[position - 1] == ' ') {
            list.remove(position - 1, 1);
            --position;
        }
        list.insert(position, " and ");
    }
    return QString("%1 commands are available").arg(count) + list;
}

// The dispatcher catches "help" before it looks at the page's commands, so a page's own "help"
// entry takes effect through the lookup here.
void HelpCommand::help()
{
    EngineState& state = m_context.state;
    if (state.help_level > 0) {
        m_context.post_command(help_page_of(state.current_page));
        return;
    }
    QString target;
    if (m_context.commands().lookup("help", target) && target.indexOf("htm", 1) > 0) {
        m_context.post_command(target);
        state.help_level = 1;
        return;
    }
    if (m_context.commands().count() > 0) {
        m_listener.set_after_speech(MSG_LISTEN);
        m_context.services.speech.say(command_list());
        state.help_level = 1;
        return;
    }
    // Nothing can be listed, so help_level stays 0.
    m_context.services.speech.say("No further help is available at this point");
    // The page opens again once the sentence has been spoken.
    m_listener.set_deferred(state.current_page);
}

} // namespace ambrel
