#pragma once

// A transport failure inside the library: the status the handler returns and what the user is
// told about it (which server, what it said). Never holds a password.

#include "OneStop.h"

#include <QString>

namespace ambrel::transport {

struct Fault {
    OneStopStatus status = ONESTOP_OK;
    QString detail;

    explicit operator bool() const { return status != ONESTOP_OK; }
    static Fault none() { return {}; }
};

inline Fault fault(OneStopStatus status, QString detail)
{
    return Fault { status, std::move(detail) };
}

} // namespace ambrel::transport
