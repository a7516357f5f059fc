/*
 * Installs, starts and checks the helper process that runs the proxy core. registerService drives
 * the whole path: it checks the present state, puts a matching copy in place, ends a helper that
 * still answers, starts the new one through the user's systemd or as a detached process, and
 * checks again. Run as root, the copy goes to the home folder; otherwise an elevated run of the
 * helper fills a system folder. checkService leaves answered_ and the port for later steps, and
 * reason_ keeps the text for a failure. Coroutines test a LifetimeToken after their waits, because
 * the object may be gone by then.
 */
#include "platform/linux/user_helper_service.h"
#include "l10n/app_messages.h"
#include "runtime/log_text.h"

#include "core/helper_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kerravo {

namespace {
QString statusName(HelperServiceStatus status) {
    return enumJsonText(status);
}

// Why pkexec gave no rights, from its exit code and what it printed: 126 is a
// dismissed prompt; 127 covers a refusal, a polkit that could not ask and a
// pkexec that could not run with its rights at all (not setuid root in this
// session): only a refusal, or nothing said, reads as rights not granted.
QString elevationFailure(int exitCode, const QString &output) {
    // installForAllUsers trims the output before the call, so this is the last line of text and
    // not the empty piece after a final newline.
    const QString lastLine = output.section(QLatin1Char('\n'), -1);
    if (exitCode == 126)
        return appMessages().tunReasonNotGranted();
    if (exitCode == 127) {
        if (output.contains(QStringLiteral("Error getting authority")))
            return appMessages().tunReasonNoPolkit();
        if (output.contains(QStringLiteral("No authentication agent found")))
            return appMessages().tunReasonNoAgent();
        if (output.isEmpty() || output.contains(QStringLiteral("Not authorized")))
            return appMessages().tunReasonNotGranted();
        return appMessages().tunReasonPkexecFailed(lastLine);
    }
    // Any other code comes from the install run itself. Exit code 1 with no output gives the
    // detail "exit code 1"; with output, its last line is used.
    const QString detail = output.isEmpty() ? QStringLiteral("exit code %1").arg(exitCode) : lastLine;
    return appMessages().tunReasonInstallFailed(detail);
}
} // namespace

UserHelperService::UserHelperService(Options options) : options_(std::move(options)) {}

UserHelperService::~UserHelperService() {
    // A coroutine that resumes after this finds its token false and returns before it touches a
    // member.
    lifetime_.end();
}

CommandRunner &UserHelperService::runner() const {
    return options_.runner ? *options_.runner : ProcessCommandRunner::instance();
}

QString UserHelperService::sourcePath() const {
    return QDir(options_.appDir).filePath(QLatin1String(executableName));
}

bool UserHelperService::privileged() const {
    return options_.privileged ? *options_.privileged : ::geteuid() == 0;
}

QString UserHelperService::systemDir() const {
    return options_.systemDir.isEmpty() ? QString::fromLatin1(systemFolder) : options_.systemDir;
}

// Without root rights this is the shared copy in the system folder, which only an elevated run can
// write; with them it is a private copy under the home folder that installCopy writes directly.
QString UserHelperService::installedPath() const {
    if (!privileged())
        return QDir(systemDir()).filePath(QLatin1String(executableName));
    return QDir(options_.homeDir).filePath(QStringLiteral("helper/") + QLatin1String(executableName));
}

// The shared helper starts the core copied beside it, while a privileged run uses the
// application's own core, so only the shared install has a second core to compare.
QString UserHelperService::installedCorePath() const {
    return QDir(privileged() ? options_.appDir : systemDir()).filePath(QStringLiteral("KerravoCore"));
}

uint UserHelperService::user() const {
    return options_.user ? *options_.user : ::getuid();
}

