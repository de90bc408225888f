#pragma once

// The device owner's name and e-mail address, used in replies and their subjects.

#include <QString>

namespace ambrel {

// "Owner" / "Name" in the user's settings; without it, the user's full name from the system's
// account database (its first comma-separated field), else the login name.
QString owner_name();

// "Owner" / "Address" in the user's settings; without it, `account_address` (the address of the
// account mail is sent from), which may be empty.
QString owner_address(QString const& account_address = {});

} // namespace ambrel
