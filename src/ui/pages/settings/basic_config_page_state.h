#pragma once

// The settings hub: the Network and DNS resets behind a confirmation.

#include "ui/pages/settings/settings_services.h"
#include "ui/widgets/page_state.h"

namespace kerravo {

class BasicConfigPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit BasicConfigPageState(QObject *parent = nullptr);

    // The VPN settings and the TUN record back to their defaults (the
    // access control kept); nothing without a confirmation.
    Q_INVOKABLE void resetNetwork() { resetNetworkTask(); }
    // The DNS record back to its defaults.
    Q_INVOKABLE void resetDns() { resetDnsTask(); }

    QCoro::Task<> resetNetworkTask();
    QCoro::Task<> resetDnsTask();

private:
    SettingsServices services_;
};

} // namespace kerravo
