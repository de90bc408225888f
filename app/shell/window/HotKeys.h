#pragma once

// Hot keys as application-wide shortcuts: Enter (1000) always, Up (1001) and Down (1002) while
// the Inbox page registers them. Held keys repeat; a repeat is dropped, so holding Enter acts
// once.

#include <QObject>
#include <QSet>

namespace ambrel {

enum HotKey : int {
    HOT_KEY_ENTER = 1000,
    HOT_KEY_UP = 1001,
    HOT_KEY_DOWN = 1002,
};

class HotKeys : public QObject {
    Q_OBJECT
public:
    HotKeys();
    ~HotKeys() override;

    void register_key(int id);
    void unregister_key(int id);
    bool is_registered(int id) const { return m_registered.contains(id); }
    // While the About, folder and options dialogs are open, the keys do nothing here and reach
    // the dialog's controls.
    void set_blocked(bool blocked) { m_blocked = blocked; }
    bool blocked() const { return m_blocked; }

Q_SIGNALS:
    // A registered key was pressed (not a repeat) while keys are not blocked.
    void pressed(int id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSet<int> m_registered;
    bool m_blocked = false;
};

} // namespace ambrel
