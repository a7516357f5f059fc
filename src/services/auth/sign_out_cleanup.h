#pragma once

// What a sign-out clears after the session ended: the account's caches and
// stored keys (the secret ones from the secret store too), the panel's client
// configuration, the running proxy, the profiles and their files, the groups.
// Every step is on its own: one that fails is logged and the next runs.

#include "services/auth/auth_notifier_state.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace kerravo {

class SignOutCleanup {
public:
    using State = AuthNotifier::State;
    using Ptr = std::shared_ptr<State>;

    // False when the sign-in state holder went meanwhile.
    static QCoro::Task<bool> run(Ptr d);

private:
    // In the background, each file within its limit.
    static QCoro::Task<> deleteProfileFiles(Ptr d, QStringList ids);
};

} // namespace kerravo
