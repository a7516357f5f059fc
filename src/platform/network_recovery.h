#pragma once

#include "platform/command_runner.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace kerravo {

// An outside command of the network repair.
struct NetworkCommand {
    enum class Stage { cache, reset };
    QString program;
    QStringList arguments;
    // A change to the whole machine's network (the neighbour cache): it needs
    // the network administration right, and without it is not run.
    bool needsAdmin = false;
    Stage stage = Stage::cache;
    bool operator==(const NetworkCommand &) const = default;
};
// This system's commands: the DNS cache flush, then the neighbour cache
// (where the reset of the socket layer stands elsewhere).
QList<NetworkCommand> linuxNetworkCommands();
// Whether this process may change the machine's network (root, or the
// network administration capability).
bool processHasNetworkAdminRight();

struct NetworkRecoveryOptions {
    Clock *clock = nullptr;
    CommandRunner *runner = nullptr; // null: ProcessCommandRunner::instance()
    QList<NetworkCommand> commands = linuxNetworkCommands();
    // DynamicBaseUrlService.clearCurrentBaseUrl.
    std::function<void()> clearCurrentBaseUrl;
    // Whether the commands that need the administration right may run.
    std::function<bool()> hasAdminRight = processHasNetworkAdminRight;
    // A connectivity check (true: the network answers); empty: a GET of
    // `testUrl` expecting 204.
    std::function<QCoro::Task<bool>()> testConnection;
    QString testUrl = QStringLiteral("http://connectivitycheck.gstatic.com/generate_204");
    // Where the lines go (empty: the debug print hook).
    std::function<void(const QString &)> log;
};

// Recovery after "end of file" style failures: errors are counted per context;
// a quick recovery (forget the chosen panel address, pause) answers most, a
// deep one (also the network caches) answers repeated ones. A periodic check
// starts a quick recovery while recent errors are on record.
class NetworkRecovery {
public:
    static constexpr Clock::Duration quickPause{500};
    static constexpr Clock::Duration deepPause{2000};

    using Options = NetworkRecoveryOptions;

    static NetworkRecovery &instance();
    explicit NetworkRecovery(Options options = {});
    ~NetworkRecovery();

    // Registers the periodic check with the timer coordinator
    // (periodicCheckKey, every 5 minutes); a recovery that ends takes it back.
    void initialize();
    static constexpr char periodicCheckKey[] = "WindowsNetworkRecovery.networkRecovery";
    static bool isEofTypeError(const QString &error);
    QCoro::Task<bool> handleError(QString context, QString error);
    QCoro::Task<bool> quickRecovery();
    QCoro::Task<bool> deepRecovery();
    bool isFrequentError(const QString &context) const;
    void periodicCheck();
    QCoro::Task<bool> testConnection();

    bool isRecovering() const { return recovering_; }
    int errorCount(const QString &context) const { return errorCount_.value(context); }
    void setOptions(Options options) { options_ = std::move(options); }

private:
    void log(const QString &line) const;
    Clock &clock() const { return options_.clock ? *options_.clock : Clock::instance(); }
    CommandRunner &runner() const;

    Options options_;
    QHash<QString, qint64> lastErrorTimeUs_;
    QHash<QString, int> errorCount_;
    bool recovering_ = false;
    QString periodicKey_; // the coordinator's key of the check, once registered
    Lifetime lifetime_;
};

} // namespace kerravo
