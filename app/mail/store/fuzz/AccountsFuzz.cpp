// Feeds arbitrary text to the accounts.conf parser. Either it names the line that is wrong and
// keeps no account, or every account has a name, and a Maildir of its own under the data folder
// when the file gives none.

#include "AccountsConfig.h"
#include "Paths.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace ambrel;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    QByteArray const text(reinterpret_cast<char const*>(data), qsizetype(size));
    store::AccountsFile const file = store::parse_accounts(text, "accounts.conf");
    if (!file) {
        if (!file.status().startsWith("accounts.conf line "))
            std::abort();
        return 0;
    }
    QString const accounts_dir = user_data_dir() + "/Accounts";
    bool const maildir_given = text.contains("maildir");
    for (auto const& account : *file) {
        if (account.name.isEmpty() || account.maildir.isEmpty())
            std::abort();
        if (maildir_given)
            continue;
        // The default folder is the account's own, inside the Accounts folder.
        QString const clean = QDir::cleanPath(account.maildir);
        if (!clean.startsWith(accounts_dir + "/") || clean.mid(accounts_dir.size() + 1).contains('/'))
            std::abort();
    }
    return 0;
}
