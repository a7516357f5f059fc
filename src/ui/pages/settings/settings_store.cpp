/*
 * Moves four settings records between their providers and plain values. A snapshot reads all four,
 * a write sets just the records present in the change, and following reports a change in one of
 * them without telling which, so a listener has to read again.
 */
#include "ui/pages/settings/settings_store.h"

#include "state/providers/provider_container.h"

namespace kerravo::settings {

SettingsSnapshot snapshotOf(ProviderContainer &p) {
    SettingsSnapshot s;
    s.patch = p.patchClashConfigProvider().state();
    s.app = p.appSettingProvider().state();
    s.network = p.networkSettingProvider().state();
    s.overrideDns = p.overrideDnsProvider().state();
    return s;
}

void write(ProviderContainer &p, const SettingsWrite &change) {
    // The records are set one after another, not as one step: with `patch` and `app` both present,
    // `patch` is set first.
    if (change.patch)
        p.patchClashConfigProvider().setValue(*change.patch);
    if (change.app)
        p.appSettingProvider().setValue(*change.app);
    if (change.network)
        p.networkSettingProvider().setValue(*change.network);
    if (change.overrideDns)
        p.overrideDnsProvider().setValue(*change.overrideDns);
}

std::vector<Subscription> followSettings(ProviderContainer &p, const std::function<void()> &changed) {
    std::vector<Subscription> subs;
    // The lambda holds its own copy of `changed`, so the caller's function object may go away
    // while the subscriptions live on.
    const auto any = [changed](const auto &, const auto &) { changed(); };
    subs.push_back(p.patchClashConfigProvider().listen(any));
    subs.push_back(p.appSettingProvider().listen(any));
    subs.push_back(p.networkSettingProvider().listen(any));
    subs.push_back(p.overrideDnsProvider().listen(any));
    return subs;
}

} // namespace kerravo::settings
