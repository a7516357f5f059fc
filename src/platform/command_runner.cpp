/*
 * Runs one outside program without blocking the event loop while it works, and turns every ending
 * into a CommandResult: failed start, time limit, crash or exit code. Failures are told through
 * the result's fields, so callers check `succeeded()` or the single flags.
 */
#include "platform/command_runner.h"

#include "core/completion.h"

#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace kerravo {

ProcessCommandRunner::ProcessCommandRunner(Clock *clock, std::optional<QProcessEnvironment> environment)
    : clock_(clock), environment_(std::move(environment)) {}

ProcessCommandRunner &ProcessCommandRunner::instance() {
    static ProcessCommandRunner runner;
    return runner;
}

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString program, QStringList arguments,
                                                     Clock::Duration limit) {
    CommandResult result;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    // Without an environment of its own the child inherits this process's.
    if (environment_)
        process->setProcessEnvironment(*environment_);
    process->start(QIODevice::ReadOnly);
    // A program that cannot start is reported inside start() already.
    if (process->state() == QProcess::NotRunning) {
        result.errorOutput = process->errorString().toUtf8();
        co_return result;
    }
    result.started = true;
    Clock &waitClock = clock();
    const bool finished = co_await waitForSignal(process.get(), &QProcess::finished, waitClock, limit,
                                                 &QProcess::errorOccurred);
    // On this platform a program that is missing or may not be run is often
    // told only after start() returned.
    if (process->error() == QProcess::FailedToStart) {
        // Takes back the `true` set before the wait, since the failure only became known now.
        result.started = false;
        result.errorOutput = process->errorString().toUtf8();
        co_return result;
    }
    // A wait can also end without `finished` because of an error; only a process that still runs
    // counts as timed out.
    if (!finished && process->state() != QProcess::NotRunning) {
        result.timedOut = true;
        process->kill();
        // This wait blocks the thread, for one second at most, so that the killed process is gone
        // before its output is read.
        process->waitForFinished(1000);
    }
    result.output = process->readAllStandardOutput();
    result.errorOutput += process->readAllStandardError();
    // After a timeout or a crash the exit code stays -1.
    if (!result.timedOut && process->exitStatus() == QProcess::NormalExit)
        result.exitCode = process->exitCode();
    co_return result;
}

} // namespace kerravo
