#include "TextRules.h"

#include "InlineCommands.h"

#include <array>

namespace ambrel {

namespace {

// Labels in front of telephone numbers, tried in this order over the whole text.
constexpr std::array<char const*, 24> PHONE_LABELS = { "Tel:", "Mob:", "Fax:", "Telephone:",
    "Mobile:", "Facsimile:", "Call:", "DDI:", "Extension:", "Voice:", "Phone:", "Direct:",
    "Tel/Fax: ", "Telephone/Fax:", "Telephone No:", "Tel ", "Fax ", "Mob ", "Tel.", "Fax.", "Mob.",
    "Ext.", "Phone ", "Toll free" };

struct LinkOpener {
    char const* opener;
    QChar close;
};
constexpr std::array<LinkOpener, 4> LINK_OPENERS = { {
    { "<mailto:", '>' },
    { "[mailto:", ']' },
    { "<http:", '>' },
    { "<A href", '>' },
} };

constexpr std::array<char const*, 4> TIME_MARKERS = { "AM", "PM", "am", "pm" };

// Applied in this order, so "III " is taken before "II ".
constexpr std::array<std::pair<char const*, char const*>, 4> ROMAN_NUMERALS = { {
    { "III ", "three " },
    { "II ", "two " },
    { "IV ", "four " },
    { "V ", "five " },
} };

// The pause commands, written with an opener that mail text cannot hold while the rules run, so
// that no rule can mistake the one for the other.
struct Pauses {
    QString opener, short_pause, normal_pause;
    explicit Pauses(QString open)
        : opener(open + ':')
        , short_pause(opener + "pp -320]")
        , normal_pause(opener + "pp 0]")
    {
    }
};

// A noncharacter: never in interchange text, and removed from the mail before the rules run.
constexpr QChar COMMAND_MARK = QChar(0xFDD0);

bool is_ascii_letter(QChar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Spells every number that follows one label, digit by digit with short pauses.
QString spell_after_label(QString const& text, QString const& label, Pauses const& pauses)
{
    int at = text.indexOf(label);
    if (at < 0)
        return text;
    QString out;
    int from = 0;
    while (at >= 0) {
        int label_end = at + int(label.size());
        // A label an earlier label already converted is followed by a pause command; keeping
        // one character of that command would break it.
        if (QStringView(text).mid(label_end).startsWith(pauses.opener)) {
            out += text.mid(from, label_end - from);
            from = label_end;
            at = text.indexOf(label, from);
            continue;
        }
        int kept_end = std::min(label_end + 1, int(text.size()));
        out += text.mid(from, kept_end - from);
        out += pauses.short_pause;
        int i = kept_end;
        for (; i < text.size(); ++i) {
            QChar c = text[i];
            if (c.isDigit() || c == '+') {
                out += c;
                out += pauses.short_pause;
            } else if (c != ' ' && c != '(' && c != ')') {
                break;
            }
        }
        out += pauses.normal_pause;
        from = i;
        at = text.indexOf(label, from);
    }
    out += text.mid(from);
    return out;
}

} // namespace

void replace_repeatedly(QString& text, QString const& from, QString const& to)
{
    if (from.isEmpty() || !text.contains(from))
        return;
    // One pass that checks for `from` as each character is written out; a replacement is read
    // again, so an occurrence it completes is replaced as a further pass would. Each character
    // is compared against `from` once, instead of one whole pass for every level of nesting.
    QString out;
    out.reserve(text.size());
    QString pending; // reversed replacement text still to be read
    qsizetype next = 0;
    while (next < text.size() || !pending.isEmpty()) {
        if (pending.isEmpty()) {
            out += text[next++];
        } else {
            out += pending.back();
            pending.chop(1);
        }
        if (out.endsWith(from)) {
            out.chop(from.size());
            for (qsizetype i = to.size(); i-- > 0;)
                pending += to[i];
        }
    }
    text = std::move(out);
}

bool ends_with_letter(QString const& text)
{
    return !text.isEmpty() && text.back().isLetter();
}

QString with_full_stop(QString const& text)
{
    return ends_with_letter(text) ? text + "." : text;
}

int count_words(QStringView text)
{
    int words = 0;
    bool in_word = false;
    for (QChar c : text) {
        bool word_char = c.isLetter() || c == '\'';
        if (word_char && !in_word)
            ++words;
        in_word = word_char;
    }
    return words;
}

QString remove_line_indents_and_quotes(QString text)
{
    replace_repeatedly(text, "\n ", "\n");
    replace_repeatedly(text, "\n> > >", "\n");
    replace_repeatedly(text, "\n> >", "\n");
    replace_repeatedly(text, "\n>", "\n");
    return text;
}

namespace {

QString spell_telephone_numbers(QString text, Pauses const& pauses)
{
    for (char const* label : PHONE_LABELS)
        text = spell_after_label(text, QString::fromLatin1(label), pauses);
    return text;
}

} // namespace

QString spell_telephone_numbers(QString text)
{
    static Pauses const pauses(QStringLiteral("["));
    return spell_telephone_numbers(std::move(text), pauses);
}

QString remove_links(QString text)
{
    for (auto const& link : LINK_OPENERS) {
        int at = text.indexOf(QLatin1String(link.opener));
        if (at < 0)
            continue;
        int close = text.indexOf(link.close, at);
        if (close >= 0)
            text.remove(at, close - at + 1);
    }
    return text;
}

QString remove_angle_spans(QString text)
{
    auto is_hex_digit = [](QChar c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    qsizetype hex_digits = 0;
    for (QChar c : text)
        hex_digits += is_hex_digit(c);
    // Stops at a "<" that has no ">" after it, or once the text holds no hex digit. The text
    // before the first "<" never changes, so the kept part is built once.
    QString out;
    qsizetype from = 0;
    for (qsizetype open = text.indexOf('<'); open >= 0; open = text.indexOf('<', from)) {
        qsizetype close = text.indexOf('>', open);
        if (close < 0 || hex_digits == 0)
            break;
        out += QStringView(text).mid(from, open - from);
        for (qsizetype i = open; i <= close; ++i)
            hex_digits -= is_hex_digit(text[i]);
        from = close + 1;
    }
    if (from == 0)
        return text;
    out += QStringView(text).mid(from);
    return out;
}

QString space_times(QString text)
{
    for (char const* marker_text : TIME_MARKERS) {
        QString marker = QString::fromLatin1(marker_text);
        // `out` holds the changed text before `kept`; the rest of `text` is still unchanged.
        QString out;
        qsizetype kept = 0;
        for (qsizetype at = text.indexOf(marker); at >= 0;) {
            out += QStringView(text).mid(kept, at - kept);
            kept = at;
            qsizetype dot = -1;
            for (qsizetype back = 1; back <= 3 && out.size() - back >= 0; ++back) {
                if (out[out.size() - back] == '.') {
                    dot = out.size() - back;
                    break;
                }
            }
            if (dot < 0) {
                // The search resumes four characters on, past the marker and two more.
                at = text.indexOf(marker, at + 4);
                continue;
            }
            out[dot] = ' ';
            out += ' ';
            out += marker[0];
            out += ' ';
            out += marker[1];
            kept = at + 2;
            at = text.indexOf(marker, kept);
        }
        if (kept == 0 && out.isEmpty())
            continue;
        out += QStringView(text).mid(kept);
        text = std::move(out);
    }
    return text;
}

QString space_initials(QString text)
{
    for (int i = 1; i < text.size(); ++i) {
        if (text[i] != '.')
            continue;
        bool stands_alone = i == 1 || text[i - 2] == ' ';
        if (stands_alone && is_ascii_letter(text[i - 1]))
            text[i] = ' ';
    }
    return text;
}

QString cut_for_speech(QString text, int limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype space = text.lastIndexOf(' ', limit);
    text.truncate(space >= limit / 2 ? space : limit);
    return text;
}

void replace_roman_numerals(QString& text)
{
    for (auto const& [numeral, word] : ROMAN_NUMERALS)
        replace_repeatedly(text, QString::fromLatin1(numeral), QString::fromLatin1(word));
}

QString prepare_body(QString text)
{
    static Pauses const pauses { QString(COMMAND_MARK) };
    text.remove(COMMAND_MARK);
    text = neutralise_commands(std::move(text));
    text.replace('\t', ' ');
    text = remove_line_indents_and_quotes(std::move(text));
    text = spell_telephone_numbers(std::move(text), pauses);
    text = remove_links(std::move(text));
    text = remove_angle_spans(std::move(text));
    text = space_times(std::move(text));
    replace_repeatedly(text, ".co.uk", " dot co dot UK");
    replace_repeatedly(text, "...", "");
    text = space_initials(std::move(text));
    replace_roman_numerals(text);
    // Removing links, spans and dots can join a "[" and a ":" of the mail.
    text = neutralise_commands(std::move(text));
    text.replace(COMMAND_MARK, QChar('['));
    return text;
}

Section next_section(QString const& text, int& position)
{
    Section section;
    if (position < 0 || position > text.size())
        position = 0;
    // The next break of each kind, searched again only once the position has passed it, and the
    // section's words counted piece by piece: a piece ends in white space, so counts add up.
    qsizetype paragraph = -2, line_tab = -2;
    auto next_break = [&](QString const& mark, qsizetype& cached) {
        if (cached == -2 || (cached >= 0 && cached < position))
            cached = text.indexOf(mark, position);
        return cached;
    };
    int words = 0;
    for (;;) {
        qsizetype brk = next_break(QStringLiteral("\n\n"), paragraph);
        if (brk < 0)
            brk = next_break(QStringLiteral("\n\t"), line_tab);
        qsizetype end = brk + 2;
        while (brk >= 0 && end < text.size()
            && (text[end] == '\n' || text[end] == ' ' || text[end] == '\t'))
            ++end;
        if (brk < 0 || end >= text.size()) {
            section.text += QStringView(text).mid(position);
            position = 0;
            return section;
        }
        QStringView piece = QStringView(text).mid(position, end - position);
        section.text += piece;
        words += count_words(piece);
        position = int(end);
        if (words < 20)
            continue;
        if (count_words(QStringView(text).mid(position)) < 10) {
            section.text += QStringView(text).mid(position);
            position = 0;
            return section;
        }
        section.more = true;
        return section;
    }
}

} // namespace ambrel
