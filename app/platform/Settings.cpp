/*
 * Keeps typed values in INI files through QSettings, with a key as the group and a value as an
 * entry in it. Two shared stores are opened on first use: the user's in the configuration folder
 * and the defaults in the installation folder. Reads tell a missing key from a missing value and
 * from a wrong type. The typed writes all pass through write(), which flushes to disk at once so
 * that a failure reaches the caller.
 */
#include "Settings.h"

#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace ambrel {

char const* settings_status_to_string(SettingsStatus status)
{
    switch (status) {
    case SettingsStatus::Ok:
        return "ok";
    case SettingsStatus::MissingKey:
        return "missing key";
    case SettingsStatus::MissingValue:
        return "missing value";
    case SettingsStatus::WrongType:
        return "wrong type";
    case SettingsStatus::WriteFailed:
        return "write failed";
    }
    return "unknown";
}

namespace {

std::unique_ptr<Settings> s_user;
std::unique_ptr<Settings> s_defaults;

} // namespace

Settings::Settings(QString const& file)
    : m_file(file)
    , m_store(std::make_unique<QSettings>(file, QSettings::IniFormat))
{
}

Settings::~Settings() = default;

Settings& Settings::user()
{
    if (!s_user)
        s_user = std::make_unique<Settings>(config_dir() + "/settings.ini");
    return *s_user;
}

Settings& Settings::defaults()
{
    if (!s_defaults)
        s_defaults = std::make_unique<Settings>(install_dir() + "/settings.ini");
    return *s_defaults;
}

// The next call of user() or defaults() works out its path anew, which picks up a changed
// environment. References obtained earlier are dangling after this.
void Settings::reset_shared()
{
    s_user.reset();
    s_defaults.reset();
}

// A key exists only while it holds at least one value directly; one that has nothing but subgroups
// counts as missing.
bool Settings::key_exists(QString const& key) const
{
    return !value_names(key).isEmpty();
}

QStringList Settings::value_names(QString const& key) const
{
    // The group is a prefix on all later accesses to the store, so it must be closed before
    // returning or the full "key/value" paths used elsewhere would resolve inside it.
    m_store->beginGroup(key);
    QStringList names = m_store->childKeys();
    m_store->endGroup();
    return names;
}

Result<uint32_t, SettingsStatus> Settings::read_dword(QString const& key, QString const& value) const
{
    auto text = read_string(key, value);
    if (!text)
        return Result<uint32_t, SettingsStatus>::failure(text.status());
    bool ok = false;
    // Base 0 follows the C prefixes: "0x1F" is 31 and "010" is 8. Parsing in 64 bits lets the next
    // line reject 4294967296 as WrongType instead of wrapping it to 0.
    qulonglong number = text->trimmed().toULongLong(&ok, 0);
    if (!ok || number > 0xFFFFFFFFull)
        return Result<uint32_t, SettingsStatus>::failure(SettingsStatus::WrongType);
    return static_cast<uint32_t>(number);
}

Result<QString, SettingsStatus> Settings::read_string(QString const& key, QString const& value) const
{
    if (!key_exists(key))
        return Result<QString, SettingsStatus>::failure(SettingsStatus::MissingKey);
    QVariant data = m_store->value(key + "/" + value);
    if (!data.isValid())
        return Result<QString, SettingsStatus>::failure(SettingsStatus::MissingValue);
    if (data.typeId() == QMetaType::QByteArray)
        return Result<QString, SettingsStatus>::failure(SettingsStatus::WrongType);
    // QSettings reads an unquoted comma in an INI value as a list separator, so text such as a,b
    // arrives as two items and is joined again.
    if (data.typeId() == QMetaType::QStringList)
        return data.toStringList().join(',');
    return data.toString();
}

Result<QByteArray, SettingsStatus> Settings::read_binary(QString const& key, QString const& value) const
{
    if (!key_exists(key))
        return Result<QByteArray, SettingsStatus>::failure(SettingsStatus::MissingKey);
    QVariant data = m_store->value(key + "/" + value);
    if (!data.isValid())
        return Result<QByteArray, SettingsStatus>::failure(SettingsStatus::MissingValue);
    // Text is not converted: only an entry that QSettings restores as a byte array, as
    // write_binary() stores it, is accepted.
    if (data.typeId() != QMetaType::QByteArray)
        return Result<QByteArray, SettingsStatus>::failure(SettingsStatus::WrongType);
    return data.toByteArray();
}

Result<void, SettingsStatus> Settings::write(QString const& key, QString const& value, QVariant const& data,
    CreateKey create)
{
    // CreateKey::No writes only into a key that already holds a value, and reports a refusal as
    // WriteFailed, the same status as a disk error.
    if (create == CreateKey::No && !key_exists(key))
        return Result<void, SettingsStatus>::failure(SettingsStatus::WriteFailed);
    // config_dir() only names its folder, so the folder may not exist before the first write.
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    m_store->setValue(key + "/" + value, data);
    // setValue() alone only changes the copy in memory; the status has to be checked after the
    // flush to cover the file itself.
    m_store->sync();
    if (m_store->status() != QSettings::NoError)
        return Result<void, SettingsStatus>::failure(SettingsStatus::WriteFailed);
    return {};
}

Result<void, SettingsStatus> Settings::write_dword(QString const& key, QString const& value, uint32_t data,
    CreateKey create)
{
    // Stored as plain decimal text, which read_dword() parses back: 31 is written as "31", with no
    // leading zero that could be taken for octal.
    return write(key, value, QString::number(data), create);
}

Result<void, SettingsStatus> Settings::write_string(QString const& key, QString const& value,
    QString const& data, CreateKey create)
{
    return write(key, value, data, create);
}

Result<void, SettingsStatus> Settings::write_binary(QString const& key, QString const& value,
    QByteArray const& data, CreateKey create)
{
    return write(key, value, data, create);
}

// Removing a value that is not there succeeds. Once the last value of a key is gone, key_exists()
// is false and a write with CreateKey::No is refused.
Result<void, SettingsStatus> Settings::remove_value(QString const& key, QString const& value)
{
    m_store->remove(key + "/" + value);
    m_store->sync();
    if (m_store->status() != QSettings::NoError)
        return Result<void, SettingsStatus>::failure(SettingsStatus::WriteFailed);
    return {};
}

// Fills gaps without overwriting: with a, b and c in the source and b already here, a and c are
// copied and the result is 2. Values whose write fails are left out of the count.
int Settings::copy_missing_values(Settings const& source, QString const& key)
{
    int copied = 0;
    for (QString const& name : source.value_names(key)) {
        if (m_store->contains(key + "/" + name))
            continue;
        // Takes the raw variant from the source rather than using a typed read, so binary values
        // and lists keep their type.
        if (write(key, name, source.m_store->value(key + "/" + name), CreateKey::IfMissing))
            ++copied;
    }
    return copied;
}

} // namespace ambrel