// Checks owner, mode and file capability of the shared install and returns the first problem
// found, or an empty string when there is none. copiesMatch refuses the copy on a problem, and
// installForAllUsers shows the text to the user.
QString UserHelperService::systemCopyProblem() const {
    const struct passwd *entry = ::getpwuid(user());
    if (!entry)
        return QStringLiteral("user %1 has no account").arg(user());
    struct stat dir {
    }, helper{}, core{};
    if (::stat(QFile::encodeName(systemDir()).constData(), &dir) != 0 ||
        ::stat(QFile::encodeName(installedPath()).constData(), &helper) != 0 ||
        ::stat(QFile::encodeName(installedCorePath()).constData(), &core) != 0)
        return QStringLiteral("not installed");
    // Root must own the entry, and neither group nor others may write to it: mode 0755 passes,
    // 0775 does not. The folder counts too, since whoever can write there can replace the files in
    // it.
    const auto rootOnly = [](const struct stat &info) {
        return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    if (!rootOnly(dir) || !rootOnly(core))
        return QStringLiteral("its folder or its core may be changed by users other than root");
    // The helper carries a network right, so the mode must be exactly 0750 with the user's primary
    // group; 0755 would let every account run it. The mask 07777 includes the setuid, setgid and
    // sticky bits, so 04750 is refused as well.
    if (helper.st_uid != 0 || helper.st_gid != entry->pw_gid || (helper.st_mode & 07777) != 0750)
        return QStringLiteral("the helper is not root's and the user's group's alone (mode %1, group %2)")
            .arg(helper.st_mode & 07777, 4, 8, QLatin1Char('0'))
            .arg(helper.st_gid);
    // Size 0 asks for the length of the attribute without reading it. A missing attribute gives -1
    // and an empty one 0, so both count as no capability.
    if (::getxattr(QFile::encodeName(installedPath()).constData(), "security.capability", nullptr, 0) <= 0)
        return QStringLiteral("the helper does not carry the network administration right");
    return {};
}

bool UserHelperService::copiesMatch() const {
    const QByteArray helper = fileSha256(sourcePath());
    // An empty hash means the file could not be read. Without this test, an unreadable source and
    // an unreadable copy would compare as equal.
    if (helper.isEmpty() || fileSha256(installedPath()) != helper)
        return false;
    if (privileged())
        return true;
    // The copy for all users starts the core beside it, and only its user
    // may run it.
    if (fileSha256(installedCorePath()) !=
        fileSha256(QDir(options_.appDir).filePath(QStringLiteral("KerravoCore"))))
        return false;
    if (const QString problem = systemCopyProblem(); !problem.isEmpty()) {
        debugLog(QStringLiteral("The helper installed for all users is not used: ") + problem);
        return false;
    }
    return true;
}

QString UserHelperService::unitPath() const {
    QString dir = options_.unitDir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/systemd/user");
    return QDir(dir).filePath(QLatin1String(unitName));
}

QString UserHelperService::debugLogPath() const {
    return QDir(options_.homeDir).filePath(QStringLiteral("tun_debug.log"));
}

bool UserHelperService::usesSystemd() const {
    if (options_.systemd)
        return *options_.systemd;
    // The user's systemd answers on this socket while it runs.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Both are needed: a running user manager to own the unit and the systemctl program to talk to
    // it. If either is missing, the helper is started as a plain detached process.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/systemd/private")) &&
           !QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty();
}

void UserHelperService::debugLog(const QString &message) const {
    // A failing write never stops the step that logs.
    const qint64 us = clock().nowUs();
    // The format stops at milliseconds, so the rest of the microseconds is appended as three
    // digits: 1234007 us gives 1234 ms and then "007". A remainder of zero adds nothing.
    QString stamp =
        QDateTime::fromMSecsSinceEpoch(us / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (const qint64 micro = us % 1000)
        stamp += QStringLiteral("%1").arg(micro, 3, 10, QLatin1Char('0'));
    QDir().mkpath(options_.homeDir);
    QFile file(debugLogPath());
    // The permissions apply only when this call creates the file; an existing log keeps its own.
    if (file.open(QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.write((QLatin1Char('[') + stamp + QStringLiteral("] ") + message + QLatin1Char('\n')).toUtf8());
}

// Returns the digest as hex text, or an empty array when the file cannot be opened or read. An
// empty file still has a digest, so callers can take an empty result as a failure.
QByteArray UserHelperService::fileSha256(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Shared by the systemd unit and the direct start, so both launch the helper alike. A port of 0 is
// passed on as it is; readReportedPort then looks for the real one in the helper's output.
QStringList UserHelperService::helperArguments() const {
    QStringList args{QStringLiteral("--port"), QString::number(options_.port), QStringLiteral("--core"),
                     installedCorePath()};
    if (!options_.tokenFile.isEmpty())
        args << QStringLiteral("--token-file") << options_.tokenFile;
    return args;
}

// Quotes one argument for an ExecStart line, where systemd would otherwise split at spaces and
// expand % and $. For example, a%b "c" becomes "a%%b \"c\"". A newline is written as an escape,
// since a real one would end the line.
QString UserHelperService::systemdArgument(const QString &argument) {
    QString out;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%'); // specifiers
        if (c == QLatin1Char('$'))
            out += QLatin1Char('$'); // environment expansion
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString UserHelperService::unitText() const {
    QStringList exec{systemdArgument(installedPath())};
    for (const auto &arg : helperArguments())
        exec << systemdArgument(arg);
    // One arg call fills %1, so percent signs in the inserted command line are not taken for
    // further placeholders. Restart=on-failure leaves the helper down after a clean exit but
    // brings it back after a crash.
    return QStringLiteral("[Unit]\n"
                          "Description=Kerravo helper service (starts and stops the proxy core)\n"
                          "\n"
                          "[Service]\n"
                          "ExecStart=%1\n"
                          // Not the user's home: the loader never looks for
                          // libraries in a folder the user fills.
                          "WorkingDirectory=/\n"
                          "Restart=on-failure\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=default.target\n")
        .arg(exec.join(QLatin1Char(' ')));
}

// The install for a privileged run: it needs no elevation prompt and copies only the helper. A
// copy whose hash already matches is left untouched, so repeated calls write nothing.
bool UserHelperService::installCopy() {
    const QByteArray sourceHash = fileSha256(sourcePath());
    if (sourceHash.isEmpty()) {
        debugLog(QStringLiteral("Cannot read the helper at: ") + sourcePath());
        return false;
    }
    if (fileSha256(installedPath()) == sourceHash)
        return true;
    // The copy is written beside its place, checked, then moved in.
    const QString target = installedPath();
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::setPermissions(QFileInfo(target).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QFile::copy refuses to overwrite, so a partial file left by an interrupted run has to go
    // first.
    const QString partial = target + QStringLiteral(".new");
    QFile::remove(partial);
    if (!QFile::copy(sourcePath(), partial)) {
        debugLog(QStringLiteral("Copying the helper failed: ") + partial);
        return false;
    }
    QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Compared with the hash taken at the start, so a short copy, or a source that changed in the
    // meantime, never reaches the target name.
    if (fileSha256(partial) != sourceHash) {
        debugLog(QStringLiteral("Hash check failed for the copied helper; not installed"));
        QFile::remove(partial);
        return false;
    }
    // QFile::rename does not replace an existing file. Removing the old one first also works while
    // it is running, since its process keeps the unlinked file.
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        debugLog(QStringLiteral("Installing the helper failed: ") + target);
        return false;
    }
    debugLog(QStringLiteral("Installed the helper at: ") + target + QStringLiteral(", sha256: ") +
             QString::fromLatin1(sourceHash));
    return true;
}

void UserHelperService::readReportedPort() {
    if (options_.port != 0)
        return;
    QFile out(QDir(options_.homeDir).filePath(QStringLiteral("helper/helper.out")));
    if (!out.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression listening(QStringLiteral("listening on (\\d+)"));
    const auto match = listening.match(QString::fromUtf8(out.read(4096)));
    if (match.hasMatch())
        options_.port = static_cast<quint16>(match.captured(1).toUInt());
}

// Reports running only for a matching copy that answers and can give its core the network right.
// none means there is nothing usable to start, and presence covers what lies between, such as a
// stopped unit or a port not yet known.
QCoro::Task<HelperServiceStatus> UserHelperService::checkService() {
    if (!QFileInfo::exists(sourcePath())) {
        debugLog(QStringLiteral("Helper service file not found at: ") + sourcePath());
        co_return HelperServiceStatus::none;
    }
    const LifetimeToken alive = lifetime_.token();
    // An installed copy that no longer matches the application's helper is
    // never started or trusted as installed.
    const bool installed = copiesMatch();
    // Cleared before the early returns below, so registerService never acts on the answer of an
    // earlier check.
    answered_ = false;
    if (usesSystemd()) {
        CommandRunner &run = runner();
        const QStringList arguments{QString::fromLatin1("--user"), QString::fromLatin1("is-active"),
                                    QString::fromLatin1(unitName)};
        const CommandResult active = co_await run.run(QString::fromLatin1("systemctl"), arguments);
        if (!alive)
            co_return HelperServiceStatus::none;
        // The unit is not active, so there is nobody to ping. A matching copy with its unit file
        // could still be started, hence presence. An active unit goes on to the ping even when its
        // copy is outdated, so that registerService learns it has to be stopped.
        if (!active.succeeded())
            co_return installed &&QFileInfo::exists(unitPath()) ? HelperServiceStatus::presence
                                                                : HelperServiceStatus::none;
    } else if (!installed) {
        co_return HelperServiceStatus::none;
    }
    readReportedPort();
    const quint16 port = options_.port;
    if (port == 0)
        co_return HelperServiceStatus::presence;
    bool answers = false;
    bool right = false;
    if (options_.ping) {
        // The local copy lives in the coroutine frame, so the callable outlasts the service if
        // that is destroyed during the wait. With this option an answer also counts as having the
        // right.
        auto ping = options_.ping;
        answers = co_await ping(port);
        right = answers;
    } else {
        HelperClient client(port, options_.clock, options_.tokenFile);
        answers = co_await client.ping();
        if (alive && answers)
            right = co_await client.passesNetworkRight();
    }
    if (!alive)
        co_return HelperServiceStatus::none;
    answered_ = answers;
    if (answers && !right)
        debugLog(
            QStringLiteral("The helper answers but its core would not get the network administration right"));
    // A helper whose core cannot make the device is no use to TUN.
    const bool runs = answers && right && installed;
    // For example, an active unit that answers from an outdated copy gives answers true and
    // installed false, so the result is presence and registerService installs anew.
    co_return runs ? HelperServiceStatus::running : HelperServiceStatus::presence;
}

// Returns true only once a check reports running; on the failure paths that reach the user,
// reason_ says why. The order matters: the copy is in place before the old helper is stopped, and
// the port is free before the new one starts.
QCoro::Task<bool> UserHelperService::registerService() {
    const LifetimeToken alive = lifetime_.token();
    reason_.clear();
    debugLog(QStringLiteral("========== registerService called =========="));
    debugLog(QStringLiteral("Helper path: ") + sourcePath());
    debugLog(QStringLiteral("Helper file exists: ") + boolText(QFileInfo::exists(sourcePath())));
    const HelperServiceStatus status = co_await checkService();
    if (!alive)
        co_return false;
    debugLog(QStringLiteral("Current service status: ") + statusName(status));
    if (status == HelperServiceStatus::running)
        co_return true;
    if (!QFileInfo::exists(sourcePath())) {
        reason_ = appMessages().tunReasonHelperMissing();
        debugLog(QStringLiteral("Final service status: none, returning: false"));
        co_return false;
    }
    bool installed = false;
    if (privileged()) {
        installed = installCopy();
        if (!installed)
            reason_ = appMessages().tunReasonCopyFailed();
    } else {
        // A matching shared copy is reused, so the user is asked for rights only when something
        // has to be installed.
        installed = copiesMatch();
        if (!installed)
            installed = co_await installForAllUsers();
        if (!alive)
            co_return false;
    }
    if (!installed) {
        debugLog(QStringLiteral("Final service status: none, returning: false"));
        co_return false;
    }
    // One that answers without the right (an older install) gives way.
    if (answered_) {
        // The old helper holds the port the new one needs, and it may not be one that systemd
        // started, so a restart of the unit alone would not be enough.
        co_await stopAnsweringHelper();
        if (!alive)
            co_return false;
    }
    bool started = false;
    if (usesSystemd()) {
        const QString unit = unitText();
        QDir().mkpath(QFileInfo(unitPath()).absolutePath());
        // QSaveFile moves the finished file into place on commit, so systemd sees the old unit or
        // the complete new one, never half of it.
        QSaveFile file(unitPath());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(unit.toUtf8());
            started = file.commit();
        }
        debugLog(QStringLiteral("Wrote the user unit: ") + unitPath() + QStringLiteral(", ") +
                 boolText(started));
        CommandRunner &run = runner();
        // The order is fixed: daemon-reload makes systemd read the unit just written, enable
        // starts it at later logins, and restart starts it now or replaces a process still running
        // the old copy. The first failure clears started and skips the rest.
        const QList<QStringList> steps{
            {QStringLiteral("--user"), QStringLiteral("daemon-reload")},
            {QStringLiteral("--user"), QStringLiteral("enable"), QLatin1String(unitName)},
            {QStringLiteral("--user"), QStringLiteral("restart"), QLatin1String(unitName)}};
        for (const auto &step : steps) {
            if (!started)
                break;
            const QString program = QString::fromLatin1("systemctl");
            const CommandResult result = co_await run.run(program, step);
            if (!alive)
                co_return false;
            started = result.succeeded();
            debugLog(QStringLiteral("systemctl ") + step.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                     boolText(started));
        }
    } else {
        debugLog(QStringLiteral("Trying to start Helper directly as process"));
        QProcess process;
        process.setProgram(installedPath());
        process.setArguments(helperArguments());
        process.setWorkingDirectory(QFileInfo(installedPath()).absolutePath());
        // readReportedPort reads this same file. Its folder is made here because a shared install
        // never creates one in the home folder.
        const QString out = QDir(options_.homeDir).filePath(QStringLiteral("helper/helper.out"));
        QDir().mkpath(QFileInfo(out).absolutePath());
        process.setStandardOutputFile(out);
        process.setStandardInputFile(QProcess::nullDevice());
        // Success here means only that the process was launched, not that it answers; the check
        // further down decides that.
        started = process.startDetached(&pid_);
        debugLog(QStringLiteral("Helper process start result: ") + boolText(started));
    }
    HelperServiceStatus final = HelperServiceStatus::none;
    if (started) {
        Clock &c = clock();
        // True for every status but running, so a helper that is launched but does not answer yet
        // is not taken as the result.
        auto notYet = [this](HelperServiceStatus s) {
            debugLog(QStringLiteral("Retry check, status: ") + statusName(s));
            return s != HelperServiceStatus::running;
        };
        final = co_await retryServiceCheck(std::move(notYet), c);
        if (!alive)
            co_return false;
    }
    const bool ok = started && final == HelperServiceStatus::running;
    // If starting failed, the text says so. If it started but never reached running, the missing
    // network right is given as the cause.
    if (!ok && reason_.isEmpty())
        reason_ = started ? appMessages().tunReasonCoreNoRight() : appMessages().tunReasonStartFailed();
    debugLog(QStringLiteral("Final service status: ") + statusName(final) + QStringLiteral(", returning: ") +
             boolText(ok));
    co_return ok;
}

// Runs the application's own helper through pkexec, or through the configured elevation command,
// to fill the system folder, then checks the outcome itself. Each failure sets reason_; when the
// service is gone after the wait, nothing is set.
QCoro::Task<bool> UserHelperService::installForAllUsers() {
    const LifetimeToken alive = lifetime_.token();
    QStringList command;
    if (options_.elevation) {
        command = *options_.elevation;
    } else {
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty()) {
            reason_ = appMessages().tunReasonNoPkexec();
            debugLog(QStringLiteral("No elevation program (pkexec) found"));
            co_return false;
        }
        command << pkexec;
    }
    // The helper installs itself: a fixed program and argument list, no shell.
    command << sourcePath() << (QStringLiteral("--install-system=") + systemDir())
            << (QStringLiteral("--user=") + QString::number(user())) << QStringLiteral("--core")
            << QDir(options_.appDir).filePath(QStringLiteral("KerravoCore"));
    debugLog(QStringLiteral("Installing the helper for all users: ") + command.join(QLatin1Char(' ')));
    // The list holds at least the helper's path, so this is never taken from an empty list. With
    // pkexec the program is pkexec and the helper becomes its first argument; with an empty
    // elevation list the helper is run directly.
    const QString program = command.takeFirst();
    CommandRunner &run = runner();
    const CommandResult result = co_await run.run(program, command, elevationLimit);
    if (!alive)
        co_return false;
    // Error output comes first and standard output after it, so the last line that
    // elevationFailure picks comes from standard output if there was any.
    const QString output = QString::fromLocal8Bit(result.errorOutput + result.output).trimmed();
    debugLog(QStringLiteral("Install for all users result: ") + boolText(result.succeeded()) +
             QStringLiteral(", exit code: ") + QString::number(result.exitCode) +
             (output.isEmpty() ? QString() : QStringLiteral(", ") + output));
    if (!result.succeeded()) {
        reason_ = elevationFailure(result.exitCode, output);
        co_return false;
    }
    // Exit code 0 is not taken as proof: the files are hashed and their rights checked again. An
    // empty problem text then means the contents differ; otherwise the text names the wrong owner,
    // mode or capability.
    if (!copiesMatch()) {
        const QString problem = systemCopyProblem();
        reason_ =
            problem.isEmpty() ? appMessages().tunReasonMismatch() : appMessages().tunReasonUnsafe(problem);
        debugLog(QStringLiteral("Hash check failed for the helper installed for all users"));
        co_return false;
    }
    co_return true;
}

// Asks the answering helper to quit and waits for it to fall silent. There is no result: if it
// refuses, the loop is skipped, and if it still answers after retryAttempts pings, the caller goes
// on to start the new one anyway.
QCoro::Task<> UserHelperService::stopAnsweringHelper() {
    const LifetimeToken alive = lifetime_.token();
    HelperClient client(options_.port, options_.clock, options_.tokenFile);
    const bool quit = co_await client.quit();
    if (!alive)
        co_return;
    debugLog(QStringLiteral("Asked the helper without the right to end: ") + boolText(quit));
    // Its port is free once it no longer answers.
    for (int i = 0; quit && i < retryAttempts; ++i) {
        const bool answers = co_await client.ping();
        if (!alive || !answers)
            co_return;
        co_await clock().sleep(retryPause);
        if (!alive)
            co_return;
    }
}

} // namespace kerravo
