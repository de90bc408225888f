/*
 * Feeds form text to QUiLoader, which reads from a device, through a buffer over a local copy.
 */
#include "DialogTemplate.h"

#include <QBuffer>
#include <QUiLoader>

namespace ambrel {

QWidget* build_template(QByteArray const& ui, QWidget* parent)
{
    if (ui.isEmpty())
        return nullptr;
    QByteArray text = ui;
    QBuffer buffer(&text);
    if (!buffer.open(QIODevice::ReadOnly))
        return nullptr;
    QUiLoader loader;
    return loader.load(&buffer, parent);
}

} // namespace ambrel
