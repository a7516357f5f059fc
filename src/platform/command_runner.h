#pragma once

#include "runtime/clock.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace kerravo {

// What a finished (or failed) outside command left behind.
struct CommandResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray errorOutput;

    bool succeeded() const { return started && !timedOut && exitCode == 0; }
    bool operator==(const CommandResult &) const = default;
};

// Runs outside programs. Every command is a program and its argument list:
// nothing is ever joined into one command text or handed to a shell, so no
// value can change what runs.
class CommandRunner {
public:
    static constexpr Clock::Duration defaultLimit{10000};

    virtual ~CommandRunner() = default;
    virtual QCoro::Task<CommandResult> run(QString program, QStringList arguments,
                                           Clock::Duration limit = defaultLimit) = 0;
};

// The real runner: QProcess, waited for on the event loop; killed past its limit.
class ProcessCommandRunner : public CommandRunner {
public:
    explicit ProcessCommandRunner(Clock *clock = nullptr,
                                  std::optional<QProcessEnvironment> environment = std::nullopt);

    QCoro::Task<CommandResult> run(QString program, QStringList arguments,
                                   Clock::Duration limit = defaultLimit) override;

    // The process-wide runner on the real clock.
    static ProcessCommandRunner &instance();

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    Clock *clock_;
    std::optional<QProcessEnvironment> environment_;
};

} // namespace kerravo
