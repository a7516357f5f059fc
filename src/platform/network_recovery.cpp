/*
 * Repairs the client's network state after connection failures. handleError sorts an error by its
 * text, counts end-of-file errors per context and picks a quick or a deep recovery, while
 * periodicCheck starts quick ones from the same error times. Both recoveries share the recovering_
 * flag, so a call made during either returns false at once. They are coroutines: after a wait they
 * check a lifetime token before touching a member, since the object may be gone.
 */
#include "platform/network_recovery.h"

#include "runtime/log.h"
#include <QFile>

#include "core/completion.h"
#include "runtime/timer_coordinator.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <chrono>
#include <memory>

namespace kerravo {

namespace {
const QString tag = QStringLiteral("[Windows Network Recovery] ");
constexpr qint64 minuteUs = 60LL * 1000 * 1000;
} // namespace

QList<NetworkCommand> linuxNetworkCommands() {
    return {
        {QStringLiteral("resolvectl"), {QStringLiteral("flush-caches")}, false, NetworkCommand::Stage::cache},
        {QStringLiteral("ip"),
         {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")},
         true,
         NetworkCommand::Stage::reset},
    };
}

bool processHasNetworkAdminRight() {
    // Files under /proc report a size of 0, so the text is read in one go rather than in a loop
    // until atEnd().
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // CAP_NET_ADMIN is bit 12 of the effective set.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("CapEff:")) {
            bool ok = false;
            // mid(7) drops "CapEff:" and trimmed() the white space around the value; the rest is a
            // hexadecimal mask. 0000000000001000 has bit 12 set and gives true; text that does not
            // parse gives false.
            const qulonglong caps = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (caps & (1ULL << 12)) != 0;
        }
    return false;
}

NetworkRecovery &NetworkRecovery::instance() {
    static NetworkRecovery *recovery = new NetworkRecovery; // lives for the process
    return *recovery;
}

NetworkRecovery::NetworkRecovery(Options options) : options_(std::move(options)) {}

// Ending the lifetime first makes suspended recoveries stop at their next check. The timer's
// callback holds this object's pointer, so it must be unregistered; the key is empty if initialize
// never ran.
NetworkRecovery::~NetworkRecovery() {
    lifetime_.end();
    if (!periodicKey_.isEmpty())
        TimerCoordinator::instance().unregister(periodicKey_);
}

CommandRunner &NetworkRecovery::runner() const {
    return options_.runner ? *options_.runner : ProcessCommandRunner::instance();
}

void NetworkRecovery::log(const QString &line) const {
    if (options_.log)
        options_.log(line);
    else
        debugLine(line);
}

void NetworkRecovery::initialize() {
    log(tag + QStringLiteral("Initializing..."));
    auto check = [this] { periodicCheck(); };
    periodicKey_ = TimerCoordinator::instance().registerTimer(QStringLiteral("WindowsNetworkRecovery"),
                                                              QStringLiteral("networkRecovery"),
                                                              std::chrono::seconds(300), check, true, 12);
}

bool NetworkRecovery::isEofTypeError(const QString &error) {
    const QString text = error.toLower();
    for (const char *marker : {"eof", "end of file", "socket done", "connection reset", "connection closed"})
        if (text.contains(QLatin1String(marker)))
            return true;
    return false;
}

void NetworkRecovery::periodicCheck() {
    if (recovering_)
        return;
    const qint64 now = clock().nowUs();
    int recent = 0;
    // Whole minutes are compared: an error 9 min 59 s old counts, one of 10 min does not. A quick
    // recovery leaves the times on record, so with a check every 300 s one error can start two of
    // them.
    for (auto it = lastErrorTimeUs_.cbegin(); it != lastErrorTimeUs_.cend(); ++it)
        if ((now - it.value()) / minuteUs < 10)
            ++recent;
    if (recent > 0) {
        log(tag + QStringLiteral("Found %1 recent EOF errors, initiating recovery...").arg(recent));
        // The object is a parameter, not a capture: the coroutine frame copies parameters, while
        // captures would die with the temporary lambda at the end of this statement.
        [](NetworkRecovery *self) -> QCoro::Task<> { co_await self->quickRecovery(); }(this);
    }
}

QCoro::Task<bool> NetworkRecovery::handleError(QString context, QString error) {
    log(tag + QStringLiteral("Handling error: ") + error + QStringLiteral(" (context: ") + context +
        QStringLiteral(")"));
    if (!isEofTypeError(error)) {
        const QString text = error.toLower();
        if (text.contains(QLatin1String("timeout")) || text.contains(QLatin1String("handshake")))
            co_return co_await quickRecovery();
        co_return false;
    }
    // Noted even while a recovery runs, although the call below then returns false.
    lastErrorTimeUs_[context] = clock().nowUs();
    const int count = errorCount_.value(context) + 1;
    errorCount_[context] = count;
    log(tag + QStringLiteral("EOF error detected for ") + context + QStringLiteral(", retry count: ") +
        QString::number(count));
    if (isFrequentError(context))
        co_return co_await deepRecovery();
    co_return co_await quickRecovery();
}

// The first two errors of a context lead to a quick recovery and the third to a deep one, since
// the count must exceed 2. Counts go back to zero only when a deep recovery completes.
bool NetworkRecovery::isFrequentError(const QString &context) const {
    if (errorCount_.value(context) <= 2 || !lastErrorTimeUs_.contains(context))
        return false;
    return (clock().nowUs() - lastErrorTimeUs_.value(context)) / minuteUs < 5;
}

QCoro::Task<bool> NetworkRecovery::quickRecovery() {
    if (recovering_)
        co_return false;
    recovering_ = true;
    log(tag + QStringLiteral("Starting quick recovery..."));
    // The panel clients keep no shared pool of connections to release.
    log(tag + QStringLiteral("Clearing HTTP client connections: nothing shared to release"));
    if (options_.clearCurrentBaseUrl)
        options_.clearCurrentBaseUrl();
    const LifetimeToken alive = lifetime_.token();
    co_await clock().sleep(quickPause);
    if (!alive)
        co_return false;
    log(tag + QStringLiteral("Quick recovery completed"));
    recovering_ = false;
    co_return true;
}

QCoro::Task<bool> NetworkRecovery::deepRecovery() {
    if (recovering_)
        co_return false;
    recovering_ = true;
    const LifetimeToken alive = lifetime_.token();
    log(tag + QStringLiteral("Starting deep recovery..."));
    log(tag + QStringLiteral("Stopping all network activities..."));
    // A copy, because setOptions may replace the list while a command is awaited.
    const QList<NetworkCommand> commands = options_.commands;
    // Asked once; nothing is elevated and nobody is asked.
    const bool admin = options_.hasAdminRight && options_.hasAdminRight();
    CommandRunner &run = runner();
    for (const auto stage : {NetworkCommand::Stage::cache, NetworkCommand::Stage::reset}) {
        bool first = true;
        for (const auto &command : commands) {
            if (command.stage != stage)
                continue;
            if (first)
                log(tag + (stage == NetworkCommand::Stage::cache
                               ? QStringLiteral("Clearing Windows network cache...")
                               : QStringLiteral("Attempting to reset Winsock...")));
            first = false;
            const QString shown = (QStringList{command.program} + command.arguments).join(QLatin1Char(' '));
            if (command.needsAdmin && !admin) {
                log(tag + QStringLiteral("Winsock reset requires admin privileges"));
                continue;
            }
            const CommandResult result = co_await run.run(command.program, command.arguments);
            if (!alive)
                co_return false;
            // No failure here ends the recovery. A command that cannot start is logged; a nonzero
            // exit code is logged only in the reset stage.
            if (!result.started)
                log(tag +
                    (stage == NetworkCommand::Stage::reset
                         ? QStringLiteral("Cannot reset Winsock: cannot run ")
                         : QStringLiteral("Error clearing network cache: cannot run ")) +
                    shown);
            else if (stage == NetworkCommand::Stage::reset)
                log(tag + (result.exitCode == 0 ? QStringLiteral("Winsock reset successful")
                                                : QStringLiteral("Winsock reset requires admin privileges")));
        }
    }
    log(tag + QStringLiteral("Clearing application network state..."));
    if (options_.clearCurrentBaseUrl)
        options_.clearCurrentBaseUrl();
    co_await clock().sleep(deepPause);
    if (!alive)
        co_return false;
    log(tag + QStringLiteral("Reinitializing network..."));
    // The result does not change the outcome: true from this method means the steps ran, not that
    // the network answers.
    const bool connected = co_await testConnection();
    Q_UNUSED(connected);
    if (!alive)
        co_return false;
    log(tag + QStringLiteral("Deep recovery completed"));
    // Every context starts again from a count of 0, and the periodic check finds no recent error.
    lastErrorTimeUs_.clear();
    errorCount_.clear();
    recovering_ = false;
    co_return true;
}

QCoro::Task<bool> NetworkRecovery::testConnection() {
    if (options_.testConnection) {
        // Held in the coroutine frame so the callable and its captures last until the test ends,
        // even if setOptions replaces the original.
        auto test = options_.testConnection;
        co_return co_await test();
    }
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request{QUrl(options_.testUrl)};
    request.setTransferTimeout(5000);
    // Declared after the manager and so destroyed before it; a manager deletes replies that are
    // still its children.
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    Clock &c = clock();
    const LifetimeToken alive = lifetime_.token();
    const bool finished =
        co_await waitForSignal(reply.get(), &QNetworkReply::finished, c, Clock::Duration(10000));
    if (!alive)
        co_return false;
    if (!finished || reply->error() != QNetworkReply::NoError) {
        log(tag + QStringLiteral("Connection test failed: ") +
            (finished ? reply->errorString() : QStringLiteral("timed out")));
        co_return false;
    }
    // Only 204 counts: a login page that answers the request with 200 gives false.
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 204;
}

} // namespace kerravo
