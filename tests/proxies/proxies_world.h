/*
 * Gives a proxies page the state it reads, all from one constructor. Config and external providers
 * go in before the container exists; the profile, view size, groups and delays are then set on the
 * live container. The container is also made the current one and handed to the page through a
 * services override, and the destructor undoes both. Everything shares that one container, so the
 * order of the steps matters.
 */
#pragma once

// A page world for the proxies page's offscreen tests: a select group and a
// url-test group of seven nodes with a few delays, and two providers.

#include "l10n/message_lookup.h"
#include "runtime/clock.h"
#include "support/quiet_services.h"
#include "support/state_world.h"
#include "ui/pages/proxies/proxies_services.h"

namespace kerravo::test {

struct Installed : StateWorld {
    // Stays empty until the constructor body has a container, because the services it is built
    // from carry that container's pointer.
    std::optional<ProxiesServices::Override> installed;

    explicit Installed(ProxiesType type) {
        MessageLookup().load(QStringLiteral("en"));
        Config config;
        config.proxiesStyle.type = type;
        ExternalProvider nodes;
        nodes.name = "airport";
        nodes.type = "Proxy";
        nodes.vehicleType = "HTTP";
        nodes.count = 42;
        // One hour ago by the runtime clock: 3,600,000,000 µs is 3600 s.
        nodes.updateAt = DateTime::localFromMicros(Clock::instance().nowUs() - 3'600'000'000LL);
        // The LL keeps the shifts in 64 bits: 3 << 30 is 3,221,225,472, already too large for a
        // 32-bit int.
        nodes.subscriptionInfo = SubscriptionInfo{3LL << 30, 12LL << 30, 100LL << 30, 1'900'000'000};
        ExternalProvider rules;
        rules.name = "reject-list";
        rules.type = "Rule";
        rules.vehicleType = "File";
        rules.count = 1200;
        rules.updateAt = nodes.updateAt;
        AppState state;
        state.providers = {nodes, rules};
        makeProviders(config, state);
        ProviderContainer::setCurrent(providers.get());
        ProxiesPageServices services = quiet<ProxiesPageServices>();
        services.providers = providers.get();
        services.log = [](const QString &) {};
        installed.emplace(services);
        Profile profile;
        profile.id = "1";
        profile.unfoldSet = {"Proxy"};
        providers->profilesProvider().setValue({profile});
        providers->currentProfileIdProvider().setValue(QString("1"));
        providers->viewSizeProvider().setValue(QSizeF(900, 700));
        Group select;
        select.name = "Proxy";
        select.hidden = false;
        select.now = "香港 01 2倍";
        Group autoGroup;
        autoGroup.name = "Auto";
        autoGroup.type = GroupType::URLTest;
        autoGroup.hidden = false;
        for (int i = 0; i < 7; ++i) {
            // Node 0 bears the name that select.now holds, so the group's current choice is found
            // in its own list; the others are node-1 to node-6.
            select.all.append(Proxy{i == 0 ? QStringLiteral("香港 01 2倍") : QStringLiteral("node-%1").arg(i),
                                    QStringLiteral("Shadowsocks"), std::nullopt});
            autoGroup.all.append(select.all.last());
        }
        providers->groupsProvider().setValue({select, autoGroup});
        DelayMap delays;
        // Delays are keyed by test URL first, then node name. Asking the container for the URL
        // files them under the one it resolves when no override is given. Node 0 and node-6 get no
        // entry at all.
        const QString url = providers->getRealTestUrlProvider(std::nullopt).state();
        delays[url]["node-1"] = 120;
        delays[url]["node-2"] = 650;
        delays[url]["node-3"] = -1;
        delays[url]["node-4"] = 0;
        delays[url]["node-5"] = DelayEntry{-1, QStringLiteral("host-not-found")}; // failed, of a named kind
        providers->delayDataSourceProvider().setValue(delays);
    }
    ~Installed() {
        // The override goes first, while the container its services point to still exists; base
        // members outlive this body.
        installed.reset();
        ProviderContainer::setCurrent(nullptr);
    }
};

} // namespace kerravo::test
