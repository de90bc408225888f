#pragma once

// Mail text on its way to a terminal: a message must not be able to move the cursor, recolour
// the screen or ring the bell, so control characters are written as \xHH.

#include <QString>

namespace ambrel::mailtool {

// One column of a tab-separated row: every control character is escaped, tabs and line feeds too.
QString field_text(QString const& text);
// Running text: line feeds and tabs stay, a carriage return before a line feed is dropped, other
// control characters are escaped.
QString terminal_text(QString const& text);

} // namespace ambrel::mailtool
