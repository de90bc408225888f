/*
 * Finds the owner's name and address by trying the user's settings first, then the system account
 * for the name or the caller's address for the address. A setting of only spaces counts as
 * missing.
 */
#include "OwnerInfo.h"

#include "Settings.h"

#include <pwd.h>
#include <unistd.h>

namespace ambrel {

namespace {

QString setting(char const* value)
{
    auto text = Settings::user().read_string("Owner", value);
    return text ? text->trimmed() : QString();
}

} // namespace

QString owner_name()
{
    QString name = setting("Name");
    if (!name.isEmpty())
        return name;
    passwd const* entry = getpwuid(getuid());
    if (!entry)
        return {};
    QString gecos = QString::fromLocal8Bit(entry->pw_gecos ? entry->pw_gecos : "").section(',', 0, 0).trimmed();
    // An account field such as ",Room 5" has an empty first part, so the login name is used.
    return gecos.isEmpty() ? QString::fromLocal8Bit(entry->pw_name) : gecos;
}

QString owner_address(QString const& account_address)
{
    QString address = setting("Address");
    return address.isEmpty() ? account_address.trimmed() : address;
}

} // namespace ambrel
