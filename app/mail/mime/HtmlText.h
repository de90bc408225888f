#pragma once

// The text of an HTML body, as a listener should hear it and a plain view should show it: a real
// HTML parser's tree, with blocks and rows on lines of their own, table cells apart, entities
// decoded, and scripts, styles and the head left out.

#include <QString>

namespace ambrel::mime {

QString html_to_text(QString const& html);

} // namespace ambrel::mime
