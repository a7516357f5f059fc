#pragma once

// A sign-in against the local panel for the dashboard's end-to-end test,
// kept apart from the providers' headers (the event bus's and the
// providers' subscription types share a name).

#include "runtime/clock.h"
#include "services/auth/auth_app_hooks.h"
#include "ui/pages/account/account_session.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace kerravo::test {

// The panel's demo state (peers/panel/demo-state.json).
QByteArray demoPanelState();

// The sign-in holder over the panel at `baseUrl` (xboard), with its pauses
// on `clock` and the application around it reached through `app`.
class PanelSignIn {
public:
    PanelSignIn(const QString &baseUrl, Clock &clock, AuthAppHooks app);
    ~PanelSignIn();

    // The pages' session backend over the holder.
    AccountBackend backend();
    // The demo account's login.
    QCoro::Task<bool> loginDemo();

private:
    struct Parts;
    std::unique_ptr<Parts> d_;
};

} // namespace kerravo::test
