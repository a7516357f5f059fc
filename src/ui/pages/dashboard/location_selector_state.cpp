/*
 * Shows which group and node carry the traffic, and the node's delay, by deriving both afresh from
 * the providers. read() gathers the inputs, lets dashboard::locationView decide what they mean,
 * and then looks up the delay of the node it named. Set-up subscribes to the sources, and their
 * callbacks run read() again, publishing only when the result differs.
 */
#include "ui/pages/dashboard/location_selector_state.h"

#include "ui/pages/dashboard/dashboard_services.h"

#include "state/providers/provider_container.h"
#include "ui/widgets/delay_band.h"

#include <vector>

namespace kerravo {

LocationSelectorState::LocationSelectorState(QObject *parent)
    : LocationSelectorState(DashboardPageServices::current().providersPtr(), parent) {}

LocationSelectorState::LocationSelectorState(ProviderContainer *providers, QObject *parent)
    : PageState(parent), providers_(providers) {
    // Gives the getters proper values before set-up has run.
    read();
}

LocationSelectorState::~LocationSelectorState() {
    dispose();
}

QColor LocationSelectorState::delayColor() const {
    return QColor::fromRgba(kerravo::delayColor(delay_));
}

QString LocationSelectorState::delayText() const {
    return delay_ >= 1 ? kerravo::delayText(DelayEntry{delay_, std::nullopt}, true) : QString();
}

void LocationSelectorState::read() {
    dashboard::LocationInputs in;
    if (providers_) {
        in.groups = providers_->groupsProvider().state();
        in.selectedMap = providers_->selectedMapProvider().state();
        in.mode = providers_->patchClashConfigProvider().state().mode;
        if (const auto &profile = providers_->currentProfileProvider().state())
            in.currentGroupName = profile->currentGroupName;
        in.ruleTarget = providers_->ruleTargetProvider().state();
    }
    view_ = dashboard::locationView(in);
    // Cleared first, so a node without a measured delay does not keep the figure of the one before
    // it.
    delay_ = -1;
    if (providers_ && !view_.nodeName.isEmpty()) {
        const std::optional<qint64> delay = providers_->getDelayProvider(view_.nodeName).state().value;
        // Results below 1 leave -1, meaning no figure. The cap comes before the narrowing, which
        // could otherwise turn a huge value into a wrong int.
        if (delay && *delay >= 1)
            delay_ = int(std::min<qint64>(*delay, std::numeric_limits<int>::max()));
    }
}

void LocationSelectorState::onSetUp() {
    if (!providers_)
        return;
    const AliveToken alive = aliveToken();
    // Generic parameters let one callback serve providers of different value types; it ignores the
    // values and reads everything again.
    auto redraw = [this, alive](const auto &, const auto &) {
        if (!stillAlive(alive))
            return;
        const dashboard::LocationView before = view_;
        const int delayBefore = delay_;
        read();
        if (!(before == view_) || delayBefore != delay_)
            publishChanges();
    };
    auto subs = std::make_shared<std::vector<Subscription>>();
    subs->push_back(providers_->groupsProvider().listen(redraw));
    subs->push_back(providers_->selectedMapProvider().listen(redraw));
    // Narrowed to the mode, so other edits of the configuration do not cause a redraw.
    subs->push_back(providers_->patchClashConfigProvider().select(
        [](const ClashConfig &c) { return c.mode; },
        std::function<void(const std::optional<Mode> &, const Mode &)>(redraw)));
    subs->push_back(providers_->currentProfileProvider().listen(redraw));
    subs->push_back(providers_->ruleTargetProvider().listen(redraw));
    subs->push_back(providers_->delayDataSourceProvider().listen(redraw));
    // The pointer to void still destroys the vector, and the subscriptions in it, when it is
    // reset.
    subscriptions_ = subs;
    // Read after subscribing, to pick up what changed between construction and set-up.
    read();
    publishChanges();
}

void LocationSelectorState::onDispose() {
    subscriptions_.reset();
}

} // namespace kerravo
