// The controller's operations on the providers, kept beside them.

#include "state/app_controller.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "state/providers/selected_proxy.h"
#include "state/providers/watchers.h"

namespace kerravo {

void AppController::toPage(PageLabel label) {
    // Without a provider container the call is dropped, not queued: connecting providers later
    // does not replay it.
    if (c_.providers)
        c_.providers->currentPageLabelProvider().setValue(label);
}

void AppController::setProfiles(QList<Profile> profiles) {
    if (c_.providers)
        c_.providers->profilesProvider().setValue(std::move(profiles));
}

void AppController::savePreferencesDebounce() {
    if (c_.providers)
        c_.providers->globalState().savePreferencesDebounce();
}

QString AppController::getRealTestUrl(const std::optional<QString> &testUrl) const {
    // With no container there is nothing to resolve against, so the caller's URL comes back as
    // given, or an empty string when it gave none.
    if (!c_.providers)
        return testUrl.value_or(QString());
    return c_.providers->getRealTestUrlProvider(testUrl).state();
}

std::optional<QString> AppController::getCurrentGroupName() const {
    if (!c_.providers)
        return std::nullopt;
    const auto &profile = c_.providers->currentProfileProvider().state();
    // No current profile and a profile without a chosen group look the same to the caller: both
    // give nullopt.
    return profile ? profile->currentGroupName : std::nullopt;
}

} // namespace kerravo

namespace kerravo {

// The callbacks keep a raw pointer, so the container must outlive their last use. Setting
// c.providers also switches on the controller methods above, which otherwise do nothing or return
// fallbacks.
void connectToProviders(AppControllerCollaborators &c, ProviderContainer &providers) {
    ProviderContainer *p = &providers;
    c.providers = p;
    c.setCoreStatus = [p](CoreStatus s) { p->coreStatusProvider().setValue(s); };
    c.resolveProxy = [p](const QString &name) {
        const SelectedProxyState s = p->realSelectedProxyStateProvider(name).state();
        return AppControllerCollaborators::Resolved{s.proxyName, s.testUrl};
    };
    c.realTestUrl = [p](const std::optional<QString> &url) { return p->getRealTestUrlProvider(url).state(); };
    c.setDelay = [p](const Delay &d) { setDelay(*p, d); };
    // Going from 4 to 5, say, makes every call a real change, so listeners hear of it.
    c.addSortNum = [p] { p->sortNumProvider().updateState([](qint64 n) { return n + 1; }); };
}

} // namespace kerravo
