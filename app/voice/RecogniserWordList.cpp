/*
 * Turns a comma-separated command list into the null-terminated array of C strings that the
 * recogniser reads. The words are packed one after another into a fixed buffer inside the object,
 * and the entries point into it, which is why copying is disabled.
 */
#include "RecogniserWordList.h"

#include <cstring>

namespace ambrel::voice {

namespace {

char upper_low_byte(QChar c)
{
    auto const byte = static_cast<unsigned char>(c.unicode() & 0xFF);
    // Model names are ASCII; other bytes are kept as they are.
    return static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
}

std::vector<std::string> split_words(QString const& list)
{
    // Starts with one empty word so that back() is valid. " read message,stop" gives
    // "READ_MESSAGE" and "STOP"; an empty list gives one empty word.
    std::vector<std::string> words(1);
    for (QChar c : list) {
        std::string& word = words.back();
        if (c == QLatin1Char(',')) {
            words.emplace_back();
        } else if (c == QLatin1Char(' ')) {
            if (!word.empty())
                word += '_';
        } else if ((c.unicode() & 0xFF) != 0) {
            // A zero low byte would end the word early; it names no model anyway.
            word += upper_low_byte(c);
        }
    }
    return words;
}

} // namespace

RecogniserWordList::RecogniserWordList(QString const& list)
{
    std::vector<std::string> const words = split_words(list);
    size_t const oov_bytes = std::strlen(OOV_WORD) + 1;
    size_t used = 0;
    size_t count = 0;
    for (std::string const& word : words) {
        // Stops at the first word that does not fit, even if a later one would. With 500 bytes
        // used, five letters fit (500 + 6 + 6 = 512), six do not.
        if (count == MAX_PAGE_WORDS || used + word.size() + 1 + oov_bytes > BUFFER_BYTES)
            break;
        std::memcpy(m_buffer.data() + used, word.c_str(), word.size() + 1);
        m_entries[count++] = m_buffer.data() + used;
        used += word.size() + 1;
    }
    std::memcpy(m_buffer.data() + used, OOV_WORD, oov_bytes);
    m_entries[count++] = m_buffer.data() + used;
    // At most 31 words precede this, so the marker's index is 31 at the highest.
    m_entries[count] = nullptr;
}

std::vector<std::string> RecogniserWordList::words() const
{
    std::vector<std::string> out;
    for (char const* const* entry = entries(); *entry; ++entry)
        out.emplace_back(*entry);
    return out;
}

QString result_text(char const* winning_word)
{
    QString text = QString::fromUtf8(winning_word ? winning_word : "");
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    return text;
}

} // namespace ambrel::voice
