#pragma once

// Keyboard shortcuts of the bar's dialog commands, for users who do not reach the menus with a
// pointer. A shortcut acts only while its command is shown and enabled in the bar.

#include <QObject>

class QWidget;

namespace ambrel {

class CommandBar;

class CommandShortcuts final : public QObject {
    Q_OBJECT
public:
    // The shortcuts live on `window`; the bar must outlive them.
    CommandShortcuts(QWidget& window, CommandBar& bar);

Q_SIGNALS:
    void command(int id);
};

} // namespace ambrel
