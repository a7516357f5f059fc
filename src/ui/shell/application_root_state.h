#pragma once

// The state of the application root: it lives for the whole process. Its
// clean-up task for the exit sequence is registered at set-up, so it is in
// place when the exit runs (the root is never released before that).

#include "ui/shell/exit_cleanups.h"
#include "ui/widgets/page_state.h"

#include <functional>

namespace kerravo {

class ApplicationRootState : public PageState {
    Q_OBJECT
    QML_ELEMENT

public:
    static inline const QString cleanupName = QStringLiteral("application-root");

    explicit ApplicationRootState(QObject *parent = nullptr);
    // Tests hand in their own list and the core's close-all.
    ApplicationRootState(ExitCleanups *cleanups, std::function<void()> closeConnections, QObject *parent);

    // Logs and asks the core to close every connection.
    QCoro::Task<> cleanUpResources();

protected:
    void onSetUp() override;

private:
    ExitCleanups *cleanups_;
    std::function<void()> closeConnections_;
};

} // namespace kerravo
