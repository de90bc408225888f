#pragma once

// A tag name or value being read from a page: page bytes, cut at the parser's limit, kept
// without an allocation until the text is needed.

#include <QLatin1String>
#include <QString>

#include <array>

namespace ambrel {

class ShortText {
public:
    // Values and names are cut to this many characters.
    static constexpr int LIMIT = 79;

    void append(int c)
    {
        if (m_size < LIMIT)
            m_bytes[m_size++] = static_cast<char>(c);
    }
    bool empty() const { return m_size == 0; }
    QLatin1String view() const { return QLatin1String(m_bytes.data(), m_size); }
    QString text() const { return QString::fromLatin1(m_bytes.data(), m_size); }

private:
    std::array<char, LIMIT> m_bytes {};
    int m_size = 0;
};

} // namespace ambrel
