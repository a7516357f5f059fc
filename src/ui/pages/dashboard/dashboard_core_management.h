#pragma once

// The core as the home page follows it: its status (what the core chip
// shows), the question before a start or restart from the chip, and the
// restart itself.

#include "models/enums.h"
#include "runtime/clock.h"
#include "runtime/required.h"
#include "ui/widgets/dialogs.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class DashboardLifecycle;

class DashboardCoreManagement {
public:
    static constexpr Clock::Duration restartPause{300};

    using Cancel = std::function<void()>;
    struct Hooks {
        Required<CoreStatus()> coreStatus;
        Required<Cancel(std::function<void(CoreStatus)>)> listenCoreStatus;
        Required<QCoro::Task<>()> restartCore;
        // The question is a tip dialog through this (the page's hook).
        DialogHook showDialog;
    };

    DashboardCoreManagement(DashboardLifecycle &lifecycle, Hooks hooks);

    // Reads the status and follows its changes (a change redraws the page);
    // the returned function stops following (empty when nothing follows).
    Cancel follow();
    // The status last heard of: "connected", "connecting", "disconnected".
    QString statusName() const;
    // The status now (asked again where it can be).
    CoreStatus current() const;

    // The chip's tap: asks to start or restart (nothing while connecting) and
    // restarts after a confirmation; a failed restart shows in the status.
    QCoro::Task<> showManagement();
    // Restarts the core; throws what the restart throws.
    QCoro::Task<> restart();

private:
    DashboardLifecycle &lifecycle_;
    Hooks hooks_;
    CoreStatus status_ = CoreStatus::disconnected;
};

} // namespace kerravo
