#include "TerminalText.h"

#include <algorithm>

namespace ambrel::mailtool {

namespace {

bool is_control(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

QString escaped(QString const& text, bool running)
{
    // Most texts have nothing to escape: shared, not copied.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return is_control(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t const c = text[i].unicode();
        if (running && (c == '\n' || c == '\t')) {
            out += QChar(c);
        } else if (running && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        } else if (is_control(c)) {
            out += QStringLiteral("\\x") + QString::number(unsigned(c), 16).toUpper().rightJustified(2, '0');
        } else {
            out += QChar(c);
        }
    }
    return out;
}

} // namespace

QString field_text(QString const& text)
{
    return escaped(text, false);
}

QString terminal_text(QString const& text)
{
    return escaped(text, true);
}

} // namespace ambrel::mailtool
