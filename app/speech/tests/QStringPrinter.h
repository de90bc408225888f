#pragma once

// Lets GoogleTest print QStrings as text in failure messages.

#include <QString>

#include <ostream>

inline void PrintTo(QString const& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
