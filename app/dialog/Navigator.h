#pragma once

// Which dialog page comes next and how it is brought up: opening and showing pages, the node
// stack commands, stepping through the messages and hyperlink taps.

#include <QString>

#include <memory>
#include <optional>

namespace ambrel {

class Listener;
struct EngineContext;
struct PageResult;

class Navigator {
public:
    // Bytes handed to the viewer at a time.
    static constexpr int CHUNK = 1023;
    // Characters of a tapped link's target that are kept.
    static constexpr int TARGET_LIMIT = 999;

    Navigator(EngineContext& context, Listener& listener)
        : m_context(context)
        , m_listener(listener)
    {
    }

    // The file of a page: empty for a name that is not a plain file name, so it is never
    // opened. Page names match files ignoring case.
    static QString page_path(QString const& name);

    // Parses the page, speaks it, arranges listening and shows it. A page that speaks of the
    // connection is parsed once the connectivity probe has answered; one whose header the mail
    // cannot give yet is spoken once it can. The engine holds until then.
    void open_page(QString target);
    void show_page(QString const& name);
    // "popnode" and "cancel" with an optional count.
    void pop_to(QString const& word);
    // "refresh": re-opens the page on top of the node stack.
    void refresh_top();
    void step_back(int count) { step(-count, false); }
    void step_forward(int count) { step(count, true); }
    // Brings the conversation back to "header.html" once after an interruption.
    void restart_header();
    // A hyperlink tapped in the viewer.
    void on_link_tapped(QString const& target);

private:
    // Returns false when the page waits for the selected message's header, holding the engine
    // until it has been spoken.
    bool open_parsed(QString const& target, QString const& path, std::optional<bool> connected);
    void finish_page(QString const& target, PageResult const& page);
    void step(int delta, bool forwards);
    void speak_or_listen(QString const& spoken);
    void send_to_viewer(QString const& name, QString const& path);

    EngineContext& m_context;
    Listener& m_listener;
    // Lets a probe's answer that comes after the engine has gone find nothing to open.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ambrel
