#pragma once

// The tags a page may carry and what each does, looked up by name while a page is parsed.

#include "EngineServices.h"

#include <QString>

namespace ambrel {

class MessageQueue;
struct EngineState;
struct PageText;

// Told of every "!" tag a parse meets, with its value ("" when it has none), in page order.
class DirectiveObserver {
public:
    virtual ~DirectiveObserver() = default;
    virtual void directive(QString const& tag, QString const& value) = 0;
};

class PageDirectives {
public:
    enum class Match { IgnoringCase, ExactPrefix };
    struct Directive {
        QLatin1String name;
        Match match;
        bool takes_argument;
        void (PageDirectives::*handler)(QString const& value);
    };

    PageDirectives(EngineState& state, EngineServices const& services, MessageQueue const& queue,
        PageText& text);

    // The directive for a tag name, or null for tags without an action of their own.
    Directive const* find(QLatin1String name) const;
    void run(Directive const& directive, QString const& value) { (this->*directive.handler)(value); }
    // Reports a "!" tag to the observer.
    void observe(QLatin1String name, QString const& value);
    void set_observer(DirectiveObserver* observer) { m_observer = observer; }

private:
    static Directive const s_table[];

    void body(QString const&);
    void end_body(QString const&);
    void no_talk(QString const&);
    void talk(QString const&);
    void no_display(QString const&);
    void display(QString const&);
    void end_anchor(QString const&);
    void prompt(QString const& value);
    void set_option(QString const& value);
    void listen_time(QString const& value);
    void command(QString const& value);
    void defer(QString const& value);
    void say_status(QString const&);
    void say_body(QString const&);
    void say_header(QString const&);
    void header_read_all(QString const&);
    void say_connect(QString const&);
    void open_inbox(QString const&);
    void update_inbox(QString const&);
    void show_message(QString const&);
    void mark_as_read(QString const&);
    void delete_message(QString const&);
    void new_mail(QString const&);
    void refresh_messages(QString const&);
    void reply_command_bar(QString const&);
    void no_context_menu(QString const&);
    void tap_and_hold_in_help(QString const&);
    void reply_start(QString const&);
    void reply_off(QString const&);
    void halt_reply(QString const&);
    void read_after_delete(QString const&);
    void navigation_complete(QString const&);
    void push_node(QString const&);

    void speak(QString const& text);

    EngineState& m_state;
    EngineServices m_services;
    MessageQueue const& m_queue;
    PageText& m_text;
    DirectiveObserver* m_observer = nullptr;
};

} // namespace ambrel
