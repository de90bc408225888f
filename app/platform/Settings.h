#pragma once

// Typed settings under named keys, standing in for the handheld's registry. Key and value
// names are the system's own ("Options" / "OptionWord1", "VoiceConfig" / "TransferFile").
// Values live in an INI file; a key exists while it holds at least one value. Reading a missing
// key or value is a failure the caller sees, as with the registry.

#include "Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QSettings;

namespace ambrel {

enum class SettingsStatus {
    Ok = 0,
    MissingKey,   // the key holds no values
    MissingValue, // the key exists but not this value
    WrongType,    // the value is not of the type asked for
    WriteFailed,  // the file could not be written (or the key is missing and not to be created)
};

char const* settings_status_to_string(SettingsStatus status);

enum class CreateKey { No, IfMissing };

class Settings {
public:
    // Settings kept in one INI file; the file is created on the first write.
    explicit Settings(QString const& file);
    ~Settings();
    Settings(Settings const&) = delete;
    Settings& operator=(Settings const&) = delete;

    // The user's settings: "settings.ini" in the user's config folder ($XDG_CONFIG_HOME/ambrel).
    static Settings& user();
    // Read-only system-wide defaults: "settings.ini" in the installation folder.
    static Settings& defaults();
    // Drops the cached user and default settings, so the next call rereads the environment.
    static void reset_shared();

    QString const& file() const { return m_file; }

    bool key_exists(QString const& key) const;
    QStringList value_names(QString const& key) const;

    // DWORDs are stored as unsigned decimal numbers (or 0x hexadecimal when edited by hand).
    Result<uint32_t, SettingsStatus> read_dword(QString const& key, QString const& value) const;
    Result<QString, SettingsStatus> read_string(QString const& key, QString const& value) const;
    Result<QByteArray, SettingsStatus> read_binary(QString const& key, QString const& value) const;

    // Writing into a missing key fails unless `create` says to make it.
    Result<void, SettingsStatus> write_dword(QString const& key, QString const& value, uint32_t data,
        CreateKey create = CreateKey::No);
    Result<void, SettingsStatus> write_string(QString const& key, QString const& value,
        QString const& data, CreateKey create = CreateKey::No);
    Result<void, SettingsStatus> write_binary(QString const& key, QString const& value,
        QByteArray const& data, CreateKey create = CreateKey::No);
    Result<void, SettingsStatus> remove_value(QString const& key, QString const& value);

    // Copies every value of `key` that is missing here from `source`; returns how many were copied.
    int copy_missing_values(Settings const& source, QString const& key);

private:
    Result<void, SettingsStatus> write(QString const& key, QString const& value, QVariant const& data,
        CreateKey create);
    QString m_file;
    std::unique_ptr<QSettings> m_store;
};

} // namespace ambrel
