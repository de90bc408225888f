/*
 * Finds the device's model name, from the environment variable first and then from two system
 * files, and tells from it whether the device is a small one.
 */
#include "DeviceCheck.h"

#include <QFile>

namespace ambrel {

namespace {

constexpr int MODEL_MAX_LENGTH = 200;

QString read_model(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The device tree's text ends with a NUL.
    return QString::fromUtf8(file.read(MODEL_MAX_LENGTH)).remove(QChar('\0')).trimmed();
}

} // namespace

QString device_model()
{
    QString model = qEnvironmentVariable("AMBREL_DEVICE_MODEL");
    if (model.isEmpty())
        model = read_model("/sys/class/dmi/id/product_name");
    if (model.isEmpty())
        model = read_model("/proc/device-tree/model");
    return model.left(MODEL_MAX_LENGTH).toUpper();
}

bool is_small_device(QString const& model)
{
    // The comparison is case-sensitive and relies on the upper case device_model() returns.
    return (model.contains("IPAQ") && model.contains("191")) || model.contains("193")
        || model.contains("194");
}

} // namespace ambrel
