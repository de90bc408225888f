/*
 * Pairs each built-in word with a way of matching and a member function, so dispatch() needs no
 * chain of comparisons. Adding a word takes a handler here and a rule at the right place in the
 * table, since the first rule that applies wins.
 */
#pragma once

// Runs MSG_DOCMD: a built-in command word, or a word resolved through the page's commands to
// a page or another command.

#include <QString>

namespace ambrel {

class HelpCommand;
class Listener;
class Navigator;
struct EngineContext;

class Dispatcher {
public:
    Dispatcher(EngineContext& context, Navigator& navigator, Listener& listener, HelpCommand& help)
        : m_context(context)
        , m_navigator(navigator)
        , m_listener(listener)
        , m_help(help)
    {
    }

    void dispatch(QString word);

private:
    // Whole needs the complete word, Prefix lets digits or other text follow, and ReplyFolder is a
    // prefix that counts only where replies are not allowed.
    enum class Match { Whole, Prefix, ReplyFolder };
    struct Rule {
        char const* word;
        Match match;
        // Handlers get the lower-cased word without its leading mark; those that take a number
        // read it from the end.
        void (Dispatcher::*handler)(QString const& word);
    };
    static Rule const s_rules[];

    bool applies(Rule const& rule, QString const& word);
    void resolve(QString const& word);

    void auto_advance(QString const&);
    void auto_navigate(QString const&);
    void listening_on(QString const&);
    void listening_off(QString const&);
    void record_reply(QString const&);
    void play_reply(QString const&);
    void add_to_reply(QString const&);
    void send_reply(QString const&);
    void save_reply(QString const&);
    void cancel_reply(QString const&);
    void read_message(QString const&);
    void refresh(QString const&);
    void advance(QString const& word);
    void back(QString const& word);
    void select(QString const& word);
    void play_received(QString const&);
    void read_non_audio(QString const&);
    void refuse_reply(QString const&);
    void help(QString const&);
    void exit(QString const&);
    void voice_setup(QString const&);
    void forget_voice(QString const&);

    // `send` false saves the reply instead of sending it; `hand_over` false cancels it, and `send`
    // is then ignored.
    void finish_reply(char const* page, bool send, bool hand_over);
    void end_reply(char const* page);

    // References only: the context and the three parts must outlive the dispatcher.
    EngineContext& m_context;
    Navigator& m_navigator;
    Listener& m_listener;
    HelpCommand& m_help;
};

} // namespace ambrel
