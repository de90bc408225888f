#pragma once

// The pages to return to after a side conversation; slot 0 is the top and filled slots are
// contiguous from it.

#include <QString>

#include <array>

namespace ambrel {

class EngineLog;

class NodeStack {
public:
    static constexpr int DEPTH = 16;

    explicit NodeStack(EngineLog& log)
        : m_log(log)
    {
    }

    // Pushes `name`, or unwinds to it when some slot already holds it. A push onto a full stack
    // shows "Node stack overflow" and drops the oldest entry.
    void push(QString const& name);
    // Returns the top (empty when the stack is empty) and removes it.
    QString pop();
    QString const& slot(int index) const { return m_slots[index]; }
    bool empty() const { return m_slots[0].isEmpty(); }
    int size() const;

private:
    void log(char const* label, QString const& text);

    EngineLog& m_log;
    std::array<QString, DEPTH> m_slots;
};

} // namespace ambrel
