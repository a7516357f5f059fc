#pragma once

// A GlobalState over a temporary preferences file ("prefs.json") and a manual
// clock, and the container of providers over it once the state is set.

#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>

#include <memory>

namespace kerravo::test {

struct StateWorld {
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    std::unique_ptr<ProviderContainer> providers;

    // Sets the configuration and the application state, then makes the
    // providers over them.
    ProviderContainer &makeProviders(const Config &config = {}, const AppState &state = {}) {
        gs.setConfig(config);
        gs.setAppState(state);
        providers = std::make_unique<ProviderContainer>(gs, &clock);
        return *providers;
    }
};

} // namespace kerravo::test
