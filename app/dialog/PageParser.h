#pragma once

// Reads one dialog page: the text to speak, the command words of its links with their targets,
// and the "!" directives, which run in document order while the page is read.

#include "CommandTable.h"
#include "PageDirectives.h"
#include "PageText.h"
#include "ShortText_p.h"

#include <QString>

#include <array>
#include <optional>

class QIODevice;

namespace ambrel {

class MessageQueue;
struct EngineState;

struct PageResult {
    QString spoken;
    bool display = true;
    // Headers still to be put into `spoken`, last first once they can be read.
    std::vector<PageText::PendingHeader> pending_headers;
};

class PageParser {
public:
    // Values and names are cut to this many characters.
    static constexpr int VALUE_LIMIT = ShortText::LIMIT;

    PageParser(EngineState& state, EngineServices const& services, MessageQueue const& queue);

    // Parses the page file at `path`, replacing the previous page's commands and values. A file
    // that cannot be opened gives an empty text and display = true. `connected` is the
    // connectivity probe's answer, when it was asked for this page.
    PageResult parse(QString const& path, std::optional<bool> connected = std::nullopt);
    // The same for page bytes already open for reading.
    PageResult parse(QIODevice& page, std::optional<bool> connected = std::nullopt);

    CommandTable& commands() { return m_commands; }
    CommandTable const& commands() const { return m_commands; }
    PageText& text() { return m_text; }
    // Reports every "!" tag met; null for none. The observer must outlive the parses.
    void set_observer(DirectiveObserver* observer) { m_directives.set_observer(observer); }

private:
    void begin();
    int next();
    void unget(int c);
    void skip_spaces();
    ShortText read_name();
    ShortText read_value();
    void read_entity();
    void read_tag();
    bool read_argument(QString& value);
    void read_attributes();
    void add_to_line(char c);
    void commit_line();

    EngineState& m_state;
    CommandTable m_commands;
    PageText m_text;
    PageDirectives m_directives;
    QIODevice* m_page = nullptr;
    // A small read window over the page, as a file stream's own buffer would be.
    std::array<char, 512> m_window {};
    int m_position = 0;
    int m_filled = 0;
    int m_pushed = -1;
};

} // namespace ambrel
