/*
 * Listens on a loopback port, starts the core through the helper or as a child process, and
 * exchanges single lines with it: actions go out, results and events come back. A start issues a
 * secret and waits on connectionReady_, which adopt finishes once a connection's first line has
 * matched that secret. invokeAction waits on the same completion, files a waiter in pendingCalls_
 * under the call's id, and handleLine wakes it when the answer arrives. closeConnection swaps in a
 * new completion, so later callers wait for the next connection. Coroutines that use the service
 * after a wait test a lifetime token first.
 */
#include "core/core_service.h"

#include "core/call_id.h"
#include "core/core_event_manager.h"
#include "core/helper_protocol.h"
#include "core/line_framer.h"
#include "core/socket_send.h"
#include "runtime/log.h"
#include "runtime/program_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <csignal>
#include <sys/prctl.h>

namespace kerravo {

namespace {
// Not owned. While it is null, instance() falls back to a service of its own.
CoreService *installed = nullptr;
} // namespace

// The fallback is built on the first call that finds nothing installed, and its constructor opens
// a listening socket at once. Install a replacement before the first use to avoid that.
CoreService &CoreService::instance() {
    if (installed)
        return *installed;
    static CoreService service;
    return service;
}

// Null brings back the fallback. The destructor does not reset this pointer, so the owner passes
// null before destroying an installed service.
void CoreService::setInstance(CoreService *service) {
    installed = service;
}

// helper_ reads options_, not the moved-from parameter. This relies on options_ being declared
// before helper_ in the class, since members are built in that order.
CoreService::CoreService(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)),
      helper_(options_.helperPort ? options_.helperPort : helperprotocol::defaultPort, options_.clock) {
    if (options_.corePath.isEmpty())
        options_.corePath = QDir(programDir()).filePath(QStringLiteral("KerravoCore"));
    if (options_.workingDir.isEmpty())
        options_.workingDir = programDir();
    if (!options_.isHelperRunning)
        options_.isHelperRunning = [this] { return helper_.ping(); };
    if (!options_.onEvent)
        options_.onEvent = [](const CoreEvent &event) { CoreEventManager::instance().add(event); };
    connect(&server_, &QTcpServer::newConnection, this, &CoreService::onNewConnection);
    // Port 0 lets the system pick a free port, which port() reports and the core receives as text.
    // A failure does not throw here: the text is kept for preload().
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        bindError_ = server_.errorString();
        serviceError(bindError_);
    }
}

CoreService::~CoreService() {
    // Coroutines waiting on this service stop touching it from here on.
    lifetime_.end();
    // The accepted sockets are children of server_, which is destroyed after candidates_. Without
    // this, a disconnected signal during their destruction would run handlers on members that are
    // already gone.
    for (auto it = candidates_.begin(); it != candidates_.end(); ++it)
        it.key()->disconnect(this);
    if (connection_)
        connection_->disconnect(this);
    if (coreProcess_) {
        // The core must not outlive the client.
        coreProcess_->disconnect(this);
        // A destructor cannot co_await the gentler stopCoreProcess(), so it kills at once and
        // blocks for at most one second.
        coreProcess_->kill();
        coreProcess_->waitForFinished(1000);
    }
}

void CoreService::log(QtMsgType type, const QString &text) const {
    if (options_.log) {
        options_.log(type, text);
        return;
    }
    // Without a sink only two levels remain: warning and critical become warning, the rest info.
    appLine(text, type == QtWarningMsg || type == QtCriticalMsg ? LogLevel::warning : LogLevel::info);
}

void CoreService::serviceError(const QString &error) {
    log(QtWarningMsg, QStringLiteral("Service error: ") + error);
}

void CoreService::logRefusal(const QString &reason) {
    // Any local program may connect: thousands of refusals are not thousands of lines.
    const qint64 now = clock().nowMs();
    // A window opens with a refusal, not on a fixed grid. With 5 lines per 60 s, 8 refusals within
    // ten seconds give 5 lines and 3 counted ones; the first refusal 60 s or more after the window
    // opened starts a new one, and its line reports those 3.
    if (refusalLines_ == 0 || now - refusalWindowStartMs_ >= refusalWindow.count()) {
        refusalWindowStartMs_ = now;
        refusalLines_ = 0;
    }
    if (refusalLines_ >= refusalLinesPerWindow) {
        ++refusalsUnlogged_;
        return;
    }
    ++refusalLines_;
    QString line = QStringLiteral("Core connection refused: ") + reason;
    if (refusalsUnlogged_ > 0)
        line += QStringLiteral(" (%1 more refused before, not logged)").arg(refusalsUnlogged_);
    refusalsUnlogged_ = 0;
    log(QtWarningMsg, line);
}

