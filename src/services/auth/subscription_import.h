#pragma once

// The subscription import of the signed-in account: after a login, and the
// automatic one when no profile is left. It runs on the sign-in state holder's
// state and checks after each wait that the holder is still there.

#include "services/auth/auth_notifier_state.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace kerravo {

class SubscriptionImport {
public:
    using State = AuthNotifier::State;
    using Ptr = std::shared_ptr<State>;

    static QCoro::Task<> importAfterLogin(Ptr d);
    static QCoro::Task<> autoImportSubscription(Ptr d);
    static QCoro::Task<> checkGroups(Ptr d, bool afterLogin);
    // One attempt's import of a subscription address; see its definition.
    struct ImportStep {
        std::chrono::milliseconds limit;
        QString timeoutError;
        QString verifyProgress; // empty: no progress text
        QString emptyLog;
        bool afterLogin = false;
    };
    static QCoro::Task<bool> importProfile(Ptr d, QString url, int attempt, ImportStep step);
};

} // namespace kerravo
