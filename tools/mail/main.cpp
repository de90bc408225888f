// ambrel-mail: the mail store from the command line.
//   ambrel-mail [--account NAME] [--folder NAME] COMMAND [ARGUMENTS]

#include "MailCommand.h"

#include "Notifier.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace ambrel;
using namespace ambrel::mailtool;

namespace ambrel::mailtool {

// The list is a local static so that it is built on the first call. Registrations run as static
// initializers in several source files, whose relative order C++ leaves open, and each can push
// into it before main() starts.
std::vector<Command>& commands()
{
    static std::vector<Command> s_commands;
    return s_commands;
}

// STORE_OK is replaced by MAPI_E_CALL_FAILED, so a command that fails without a store code still
// reports an error.
int fail(Context& context, store::StoreCode code)
{
    context.session.report_store_error(code == store::STORE_OK ? store::MAPI_E_CALL_FAILED : code);
    return 1;
}

int usage_error(Context& context, QString const& text)
{
    context.err << "ambrel-mail: " << text << "\n";
    return 2;
}

// Column 0 must hold the binary identifier that open_message() takes, whatever column set a
// command has chosen. An index with no row behind it gives MAPI_E_NOT_FOUND, through the empty
// batch if the seek itself succeeds.
store::StoreCode open_row(Context& context, int index)
{
    store::Table* table = context.session.contents_table();
    if (!table)
        return store::MAPI_E_NOT_FOUND;
    if (store::StoreCode code = table->seek_row(index))
        return code;
    auto rows = table->query_rows(1);
    if (!rows)
        return rows.status();
    if (rows->empty() || rows->front().empty())
        return store::MAPI_E_NOT_FOUND;
    return context.session.open_message(rows->front()[0].as_binary());
}

} // namespace ambrel::mailtool

namespace {

void print_help(QTextStream& out)
{
    out << "usage: ambrel-mail [--account NAME] [--folder NAME] COMMAND [ARGUMENTS]\n\ncommands:\n";
    // Pads name and arguments to 22 characters: "sync [ACCOUNT]" has 14 and gets 8 spaces. Longer
    // text is not cut.
    for (auto const& command : commands())
        out << "  " << QString("%1 %2").arg(command.name, command.usage).leftJustified(22) << command.summary << "\n";
}

// The store is opened before the settings are loaded, so a failed open leaves the settings
// untouched.
int select_account(MessageStoreSession& session, QString const& name, QTextStream& err)
{
    int index = session.accounts().names.indexOf(name);
    if (index < 0) {
        err << "ambrel-mail: there is no account \"" << name << "\"\n";
        return 1;
    }
    if (session.open_store(index) != store::STORE_OK)
        return 1;
    session.load_account_settings(index);
    return 0;
}

// Names are compared exactly, case included, with the folder's own name rather than its path. If
// several folders share a name, the first in the list's order wins.
int select_folder(MessageStoreSession& session, QString const& name, QTextStream& err)
{
    auto const& folders = session.folder_list();
    for (size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].name != name)
            continue;
        session.set_selected_folder(int(i));
        store::StoreCode code = session.open_current_folder();
        if (code != store::STORE_OK) {
            session.report_store_error(code);
            return 1;
        }
        return 0;
    }
    err << "ambrel-mail: there is no folder \"" << name << "\"\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // Installed before the session is opened so that errors from opening it can be printed. The
    // lambda holds a reference to err, which must therefore live as long as notices can arrive.
    set_notifier([&err](Notice const& notice) {
        err << "ambrel-mail: " << notice.text;
        if (!notice.caption.isEmpty())
            err << " (" << notice.caption << ")";
        err << "\n";
        err.flush();
    });

    QStringList arguments = app.arguments().mid(1);
    QString account, folder;
    // Options are read only up to the command name; later words go to the command, even those that
    // start with two dashes.
    while (!arguments.isEmpty() && arguments.front().startsWith("--")) {
        QString option = arguments.takeFirst();
        if ((option == "--account" || option == "--folder") && !arguments.isEmpty())
            (option == "--account" ? account : folder) = arguments.takeFirst();
        else if (option == "--help") {
            print_help(out);
            return 0;
        } else if (option == "--version") {
            out << "ambrel-mail " TOOL_VERSION "\n";
            return 0;
        } else {
            err << "ambrel-mail: unknown option " << option << "\n";
            print_help(err);
            return 2;
        }
    }
    if (arguments.isEmpty()) {
        print_help(err);
        return 2;
    }
    QString const name = arguments.takeFirst();
    Command const* command = nullptr;
    for (auto const& candidate : commands())
        if (name == candidate.name)
            command = &candidate;
    if (!command) {
        err << "ambrel-mail: unknown command " << name << "\n";
        print_help(err);
        return 2;
    }

    // Declared before the session, so on the early return below the session is destroyed first.
    QObject window;
    MessageStoreSession session;
    if (session.open_session(&window) != store::STORE_OK)
        return 1;
    int status = 0;
    // A negative index means no store is open, and then no settings are loaded.
    if (!account.isEmpty())
        status = select_account(session, account, err);
    else if (session.open_store_index() >= 0)
        session.load_account_settings(session.open_store_index());
    // The folder comes after the account because it is searched for in the folder list of the
    // selected account's store.
    if (status == 0 && !folder.isEmpty())
        status = select_folder(session, folder, err);
    if (status == 0) {
        Context context { session, arguments, out, err };
        status = command->run(context);
    }
    // _Exit() runs no destructors and flushes no stdio buffers. The text streams are emptied into
    // stdout and stderr first, and fflush() then writes those out; in the reverse order output
    // would be lost.
    out.flush();
    err.flush();
    // Every change is on disk already (files renamed, the header cache committed): freeing a
    // large folder's entries one by one would only delay the exit.
    std::fflush(nullptr);
    std::_Exit(status);
}
