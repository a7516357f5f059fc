#pragma once

#include "core/completion.h"
#include "core/core_message.h"
#include "core/helper_client.h"
#include "core/line_framer.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

namespace kerravo {

// A failed step of the core's start, with the text shown or logged for it;
// `timedOut` when the step ran out of time (it is tried again).
class CoreError : public std::runtime_error {
public:
    enum class Kind { failed, timedOut };
    explicit CoreError(const QString &message, Kind kind = Kind::failed)
        : std::runtime_error(message.toStdString()), kind_(kind) {}
    QString message() const { return QString::fromStdString(what()); }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Receives the link's log lines with their level.
using CoreLogSink = std::function<void(QtMsgType, const QString &)>;

struct CoreServiceOptions {
    Clock *clock = nullptr; // null: the process-wide clock
    QString corePath;       // empty: "KerravoCore" beside the running executable
    QString workingDir;     // empty: the running executable's folder
    quint16 helperPort = 0; // 0: the helper's usual port
    // Whether the helper service runs (empty: its "/ping" answers).
    std::function<QCoro::Task<bool>()> isHelperRunning;
    // Where events go (empty: CoreEventManager).
    std::function<void(const CoreEvent &)> onEvent;
    // Where log lines go (empty: AppLogger, which adds "[APP] ").
    CoreLogSink log;
};

// Everything of the core link below single actions: the listening socket on
// 127.0.0.1, the one connection the core opens to it, the reader of that
// connection, the core process when the client starts it, and the teardown.
class CoreService : public QObject {
    Q_OBJECT
public:
    using LogSink = CoreLogSink;

    using Options = CoreServiceOptions;

    static constexpr Clock::Duration serverSocketLimit{10000};
    static constexpr Clock::Duration childConnectLimit{30000};
    static constexpr Clock::Duration connectionLimit{30000};
    static constexpr Clock::Duration writeLimit{30000};
    static constexpr Clock::Duration defaultCallLimit{180000};
    // How long an accepted connection may take to present the secret.
    static constexpr Clock::Duration secretLimit{5000};
    // The longest first line a connection may send before its secret is checked.
    static constexpr qsizetype secretLineLimit = 1024;
    // Refused connections are logged this many times per window; a flood of
    // them is summed up in the next line.
    static constexpr int refusalLinesPerWindow = 5;
    static constexpr Clock::Duration refusalWindow{60000};
    static constexpr Clock::Duration stopLimit{2000};

    static CoreService &instance();
    // Installs the process-wide service (tests); the caller keeps ownership.
    static void setInstance(CoreService *service);

    explicit CoreService(Options options = {}, QObject *parent = nullptr);
    ~CoreService() override;

    // Waits for the listening socket, then starts the core; gives "" or throws
    // CoreError with the failed step's text.
    QCoro::Task<QString> preload();
    // Replaces any running core and starts one, through the helper when it
    // runs, else as a child; done once that core has connected. One start at
    // a time: a second waits for the first to end.
    QCoro::Task<> startCore();
    // Tears the link down; pending calls end with no answer at once.
    QCoro::Task<bool> destroy();
    QCoro::Task<bool> closeServerSocket();

    // Sends one action and gives its answer, or nothing when no answer came.
    QCoro::Task<std::optional<ActionResult>>
    invokeAction(ActionMethod method, json data = nullptr,
                 std::optional<Clock::Duration> timeout = std::nullopt);

    quint16 port() const { return server_.serverPort(); }
    bool isListening() const { return server_.isListening(); }
    const QString &bindError() const { return bindError_; }
    bool isConnected() const { return connection_ != nullptr; }
    bool hasCoreProcess() const { return coreProcess_ != nullptr; }
    qint64 coreProcessId() const { return coreProcess_ ? coreProcess_->processId() : 0; }
    std::size_t pendingCallCount() const { return pendingCalls_.size(); }
    // A fresh one-time secret; the next connection must present it as its
    // first line. Any earlier secret stops being valid.
    QString issueSecret();
    const QString &currentSecret() const { return secret_; }

private:
    using ConnectionReady = Completion<QTcpSocket *>;
    struct Candidate {
        explicit Candidate(Clock &clock) : deadline(clock) {}
        std::unique_ptr<LineFramer> framer;
        ClockTimer deadline;
    };

    void onNewConnection();
    void onAuthLine(QTcpSocket *socket, QByteArrayView line);
    void adopt(QTcpSocket *socket, std::shared_ptr<Candidate> link);
    void closeConnection();
    void handleLine(QByteArrayView line);
    void serviceError(const QString &error);
    void logRefusal(const QString &reason);
    void writeAction(Action action, std::shared_ptr<Completion<ActionResult>> waiter);
    QCoro::Task<> writeWhenConnected(QByteArray line, std::shared_ptr<Completion<ActionResult>> waiter);
    QCoro::Task<> stopCoreProcess();
    QCoro::Task<> startSteps(LifetimeToken alive);
    QCoro::Task<> waitForCore(LifetimeToken alive);
    static QString stoppedText();
    void startChildProcess(const QString &portText);
    void log(QtMsgType type, const QString &text) const;
    Clock &clock() const { return options_.clock ? *options_.clock : Clock::instance(); }

    Options options_;
    HelperClient helper_;
    QTcpServer server_;
    QString bindError_;
    qint64 refusalWindowStartMs_ = 0;
    int refusalLines_ = 0;
    int refusalsUnlogged_ = 0;
    std::shared_ptr<ConnectionReady> connectionReady_ = std::make_shared<ConnectionReady>();
    QPointer<QTcpSocket> connection_;
    std::map<QString, std::shared_ptr<Completion<ActionResult>>> pendingCalls_;
    QString secret_;
    // Accepted connections that have not yet presented the secret.
    QHash<QTcpSocket *, std::shared_ptr<Candidate>> candidates_;
    // The reader of the current connection.
    std::shared_ptr<Candidate> currentLink_;
    QPointer<QProcess> coreProcess_;
    // The start under way, if any; later starts wait for it.
    std::shared_ptr<Completion<bool>> starting_;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