QString CoreService::issueSecret() {
    QByteArray bytes(16, Qt::Uninitialized);
    // The 16 bytes are filled as four 32-bit words from the system's generator and become 32 hex
    // characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    secret_ = QString::fromLatin1(bytes.toHex());
    return secret_;
}

void CoreService::onNewConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // Actions and answers are single small lines: none waits to be batched.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto candidate = std::make_shared<Candidate>(clock());
        // The readyRead handler gets only this weak pointer. Ownership stays with candidates_ and,
        // after adoption, with currentLink_, so dropping the entry there also ends the reader.
        std::weak_ptr<Candidate> weak = candidate;
        candidate->framer = std::make_unique<LineFramer>(
            [this, socket](QByteArrayView line) {
                // Decided anew for each line: the first one of a candidate is taken as the secret,
                // and lines after adoption are answers or events. One read may hold both kinds.
                // Lines of a socket that is neither are dropped.
                if (candidates_.contains(socket))
                    onAuthLine(socket, line);
                else if (socket == connection_)
                    handleLine(line);
            },
            [this](const QString &error) { serviceError(error); }, secretLineLimit);
        // A line past the limit ends the connection, whoever sent it.
        candidate->framer->setOverflowHandler([socket = QPointer<QTcpSocket>(socket)] {
            // Queued, so the abort and its disconnected signal run from the event loop and not
            // inside the framer that is reporting the overflow.
            QMetaObject::invokeMethod(
                socket, [socket] { socket->abort(); }, Qt::QueuedConnection);
        });
        candidates_.insert(socket, candidate);
        connect(socket, &QTcpSocket::readyRead, this, [socket, weak] {
            // Held while feeding: a line may end this connection's reader.
            if (auto c = weak.lock())
                c->framer->feed(socket->readAll());
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // A candidate that leaves before adoption raises no event, since no call depended on
            // it.
            if (candidates_.remove(socket)) {
                socket->deleteLater();
                return;
            }
            // Only the event is raised here. connection_ and the finished connectionReady_ stay as
            // they are until closeConnection() runs, through destroy() or the next adoption.
            if (socket == connection_)
                options_.onEvent(CoreEvent{CoreEventType::crash, json("socket done")});
        });
        candidate->deadline.startSingleShot(secretLimit, [this, socket] {
            // Refused outside the timer's own call, which the refusal ends.
            QMetaObject::invokeMethod(
                this,
                [this, socket] {
                    // The secret or a disconnect may have come between the timer firing and this
                    // queued call.
                    if (!candidates_.contains(socket))
                        return;
                    logRefusal(QStringLiteral("no secret presented"));
                    onAuthLine(socket, {});
                },
                Qt::QueuedConnection);
        });
    }
}

void CoreService::onAuthLine(QTcpSocket *socket, QByteArrayView line) {
    // This copy keeps the reader and its timer alive after the entry is removed below; the call
    // may come from inside that very reader.
    const std::shared_ptr<Candidate> candidate = candidates_.value(socket);
    if (!helperprotocol::sameBytes(line.toByteArray(), secret_.toLatin1())) {
        if (!line.isEmpty())
            logRefusal(QStringLiteral("wrong secret"));
        candidates_.remove(socket);
        // Detached first, because abort() emits disconnected and would otherwise re-enter the
        // handlers set in onNewConnection().
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        return;
    }
    // One connection per secret.
    secret_.clear();
    // The timer lives on inside the adopted candidate, so it has to be stopped explicitly.
    candidate->deadline.stop();
    candidates_.remove(socket);
    adopt(socket, candidate);
}

void CoreService::adopt(QTcpSocket *socket, std::shared_ptr<Candidate> link) {
    // Replaces a finished completion so that the finish below has a new one to act on. An
    // unfinished one is left in place, and the callers already waiting on it receive this socket.
    closeConnection();
    // The same reader goes on with the lines that came after the secret.
    currentLink_ = std::move(link);
    currentLink_->framer->setLineLimit(LineFramer::defaultLineLimit);
    connection_ = socket;
    // Comes last: it releases the waiting calls, and writeAction() reads connection_, not the
    // value they were given.
    connectionReady_->finish(socket);
}

