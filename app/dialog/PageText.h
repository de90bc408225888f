#pragma once

// What a parse builds while it reads a page: the text, the current line and its link, and the
// page flags. Shared by the parser and the directive handlers.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

enum PageFlag : uint16_t {
    IN_BODY = 2,
    NO_DISPLAY = 4,
    NO_TALK = 8,
};

struct PageText {
    QString spoken;
    // The current line's visible text, in page bytes until the line is committed.
    std::string line;
    QString link_target;
    QString link_word;
    uint16_t flags = 0;
    // Set by "!hdrreadall", consumed by the header reader; survives the next parse.
    bool full_header_requested = false;
    // Set by "!tap_and_hold_in_help", cleared by the node-stack commands.
    bool help_context_menu = false;
    // The connectivity probe's answer for this parse, when it was asked before it.
    std::optional<bool> connected;
    // Set when "!say_connect" speaks of the connection, so needs the probe's answer.
    bool asks_connection = false;
    // Where "!say_header" leaves the header in `spoken` when the mail cannot give it yet, and
    // whether the full header was asked for.
    struct PendingHeader {
        qsizetype position = 0;
        bool full = false;
    };
    std::vector<PendingHeader> pending_headers;

    QString line_text() const { return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())); }
    bool has(PageFlag flag) const { return (flags & flag) != 0; }
    void set(PageFlag flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }
};

} // namespace ambrel
