#pragma once

// The product's name as the user meets it: window title, message-box captions, the
// navigation bar's resting title and the welcome sentence.

#include <QString>

namespace ambrel {

inline constexpr char PRODUCT_NAME[] = "Quillon Rediri";

// Spoken once the main window is up.
inline QString welcome_sentence()
{
    return QString("Welcome to the %1 application.").arg(QLatin1String(PRODUCT_NAME));
}

} // namespace ambrel
