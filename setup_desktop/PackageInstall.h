#pragma once

// Hands the package to the system's installer: a configured command, run without a shell, with
// the package's path as its last argument. Runs asynchronously and reports once.

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ambrel::setup {

// pkexec asks for the administrator's password; apt-get installs the file with its dependencies.
inline constexpr char DEFAULT_INSTALL_COMMAND[] = "pkexec apt-get install --yes";

// pkexec's status when the user dismissed the authentication dialog.
inline constexpr int AUTHENTICATION_DISMISSED = 126;

// The package in `folder` for version `version`: ambrel_<version>_<arch>.deb when there is one,
// else the only ambrel_*.deb. Empty when there is none, or several and none of this version.
QString find_package(QString const& folder, QString const& version);

enum class InstallOutcome { Installed, Failed, NotStarted, Dismissed };

class PackageInstall : public QObject {
    Q_OBJECT
public:
    explicit PackageInstall(QString command, QObject* parent = nullptr);

    // Starts the command on `package`; finished() follows, also when it cannot be started.
    void start(QString const& package);

    // The program's exit status, or the reason it did not start, for the user.
    QString detail() const { return m_detail; }

Q_SIGNALS:
    void finished(ambrel::setup::InstallOutcome outcome);

private:
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void on_error(QProcess::ProcessError error);

    QString m_command;
    QProcess m_process;
    QString m_detail;
    bool m_reported = false;
};

} // namespace ambrel::setup
