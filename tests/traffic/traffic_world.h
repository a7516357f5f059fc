/*
 * Builds what a traffic page reads before any QML is opened: the constructor loads the English
 * texts, fills the state and providers, then installs the services that hand them out. Those
 * services hold bare pointers to the members, so a `World` has to outlive the pages opened on it.
 */
#pragma once

// The traffic pages' world for the QML tests: providers on a manual clock
// with a few requests and log lines, a diagnostic logger, and services that
// answer two connections.

#include "l10n/message_lookup.h"
#include "runtime/diagnostic_logger.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"
#include "support/quiet_services.h"
#include "ui/pages/traffic/traffic_services.h"

#include <QTemporaryDir>

#include <memory>

namespace kerravo::test {

inline TrackerInfo tracker(const QString &id, const QString &host) {
    TrackerInfo t;
    t.id = id;
    t.metadata.network = "tcp";
    t.metadata.host = host;
    t.metadata.destinationIP = "93.184.216.34";
    t.metadata.destinationPort = "443";
    t.metadata.process = "curl";
    t.upload = 2048;
    t.download = 5 * 1024 * 1024;
    t.chains = {"node-1", "Proxy"};
    return t;
}

struct World {
    // Declared first because `preferences` and `diagnostic` build their paths from it; it is also
    // destroyed last.
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Throttler throttler{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    std::unique_ptr<ProviderContainer> providers;
    DiagnosticLogger diagnostic{DiagnosticLogger::Options{&clock, nullptr, dir.filePath("documents")}};

    World() {
        MessageLookup().load(QStringLiteral("en"));
        gs.setConfig(Config{});
        gs.setAppState(AppState{});
        providers = std::make_unique<ProviderContainer>(gs, &clock);
        // `r2` has no host, so a page has only its destination address to name it by; `c2` below
        // does the same for connections.
        providers->requestsProvider().setValue(
            BoundedList<TrackerInfo>(100, {tracker("r1", "example.com"), tracker("r2", "")}));
        providers->logsProvider().setValue(BoundedList<Log>(
            100, {{LogLevel::info, "started", "2026-01-01 08:00:00"},
                  {LogLevel::error, "dial tcp 127.0.0.1:9: connection refused", "2026-01-01 08:00:01"}}));
        diagnostic.log("Smoke", "one entry");
        TrafficServices s = quiet<TrafficServices>();
        s.clock = &clock;
        s.throttler = &throttler;
        s.providers = providers.get();
        s.diagnostic = &diagnostic;
        s.fetchConnections = []() -> QCoro::Task<std::optional<QList<TrackerInfo>>> {
            co_return QList<TrackerInfo>{tracker("c1", "example.com"), tracker("c2", "")};
        };
        // Holds `this`, so a `World` must stay at its address while the services are installed.
        s.homeDir = [this] { return dir.path(); };
        installed.emplace(s);
    }
    // Declared last, so it is destroyed first, while the clock, providers and logger its services
    // point to still exist.
    std::optional<PageServices<TrafficServices>::Override> installed;
};

} // namespace kerravo::test
