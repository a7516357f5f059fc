#pragma once

#include "runtime/clock.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace kerravo {

struct ExitManagerOptions {
    Clock *clock = nullptr;
    // Ends the process (empty: leaves the application's event loop once it
    // runs, see `enterEventLoop`; before that the process ends at once).
    std::function<void(int exitCode)> endProcess;
    // Where the step lines go (empty: the debug print hook).
    std::function<void(const QString &)> log;
};

// The ordered exit when the end does not come through the application
// controller: a termination signal (SIGTERM, SIGINT) or the host's request.
// It runs at most once, logs each step under "[Windows Exit Manager]", and
// always ends the process with exit code 0. Before the process ends it runs
// the stop steps (system proxy off, save, core stopped), so a signal never
// leaves the system proxy pointing at a dead port. It works at any moment
// after `initialize`, also while the start-up still runs.
class ExitManager : public QObject {
    Q_OBJECT
public:
    using Task = std::function<QCoro::Task<>()>;

    // Each clean-up task may take this long; then the next one runs.
    static constexpr Clock::Duration cleanupLimit{500};
    // The stop steps wait on outside programs and files: a little longer.
    static constexpr Clock::Duration stopStepLimit{3000};

    using Options = ExitManagerOptions;

    static ExitManager &instance();
    explicit ExitManager(Options options = {}, QObject *parent = nullptr);

    // Once, from the start-up: SIGTERM and SIGINT start the exit.
    void initialize();
    // The stop steps, run first of the clean-up tasks and in this order.
    void setStopSteps(Task systemProxyOff, Task save, Task stopCore);
    void addCleanupTask(QString name, Task task);
    void addTimer(Clock::TimerId timer);
    void addSubscription(std::function<void()> cancel);

    // A termination signal arrived (from the signal pipe).
    void onSignal(int signalNumber);
    // The ordered exit; a second call only logs.
    QCoro::Task<> gracefulExit();
    bool isExiting() const { return exiting_; }
    // The entry is about to run the application's event loop. An exit that
    // ends before this point (a signal during start-up) cannot leave a loop
    // that has not begun: it ends the process itself, after the log is out.
    void enterEventLoop() { inEventLoop_ = true; }

private:
    struct Named {
        QString name;
        Task task;
        Clock::Duration limit;
    };
    void log(const QString &line) const;
    Clock &clock() const { return options_.clock ? *options_.clock : Clock::instance(); }

    Options options_;
    bool exiting_ = false;
    bool inEventLoop_ = false;
    QList<Named> stopSteps_;
    QList<Named> cleanups_;
    QList<Clock::TimerId> timers_;
    QList<std::function<void()>> subscriptions_;
};

} // namespace kerravo
