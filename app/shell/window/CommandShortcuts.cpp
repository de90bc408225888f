/*
 * Creates one shortcut on the window for each table row and, when it fires, passes the command's
 * number on only if the bar agrees.
 */
#include "CommandShortcuts.h"

#include "CommandBar.h"

#include <QShortcut>

namespace ambrel {

namespace {

struct CommandKey {
    int command;
    QKeyCombination key;
};

// The keys mail programs commonly give these commands.
CommandKey const COMMAND_KEYS[] = {
    { cmd::NEW, Qt::CTRL | Qt::Key_N },
    { cmd::FORWARD, Qt::CTRL | Qt::Key_F },
    { cmd::EDIT_MESSAGE, Qt::CTRL | Qt::Key_E },
    { cmd::SELECT_FOLDER, Qt::CTRL | Qt::Key_Y },
};

} // namespace

CommandShortcuts::CommandShortcuts(QWidget& window, CommandBar& bar)
    : QObject(&window)
{
    for (CommandKey const& entry : COMMAND_KEYS) {
        auto* shortcut = new QShortcut(QKeySequence(entry.key), &window);
        shortcut->setObjectName(QString("shortcut%1").arg(entry.command));
        connect(shortcut, &QShortcut::activated, this, [this, &bar, command = entry.command] {
            // is_enabled() is also false for a command the current layout lacks, so Ctrl+F does
            // nothing in the normal layout, which has no Forward.
            if (bar.is_enabled(command))
                Q_EMIT this->command(command);
        });
    }
}

} // namespace ambrel
