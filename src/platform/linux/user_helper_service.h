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
// the application's own folder: the file is copied into the application home,
// and the copy is used only while its SHA-256 equals the original's. Every
// step goes to the debug log "tun_debug.log" in the home folder.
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
        quint16 port = 47890; // 0: the port the helper reports
        QString tokenFile;    // empty: the helper's default
        // Whether the user's systemd runs (empty: looked up).
        std::optional<bool> systemd;
        CommandRunner *runner = nullptr;
        Clock *clock = nullptr;
        // The liveness check (empty: HelperClient::ping on the port).
        std::function<QCoro::Task<bool>(quint16 port)> ping;
    };

    explicit UserHelperService(Options options);
    ~UserHelperService() override;

    QCoro::Task<HelperServiceStatus> checkService() override;
    QCoro::Task<bool> registerService() override;

    QString sourcePath() const;
    QString installedPath() const;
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

private:
    void debugLog(const QString &message) const;
    QStringList helperArguments() const;
    bool installCopy();
    void readReportedPort();
    Clock &clock() const { return options_.clock ? *options_.clock : Clock::instance(); }
    CommandRunner &runner() const;

    Options options_;
    qint64 pid_ = 0;
    Lifetime lifetime_;
};

} // namespace kerravo
