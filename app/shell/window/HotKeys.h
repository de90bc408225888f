#pragma once

// Hot keys as application-wide shortcuts: Enter (1000) always, Up (1001) and Down (1002) while
// the Inbox page registers them. Held keys repeat; a repeat is dropped, so holding Enter acts
// once.

#include <QObject>
#include <QSet>
#include <functional>

namespace ambrel {

enum HotKey : int {
    HOT_KEY_ENTER = 1000,
    HOT_KEY_UP = 1001,
    HOT_KEY_DOWN = 1002,
};

class HotKeys : public QObject {
    Q_OBJECT
public:
    explicit HotKeys(std::function<void(int)> on_hot_key);
    ~HotKeys() override;

    void register_key(int id);
    void unregister_key(int id);
    bool is_registered(int id) const { return m_registered.contains(id); }
    // While the About, folder and options dialogs are open, keys are ignored.
    void set_blocked(bool blocked) { m_blocked = blocked; }
    bool blocked() const { return m_blocked; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(int)> m_on_hot_key;
    QSet<int> m_registered;
    bool m_blocked = false;
};

} // namespace ambrel
