#pragma once

// The rules that turn mail text into text fit for the speech engine, and the cutting of a
// prepared body into sections. Pure functions: the reader, the header announcer and the
// ambrel-say tool share them.

#include <QString>

namespace ambrel {

// Replaces every `from` by `to`, and repeats the pass until none is left. `to` must not
// contain `from`.
void replace_repeatedly(QString& text, QString const& from, QString const& to);

// True when the last character of `text` is a letter.
bool ends_with_letter(QString const& text);
// `text` with "." added when it ends with a letter, so the engine pauses after it.
QString with_full_stop(QString const& text);

// `text` cut to at most `limit` characters, at the last space when one falls in the second half
// of the limit, so that a hostile or runaway header is not spoken for minutes.
QString cut_for_speech(QString text, int limit);

// Words are maximal runs of letters and apostrophes.
int count_words(QStringView text);

// Each step of the body preparation, in the order prepare_body applies them.
QString remove_line_indents_and_quotes(QString text);
QString spell_telephone_numbers(QString text);
QString remove_links(QString text);
QString remove_angle_spans(QString text);
QString space_times(QString text);
QString space_initials(QString text);
void replace_roman_numerals(QString& text);

// Prepares a trimmed message body for speech: the mail's command openers, tabs, quote markers,
// telephone numbers, links, angle-bracket spans, times, ".co.uk", runs of dots, initials and
// roman numerals. Carriage returns are left in; the reader removes them after its empty-body
// test.
QString prepare_body(QString body);

// The most of a body that is read aloud (hours of speech), and what is said where it is cut.
inline constexpr int READ_BODY_LIMIT = 256 * 1024;
inline constexpr char const* BODY_CUT_NOTE = "The rest of this message is too long to be read.";

// What the reader says for a body that prepares to nothing.
inline constexpr char const* NO_BODY_TEXT = "This message has no body text.";

struct Section {
    QString text;
    bool more = false; // text remains after this section
};

// Cuts the next section off `text` from `position`, at paragraph breaks, growing it to at least
// 20 words and taking the rest when fewer than 10 words would remain. Moves `position` to the
// next section's start, or to 0 after the last one.
Section next_section(QString const& text, int& position);

} // namespace ambrel
