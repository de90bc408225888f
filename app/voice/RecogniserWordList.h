#pragma once

// The word list handed to the recogniser: a page's comma-separated command list converted to
// the recogniser's model names, followed by the out-of-vocabulary word and the end marker.

#include <QString>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace ambrel::voice {

class RecogniserWordList {
public:
    // Room for the words: 30 from the page, "oov_a" and the end marker.
    static constexpr size_t MAX_ENTRIES = 32;
    static constexpr size_t MAX_PAGE_WORDS = MAX_ENTRIES - 2;
    static constexpr size_t BUFFER_BYTES = 512;
    static constexpr char const* OOV_WORD = "oov_a";

    // Left to right: a comma ends the word and starts a new, empty one; a space becomes "_"
    // inside a word and is dropped before its first character; any other character is stored
    // as the upper-case form of its low byte. Words beyond 30, or that no longer fit in the
    // buffer with "oov_a", are dropped.
    explicit RecogniserWordList(QString const& list);
    RecogniserWordList(RecogniserWordList const&) = delete;
    RecogniserWordList& operator=(RecogniserWordList const&) = delete;

    // The NULL-terminated array the recogniser takes; valid while this list lives.
    char const* const* entries() const { return m_entries.data(); }
    // The words including "oov_a", for the log and for tests.
    std::vector<std::string> words() const;

private:
    std::array<char, BUFFER_BYTES> m_buffer {};
    std::array<char const*, MAX_ENTRIES> m_entries {};
};

// The text delivered for a winning word: every "_" becomes a space ("READ_MESSAGE" becomes
// "READ MESSAGE"; "Timed Out" and "OOV" pass unchanged).
QString result_text(char const* winning_word);

} // namespace ambrel::voice
