#pragma once

// The subcommands of ambrel-mail. Each lives in its own source file and registers itself with
// AMBREL_MAIL_COMMAND; main() opens the store session, picks the account and folder the options
// name, then runs the command.

#include "MessageStoreSession.h"

#include <QStringList>
#include <QTextStream>

#include <vector>

namespace ambrel::mailtool {

struct Context {
    MessageStoreSession& session;
    QStringList arguments; // what follows the command name
    QTextStream& out;
    QTextStream& err;
};

// Returns the process exit status.
using CommandFunction = int (*)(Context& context);

struct Command {
    char const* name;
    char const* usage; // the arguments, for the help text ("N")
    char const* summary;
    CommandFunction run;
};

std::vector<Command>& commands();

struct CommandRegistration {
    explicit CommandRegistration(Command command) { commands().push_back(command); }
};

// Shows the store's text for `code` (as the error box would) and returns the failure status.
int fail(Context& context, store::StoreCode code);
// Prints a usage complaint and returns the failure status.
int usage_error(Context& context, QString const& text);

// Seeks the current contents table to row `index` (0-based, table order) and makes that
// message the current one. Returns 0 or the store code.
store::StoreCode open_row(Context& context, int index);

} // namespace ambrel::mailtool

#define AMBREL_MAIL_CONCAT_(a, b) a##b
#define AMBREL_MAIL_CONCAT(a, b) AMBREL_MAIL_CONCAT_(a, b)
#define AMBREL_MAIL_COMMAND(...)                                                                                   \
    static ::ambrel::mailtool::CommandRegistration AMBREL_MAIL_CONCAT(s_command_, __LINE__)(                          \
        ::ambrel::mailtool::Command { __VA_ARGS__ })
