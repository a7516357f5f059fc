/*
 * Gives each test a GlobalState seeded with a default Config and AppState, then builds a
 * ProviderContainer over it. Tests write through the providers in p and read the result from gs,
 * or the reverse, while count() tallies notifications. GlobalState, the debouncer and the
 * container share one ManualClock.
 */
#pragma once

// A GlobalState over a temporary preferences file, a manual clock and a
// container of providers over it.

#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kerravo::test {

class ProviderFixture : public ::testing::Test {
protected:
    ProviderFixture() {
        gs.setConfig(Config{});
        gs.setAppState(AppState{});
        p = std::make_unique<ProviderContainer>(gs, &clock);
    }

    // A listener that counts what it is told.
    template <typename P> struct Counter {
        int count = 0;
        Subscription subscription;
    };
    template <typename P> std::shared_ptr<Counter<P>> count(P &provider) {
        auto c = std::make_shared<Counter<P>>();
        // Captures the bare pointer: a callback that owned the counter would keep it alive for as
        // long as it stayed registered.
        c->subscription = provider.listen([raw = c.get()](const auto &, const auto &) { ++raw->count; });
        return c;
    }

    static Group group(QString name, GroupType type, QStringList members, std::optional<QString> now = {},
                       std::optional<bool> hidden = false, std::optional<QString> testUrl = {}) {
        Group g;
        g.name = std::move(name);
        g.type = type;
        for (const QString &m : members)
            g.all.append(Proxy{m, QStringLiteral("Http"), std::nullopt});
        g.now = std::move(now);
        g.hidden = hidden;
        g.testUrl = std::move(testUrl);
        return g;
    }

    // Members are built top down and destroyed bottom up, so p goes before gs, and gs before the
    // clock, debouncer and preferences it was given.
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("shared_preferences.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    std::unique_ptr<ProviderContainer> p;
};

} // namespace kerravo::test
