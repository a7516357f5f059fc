#pragma once

// The clean-up tasks the exit sequence runs before the process ends. The
// exit manager of the platform layer runs them; views only add to the list.

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <functional>

namespace kerravo {

class ExitCleanups {
public:
    using Task = std::function<QCoro::Task<>()>;

    static ExitCleanups &instance();

    void add(QString name, Task task);
    bool contains(const QString &name) const;
    qsizetype size() const { return tasks_.size(); }
    // Runs every task once, in the order added, and empties the list.
    QCoro::Task<> runAll();
    void clear() { tasks_.clear(); }

private:
    QList<std::pair<QString, Task>> tasks_;
};

} // namespace kerravo