void CoreService::closeConnection() {
    // An unfinished completion means there is no connection to close. It must stay, or the calls
    // waiting on it would miss the next connection.
    if (!connectionReady_->isDone())
        return;
    QTcpSocket *socket = connectionReady_->value().value_or(nullptr);
    // Earlier waiters hold their own reference to the old completion; from here on new ones wait
    // for the next connection.
    connectionReady_ = std::make_shared<ConnectionReady>();
    connection_.clear();
    if (!socket)
        return;
    currentLink_.reset();
    // Closed by us: no "socket done" for this one.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void CoreService::handleLine(QByteArrayView line) {
    auto decoded = ActionResult::fromLine(line);
    if (auto *error = std::get_if<QString>(&decoded)) {
        serviceError(*error);
        return;
    }
    ActionResult &result = std::get<ActionResult>(decoded);
    // An id that is present but empty marks an event. A result with no id at all is dropped
    // further down.
    if (result.id && result.id->isEmpty()) {
        auto event = CoreEvent::fromJson(result.data);
        if (auto *error = std::get_if<QString>(&event)) {
            serviceError(*error);
            return;
        }
        options_.onEvent(std::get<CoreEvent>(event));
        return;
    }
    if (!result.id)
        return;
    // A miss is normal: the call may have reached its limit and removed its entry, or destroy()
    // may have emptied the map.
    const auto it = pendingCalls_.find(*result.id);
    if (it == pendingCalls_.end())
        return;
    // Copied out of the map, because the call it wakes erases its own entry.
    const auto waiter = it->second;
    waiter->handOver(std::move(result));
}

QCoro::Task<std::optional<ActionResult>> CoreService::invokeAction(ActionMethod method, json data,
                                                                   std::optional<Clock::Duration> timeout) {
    const LifetimeToken alive = lifetime_.token();
    const QString name = actionMethodName(method);
    // The local reference keeps this completion alive through the wait even if closeConnection()
    // replaces the member.
    const auto ready = connectionReady_;
    // A call with its own limit waits for the link within that limit: the
    // limit is the caller's whole wait.
    const Clock::Duration connectWait = timeout ? std::min(*timeout, connectionLimit) : connectionLimit;
    const qint64 askedAtMs = clock().nowMs();
    const auto connection = co_await ready->wait(clock(), connectWait);
    if (!alive)
        co_return std::nullopt;
    if (!connection) {
        // The limit is logged in whole seconds, rounded down: 30000 gives 30, 1500 gives 1.
        log(QtWarningMsg, QStringLiteral("[Core] 核心连接超时（%1秒），method: %2")
                              .arg(connectWait.count() / 1000)
                              .arg(name));
        log(QtWarningMsg, QStringLiteral("[Core] 跳过操作 %1，核心未连接").arg(name));
        co_return std::nullopt;
    }
    Action action{method, std::move(data), makeCallId(name, clock().nowUs())};
    const QString id = action.id;
    auto waiter = std::make_shared<Completion<ActionResult>>();
    // Filed before the write, so that the answer finds its waiter however soon it comes.
    pendingCalls_[id] = waiter;
    writeAction(std::move(action), waiter);
    // With a timeout of 10 s and a link that took 4 s, 6 s remain for the answer; the floor of
    // zero covers a limit already used up. Without a timeout the call may take 30 s for the link
    // and then 180 s for the answer.
    const Clock::Duration answerWait =
        timeout ? std::max(Clock::Duration(0), *timeout - Clock::Duration(clock().nowMs() - askedAtMs))
                : defaultCallLimit;
    auto result = co_await waiter->wait(clock(), answerWait);
    if (!alive)
        co_return result;
    // destroy() may have emptied the map meanwhile, and an entry under the same id that holds
    // another waiter is not ours to remove.
    if (const auto it = pendingCalls_.find(id); it != pendingCalls_.end() && it->second == waiter)
        pendingCalls_.erase(it);
    co_return result;
}

