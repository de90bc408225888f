/*
 * Keeps words and targets in two parallel arrays, where one index describes one command and only
 * the first m_count slots are in use. Entries are appended without a duplicate check and searched
 * from the front, so the first of two equal words wins.
 */
#include "CommandTable.h"

#include "Notifier.h"

namespace ambrel {

void CommandTable::add(QString const& word, QString const& target)
{
    if (m_count == CAPACITY) {
        notify("Too many commands", "HTMLParse");
        return;
    }
    m_words[m_count] = word;
    m_targets[m_count] = target;
    ++m_count;
}

// Case is ignored only in the page test: "X.HTM" is found as "X.HTM" even in an empty table, while
// table words must match exactly.
bool CommandTable::lookup(QString const& word, QString& target) const
{
    QString const lower = word.toLower();
    if (lower.contains("file://") || lower.contains(".htm")) {
        target = word;
        return true;
    }
    for (int index = 0; index < m_count; ++index) {
        if (m_words[index] == word) {
            target = m_targets[index];
            return true;
        }
    }
    target.clear();
    return false;
}

// Leaves `word` untouched on a miss, unlike lookup(), which empties its target.
bool CommandTable::reverse_lookup(QString const& target, QString& word) const
{
    for (int index = 0; index < m_count; ++index) {
        if (m_targets[index].compare(target, Qt::CaseInsensitive) == 0) {
            word = m_words[index];
            return true;
        }
    }
    return false;
}

// With "read" and "next", the separator "," gives ",read,next"; an empty table gives an empty
// string.
QString CommandTable::joined(QString const& separator) const
{
    QString list;
    for (int index = 0; index < m_count; ++index)
        list += separator + m_words[index];
    return list;
}

QString CommandTable::list_comma() const { return joined(","); }

QString CommandTable::list_spoken() const { return joined(", "); }

void CommandTable::clear()
{
    for (int index = 0; index < m_count; ++index) {
        m_words[index].clear();
        m_targets[index].clear();
    }
    m_count = 0;
}

} // namespace ambrel
