#pragma once

// Lets test failures print Qt strings as text. Every test file includes it before GoogleTest,
// so all of them instantiate the same printer.

#include <QString>

#include <ostream>

inline void PrintTo(QString const& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
