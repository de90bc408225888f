#pragma once

// The command words of the current page and the targets they lead to, in page order.

#include <QString>

#include <array>

namespace ambrel {

class CommandTable {
public:
    static constexpr int CAPACITY = 50;

    // Number of commands (0..CAPACITY).
    int count() const { return m_count; }
    QString const& word(int index) const { return m_words[index]; }
    QString const& target(int index) const { return m_targets[index]; }

    // Appends a command; when the table is full shows "Too many commands" and drops it.
    void add(QString const& word, QString const& target);
    // A word naming a page ("file://", ".htm") is found as itself; otherwise the target of the
    // first entry whose word equals `word` exactly. Empty when not found.
    bool lookup(QString const& word, QString& target) const;
    // The word of the first entry whose target equals `target` ignoring case.
    bool reverse_lookup(QString const& target, QString& word) const;
    // Every word preceded by "," (the recogniser's list) or ", " (the spoken help).
    QString list_comma() const;
    QString list_spoken() const;
    void clear();

private:
    QString joined(QString const& separator) const;

    std::array<QString, CAPACITY> m_words;
    std::array<QString, CAPACITY> m_targets;
    int m_count = 0;
};

} // namespace ambrel