// Returns without waiting for an answer; failures known here are reported through the waiter,
// which invokeAction() is about to wait on.
void CoreService::writeAction(Action action, std::shared_ptr<Completion<ActionResult>> waiter) {
    QByteArray line = action.toLine();
    // The core drops a link whose line passes its limit, and with it every
    // call in flight: such an action is answered here instead, as an error.
    if (line.size() > LineFramer::defaultLineLimit) {
        const QString method = actionMethodName(action.method);
        log(QtWarningMsg, QStringLiteral("[Core] %1 not sent: %2 bytes is more than the core link carries")
                              .arg(method)
                              .arg(line.size()));
        // Carries the action's own method and id, so the caller handles it like an error answer
        // from the core.
        ActionResult refused;
        refused.method = action.method;
        refused.id = action.id;
        refused.code = ResultType::error;
        refused.data =
            toStd(QStringLiteral("the document is too large for the core link (%1 bytes, at most %2)")
                      .arg(line.size())
                      .arg(LineFramer::defaultLineLimit));
        waiter->finish(std::move(refused));
        return;
    }
    // The link invokeAction() waited for may have been closed since, which leaves a new,
    // unfinished completion. The action then waits for the next connection.
    if (!connectionReady_->isDone()) {
        writeWhenConnected(std::move(line), std::move(waiter));
        return;
    }
    QTcpSocket *socket = connection_;
    if (!socket || !sendNow(*socket, line)) {
        // Nobody can answer: the call ends now rather than at its limit.
        log(QtWarningMsg, QStringLiteral("Socket send failed - not connected"));
        waiter->finish(std::nullopt);
    }
}

// Runs on after writeAction() has returned, so the line and the waiter are taken by value.
QCoro::Task<> CoreService::writeWhenConnected(QByteArray line,
                                              std::shared_ptr<Completion<ActionResult>> waiter) {
    const LifetimeToken alive = lifetime_.token();
    log(QtWarningMsg, QStringLiteral("Socket not connected, waiting..."));
    const auto ready = connectionReady_;
    const auto connection = co_await ready->wait(clock(), writeLimit);
    // destroy() may have ended the call during the wait; its action is then not sent to the next
    // core.
    if (!alive || waiter->isDone())
        co_return;
    // Covers a wait that ran out, a completion without a socket, and a socket that has dropped
    // since it was adopted.
    if (!connection || !*connection || (*connection)->state() != QAbstractSocket::ConnectedState) {
        log(QtWarningMsg, QStringLiteral("Socket send timeout - not connected"));
        waiter->finish(std::nullopt);
        co_return;
    }
    sendNow(**connection, line);
}

QCoro::Task<QString> CoreService::preload() {
    // The constructor has already tried to listen, so the outcome is known and there is nothing to
    // wait for.
    if (!server_.isListening())
        throw CoreError(bindError_);
    co_await startCore();
    co_return QString();
}

QCoro::Task<> CoreService::startCore() {
    const LifetimeToken alive = lifetime_.token();
    // One start at a time: a start waits until the one before it has ended,
    // so a late start can never tear down the core an earlier one is bringing up.
    while (starting_) {
        // A loop and not a single check: of several starts woken together, one takes the slot
        // first and the others must wait again.
        const auto previous = starting_;
        co_await previous->wait(clock());
        if (!alive)
            throw CoreError(stoppedText());
    }
    const auto mine = std::make_shared<Completion<bool>>();
    starting_ = mine;
    std::exception_ptr failure;
    try {
        co_await startSteps(alive);
    } catch (...) {
        // Held back until the slot is free and the waiting starts are released, then rethrown to
        // the caller.
        failure = std::current_exception();
    }
    // Cleared before finish(), so a start that wakes finds the slot empty and does not wait on a
    // completion that is already finished.
    if (alive && starting_ == mine)
        starting_.reset();
    mine->finish(failure == nullptr);
    if (failure)
        std::rethrow_exception(failure);
}

QString CoreService::stoppedText() {
    return QStringLiteral("Core service stopped");
}

QCoro::Task<> CoreService::startSteps(LifetimeToken alive) {
    // A running core, ours or the helper's, is replaced: the start below then
    // waits for the connection of the new one, never an earlier one.
    if (coreProcess_ || connectionReady_->isDone()) {
        co_await destroy();
        if (!alive)
            throw CoreError(stoppedText());
    }
    if (!server_.isListening())
        throw CoreError(QStringLiteral("Server socket initialization timeout"), CoreError::Kind::timedOut);
    const QString portText = QString::number(port());
    const bool helperRunning = co_await options_.isHelperRunning();
    if (!alive)
        throw CoreError(stoppedText());
    if (helperRunning) {
        const bool started = co_await helper_.startCore(options_.corePath, portText, issueSecret());
        if (!alive)
            throw CoreError(stoppedText());
        if (started) {
            // The helper's answer only says a core was launched: the start
            // succeeds once that core has connected and presented the secret.
            co_await waitForCore(alive);
            co_return;
        }
    }
    // Reached when no helper runs or it did not launch the core. A core that the helper launched
    // but that does not connect ends in the timeout above, with no child started.
    startChildProcess(portText);
    co_await waitForCore(alive);
}

