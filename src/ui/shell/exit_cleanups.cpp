/*
 * Keeps the process-wide list of named asynchronous tasks and awaits them one after another at
 * exit.
 */
#include "ui/shell/exit_cleanups.h"

namespace kerravo {

ExitCleanups &ExitCleanups::instance() {
    static ExitCleanups cleanups;
    return cleanups;
}

void ExitCleanups::add(QString name, Task task) {
    tasks_.append({std::move(name), std::move(task)});
}

bool ExitCleanups::contains(const QString &name) const {
    for (const auto &t : tasks_)
        if (t.first == name)
            return true;
    return false;
}

QCoro::Task<> ExitCleanups::runAll() {
    // The list is emptied before the first task starts, so a task that calls add during the run
    // neither disturbs the loop nor is run by this call.
    const auto tasks = std::exchange(tasks_, {});
    for (const auto &t : tasks) {
        if (t.second)
            co_await t.second();
    }
}

} // namespace kerravo
