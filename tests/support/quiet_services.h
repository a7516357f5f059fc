#pragma once

// Page-family sets for tests that drive none of the family's own calls: the
// hooks the running application must fill answer as nobody signed in and no
// proxy running would (no balance, no user record, not started), and the
// dialogs are the window's. A test that drives a family fills its own.

#include "ui/pages/account/account_services.h"
#include "ui/pages/dashboard/dashboard_services.h"
#include "ui/pages/store/store_services.h"
#include "ui/pages/wallet/wallet_services.h"
#include "ui/widgets/dialogs.h"

namespace kerravo::test {

template <typename Family> Family quiet();

template <> inline AccountServices quiet<AccountServices>() {
    return AccountServices{.appVersion = [] { return QStringLiteral("1.0.2"); },
                           .showDialog = windowDialogs()};
}

template <> inline DashboardServices quiet<DashboardServices>() {
    return DashboardServices{.sw = {.isStarted = [] { return false; }},
                             .page = {.showDialog = windowDialogs()}};
}

template <> inline StoreServices quiet<StoreServices>() {
    return StoreServices{.userBalance = [] { return qint64(0); }, .showDialog = windowDialogs()};
}

template <> inline WalletServices quiet<WalletServices>() {
    return WalletServices{.userInfo = [] { return json(); }, .showDialog = windowDialogs()};
}

} // namespace kerravo::test
