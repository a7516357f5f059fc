#pragma once

#include "platform/command_runner.h"
#include "platform/helper_service.h"
#include "runtime/lifetime.h"

#include <QString>

#include <functional>
#include <optional>

namespace kerravo {

// The helper service as a user-level service: a systemd user unit where the
// user's systemd runs, otherwise started directly. It is installed only from
// the application's own folder, and a copy is used only while its SHA-256
// equals the original's. It runs only while its core gets the network
// administration right that TUN needs:
// - a client running as root copies it into the application home (the helper
//   it starts holds every right);
// - any other user is asked once, through the desktop's elevation prompt, to
//   install it for all users: the helper runs the copy that root owns, which
//   carries the right as a file capability, with the core copied beside it.
//   That copy belongs to root and the user's group (mode 0750), so no one
//   else may run it; a copy in any other form (an older install that every
//   user could run) is never used and is installed again.
//   The client itself never holds the right.
// Every step goes to the debug log "tun_debug.log" in the home folder.
class UserHelperService : public HelperService {
public:
    static constexpr char executableName[] = "KerravoHelperService";
    static constexpr char unitName[] = "kerravo-helper.service";

    struct Options {
        // The application's own folder (the helper and the core lie in it).
        QString appDir;
        // The application home: the installed copy, its output, the debug log.
        QString homeDir;
        // systemd's user unit folder (empty: $XDG_CONFIG_HOME/systemd/user).
        QString unitDir;
        // Whether this process runs as root (empty: looked up).
        std::optional<bool> privileged;
        // Where a user's helper is installed for all users (empty:
        // systemFolder below).
        QString systemDir;
        // The user it is installed for (empty: the one this process runs as).
        std::optional<uint> user;
        // The elevation command put before the install step (empty: pkexec
        // where it is installed; an empty list: the step runs as it is).
        std::optional<QStringList> elevation;
        quint16 port = 47890; // 0: the port the helper reports
        QString tokenFile;    // empty: the helper's default
        // Whether the user's systemd runs (empty: looked up).
        std::optional<bool> systemd;
        CommandRunner *runner = nullptr;
        Clock *clock = nullptr;
        // The liveness check (empty: HelperClient::ping on the port).
        std::function<QCoro::Task<bool>(quint16 port)> ping;
    };

    static constexpr char systemFolder[] = "/usr/local/libexec/kerravo";
    static constexpr Clock::Duration elevationLimit{180000}; // the user types a password

    explicit UserHelperService(Options options);
    ~UserHelperService() override;

    QCoro::Task<HelperServiceStatus> checkService() override;
    QCoro::Task<bool> registerService() override;
    QString failureReason() const override { return reason_; }

    QString sourcePath() const;
    // The copy that runs: in the application home for root, the copy for all
    // users otherwise.
    QString installedPath() const;
    QString installedCorePath() const;
    bool privileged() const;
    QString systemDir() const;
    QString unitPath() const;
    QString debugLogPath() const;
    quint16 port() const { return options_.port; }
    // The process id of a directly started helper (0: none).
    qint64 startedPid() const { return pid_; }
    bool usesSystemd() const;

    // The unit file's text for the installed helper.
    QString unitText() const;
    // One ExecStart argument, quoted as systemd reads it.
    static QString systemdArgument(const QString &argument);
    static QByteArray fileSha256(const QString &path);

    void debugLog(const QString &message) const override;

private:
    QStringList helperArguments() const;
    bool installCopy();
    QCoro::Task<bool> installForAllUsers();
    QCoro::Task<> stopAnsweringHelper();
    bool copiesMatch() const;
    // What is wrong with the form of the copy for all users (owners, modes,
    // the right), empty when nothing is.
    QString systemCopyProblem() const;
    uint user() const;
    void readReportedPort();
    Clock &clock() const { return options_.clock ? *options_.clock : Clock::instance(); }
    CommandRunner &runner() const;

    Options options_;
    qint64 pid_ = 0;
    bool answered_ = false; // the last check found a helper answering
    QString reason_;
    Lifetime lifetime_;
};

} // namespace kerravo
