/*
 * Finds the package file and runs the configured command on it through QProcess. start() returns
 * before the outcome is known; the process signals lead to on_finished() or on_error(), and
 * m_reported lets only the first of them emit finished().
 */
#include "PackageInstall.h"

#include "SetupTexts.h"

#include <QDir>
#include <QFileInfo>

namespace ambrel::setup {

QString find_package(QString const& folder, QString const& version)
{
    QDir const dir(folder);
    QStringList const found = dir.entryList({ PACKAGE_PATTERN }, QDir::Files, QDir::Name);
    // The closing underscore keeps versions apart: "ambrel_1.2_" does not match a package of
    // version 1.20.
    QString const own = QString("ambrel_%1_").arg(version);
    for (QString const& name : found) {
        if (name.startsWith(own))
            return dir.absoluteFilePath(name);
    }
    return found.size() == 1 ? dir.absoluteFilePath(found.front()) : QString();
}

PackageInstall::PackageInstall(QString command, QObject* parent)
    : QObject(parent)
    , m_command(std::move(command))
{
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    connect(&m_process, &QProcess::finished, this, &PackageInstall::on_finished);
    connect(&m_process, &QProcess::errorOccurred, this, &PackageInstall::on_error);
}

void PackageInstall::start(QString const& package)
{
    m_reported = false;
    QStringList arguments = QProcess::splitCommand(m_command);
    if (arguments.isEmpty()) {
        m_detail = "no installation command is configured";
        m_reported = true;
        // Queued so that the signal comes after start() has returned, as it does when a process
        // runs.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(InstallOutcome::NotStarted); }, Qt::QueuedConnection);
        return;
    }
    QString const program = arguments.takeFirst();
    // Given as a path, so apt-get takes it for a file and not for a package name.
    arguments << QFileInfo(package).absoluteFilePath();
    // Holds the program name for now: on_error() adds the error text to it, and on_finished()
    // replaces it with the exit status.
    m_detail = program;
    m_process.start(program, arguments);
}

void PackageInstall::on_finished(int exit_code, QProcess::ExitStatus status)
{
    if (m_reported)
        return;
    m_reported = true;
    // After a crash the exit code means nothing, so it must not reach the comparisons below.
    if (status == QProcess::CrashExit) {
        m_detail = "a signal";
        Q_EMIT finished(InstallOutcome::Failed);
        return;
    }
    m_detail = QString::number(exit_code);
    if (exit_code == 0)
        Q_EMIT finished(InstallOutcome::Installed);
    else if (exit_code == AUTHENTICATION_DISMISSED)
        Q_EMIT finished(InstallOutcome::Dismissed);
    else
        Q_EMIT finished(InstallOutcome::Failed);
}

void PackageInstall::on_error(QProcess::ProcessError error)
{
    // A crash also arrives through finished(); only a start that failed is reported here.
    if (error != QProcess::FailedToStart || m_reported)
        return;
    m_reported = true;
    m_detail = QString("%1 (%2)").arg(m_detail, m_process.errorString());
    Q_EMIT finished(InstallOutcome::NotStarted);
}

} // namespace ambrel::setup
