#pragma once

// What the page parser makes of one page with no mailbox and no connection: the spoken text,
// the display flag, prompt, listen time, commands, every "!" directive and the message boxes.

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace ambrel {

struct PageReport {
    using Pair = std::pair<QString, QString>;

    QString spoken;
    bool display = true;
    QString prompt;
    int listen_time = 0;
    std::vector<Pair> commands;
    std::vector<Pair> directives;
    std::vector<Pair> messages;

    // Parses the page file at `path` with the real parser. The caller checks that it can be read.
    static PageReport of_page(QString const& path);

    QByteArray to_json() const;
    QByteArray to_text() const;
};

} // namespace ambrel
