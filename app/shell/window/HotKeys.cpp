#include "HotKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace ambrel {

namespace {

int hot_key_of(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return HOT_KEY_ENTER;
    case Qt::Key_Up:
        return HOT_KEY_UP;
    case Qt::Key_Down:
        return HOT_KEY_DOWN;
    default:
        return 0;
    }
}

} // namespace

HotKeys::HotKeys()
{
    QCoreApplication::instance()->installEventFilter(this);
}

HotKeys::~HotKeys()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void HotKeys::register_key(int id)
{
    m_registered.insert(id);
}

void HotKeys::unregister_key(int id)
{
    m_registered.remove(id);
}

bool HotKeys::eventFilter(QObject* watched, QEvent* event)
{
    auto const type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    int const id = hot_key_of(key->key());
    bool const plain = key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
    // While a dialog blocks the keys, they move through its controls instead.
    if (id == 0 || !plain || !m_registered.contains(id) || m_blocked)
        return QObject::eventFilter(watched, event);
    // The key belongs to the shell: no widget sees it, and the press acts once, not per repeat.
    if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (!key->isAutoRepeat())
        Q_EMIT pressed(id);
    return true;
}

} // namespace ambrel
