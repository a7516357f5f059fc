/*
 * Formats the newest traffic sample as upload and download texts. The provider's listener re-reads
 * and publishes on each notification, and disposal drops the subscription.
 */
#include "ui/pages/dashboard/traffic_display_state.h"

#include "ui/pages/dashboard/dashboard_services.h"

#include "state/providers/provider_container.h"
#include "ui/widgets/delay_band.h"

#include <vector>

namespace kerravo {

// ---- Traffic display -------------------------------------------------------

TrafficDisplayState::TrafficDisplayState(QObject *parent)
    : TrafficDisplayState(DashboardPageServices::current().providersPtr(), parent) {}

TrafficDisplayState::TrafficDisplayState(ProviderContainer *providers, QObject *parent)
    : PageState(parent), providers_(providers) {
    read();
}

TrafficDisplayState::~TrafficDisplayState() {
    dispose();
}

void TrafficDisplayState::read() {
    double up = 0, down = 0;
    if (providers_) {
        const auto &samples = providers_->trafficsProvider().state().list();
        // Without providers or samples both speeds stay 0, so the texts show a formatted zero
        // instead of being empty.
        if (!samples.isEmpty()) {
            up = samples.last().up.toDouble();
            down = samples.last().down.toDouble();
        }
    }
    upload_ = dashboard::formatSpeed(up);
    download_ = dashboard::formatSpeed(down);
}

void TrafficDisplayState::onSetUp() {
    if (!providers_)
        return;
    // The listener captures a token beside the bare pointer, so a call that comes after the page's
    // end returns before touching it.
    const AliveToken alive = aliveToken();
    subscription_ = std::make_shared<Subscription>(
        providers_->trafficsProvider().listen([this, alive](const auto &, const auto &) {
            if (!stillAlive(alive))
                return;
            read();
            publishChanges();
        }));
    // Catches samples that arrived between construction and the subscription.
    read();
    publishChanges();
}

void TrafficDisplayState::onDispose() {
    subscription_.reset();
}

} // namespace kerravo
