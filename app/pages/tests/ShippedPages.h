#pragma once

// The shipped dialog pages as the engine's parser reads them, and the engine's fixed names:
// the built-in command words and the pages the engine opens by itself.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace ambrel::testing {

struct Link {
    QString word;
    QString target;
};

struct PageFacts {
    QString name;
    QString spoken;
    bool display = true;
    QString prompt;
    int listen_time = 0;
    std::vector<Link> commands;
    // Every "!" tag in page order, with its value ("" for none).
    std::vector<std::pair<QString, QString>> directives;
    // Message boxes shown while the page was parsed.
    QStringList notices;

    bool has(QString const& tag) const;
    QStringList values(QString const& tag) const;
    QStringList words() const;
    // The words the recogniser listens for: the page's own and the three that are always added.
    QStringList listened_words() const;
};

// The folder the tests' installation holds the pages in.
QString pages_folder();
// Every *.html file of that folder, each parsed once with a fresh engine state.
std::vector<PageFacts> const& shipped_pages();
PageFacts const* find_page(QString const& name);

// True when the dispatcher carries out `word` itself instead of resolving it through a page.
bool is_builtin_command(QString const& word);
// The pages a built-in command may open next (empty for those that open none).
QStringList pages_opened_by(QString const& word);
// The help page "help" opens on a page, by the engine's naming rule.
QString help_page_for(QString const& page);
// The pages the engine opens by name, not through links.
QStringList engine_named_pages();
// The words the recogniser always listens for on top of a page's own.
QStringList always_listened();

} // namespace ambrel::testing