QCoro::Task<> CoreService::waitForCore(LifetimeToken alive) {
    // The core may have connected while the helper's answer was still on its way; the completion
    // is then already finished.
    const auto ready = connectionReady_;
    const auto connection = co_await ready->wait(clock(), childConnectLimit);
    if (!alive)
        throw CoreError(stoppedText());
    if (!connection)
        throw CoreError(QStringLiteral("Core socket connection timeout"), CoreError::Kind::timedOut);
}

void CoreService::startChildProcess(const QString &portText) {
    auto *process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh secret, so a core the helper may still have started cannot use
    // the one given to it.
    env.insert(QString::fromLatin1(helperprotocol::secretVariable), issueSecret());
    process->setProcessEnvironment(env);
    // The core itself, no shell in between: stopping the process stops the core.
    process->setProgram(options_.corePath);
    process->setArguments({portText});
    process->setWorkingDirectory(options_.workingDir);
    // Ends with the client even when the client cannot clean up.
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Read and discarded, so that the output does not pile up in the process object's buffer.
    connect(process, &QProcess::readyReadStandardOutput, this,
            [process] { process->readAllStandardOutput(); });
    // Shared by successive reads, because a read may end inside a character: the first two bytes
    // of a three-byte one are kept until the third arrives.
    auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    connect(process, &QProcess::readyReadStandardError, this, [this, process, decoder] {
        const QString text = decoder->decode(process->readAllStandardError());
        // The whole chunk is given up for one error line. The decoder is renewed because its error
        // state would also mark the chunks that follow.
        if (decoder->hasError()) {
            serviceError(QStringLiteral("malformed UTF-8 on the core's standard error"));
            *decoder = QStringDecoder(QStringDecoder::Utf8);
            return;
        }
        if (!text.isEmpty())
            log(QtWarningMsg, text);
    });
    // Only logs; the start itself still ends through the limit in waitForCore().
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            serviceError(QStringLiteral("cannot start the core: %1").arg(process->errorString()));
    });
    process->start();
    coreProcess_ = process;
}

QCoro::Task<> CoreService::stopCoreProcess() {
    // Touches only the process (guarded by its pointer) after a wait, never `this`.
    QPointer<QProcess> process = coreProcess_;
    // Cleared before the waits, so the service no longer counts this process as its core while it
    // is ending.
    coreProcess_.clear();
    if (!process)
        co_return;
    process->disconnect(this);
    Clock &clock = this->clock();
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        const bool ended = co_await waitForSignal(process.data(), &QProcess::finished, clock, stopLimit);
        // Checked again because the process object may have been deleted during the wait. A core
        // that ignores terminate is killed after 2 s and given 2 s more.
        if (!ended && process && process->state() != QProcess::NotRunning) {
            process->kill();
            co_await waitForSignal(process.data(), &QProcess::finished, clock, stopLimit);
        }
    }
    if (process)
        process->deleteLater();
}

QCoro::Task<bool> CoreService::destroy() {
    if (connection_)
        connection_->disconnect(this);
    if (coreProcess_) {
        disconnect(coreProcess_, &QProcess::readyReadStandardOutput, this, nullptr);
        disconnect(coreProcess_, &QProcess::readyReadStandardError, this, nullptr);
    }
    closeConnection();
    // Moved out first: the calls woken below look themselves up in pendingCalls_, which must not
    // change under this loop.
    auto pending = std::move(pendingCalls_);
    pendingCalls_.clear();
    for (auto &[id, waiter] : pending)
        waiter->finish(std::nullopt);
    const LifetimeToken alive = lifetime_.token();
    // Asked even when the core is our own child; both ways of running one are stopped in turn.
    co_await helper_.stopCore();
    if (!alive)
        co_return true;
    co_await stopCoreProcess();
    co_return true;
}

QCoro::Task<bool> CoreService::closeServerSocket() {
    // Ends listening only; an adopted connection stays open. Later starts throw, as only the
    // constructor calls listen().
    server_.close();
    co_return true;
}

} // namespace kerravo
