/*
 * Stands in for the application around a dashboard document: lambdas over a few plain fields
 * answer the page's questions. The constructor fills the services, then installs them; open()
 * loads the document into the engine, settle() moves frames and clock together, and item(), page()
 * and problems() inspect the result. The lambdas and the override point into this object, so it
 * must stay where it was built.
 */
#pragma once

// The home page's document in a window, on the manual clock, with hand-made
// services: signed in with a valid plan, one profile and one group, the
// proxy started and stopped by a stand-in controller.

#include "l10n/message_lookup.h"
#include "runtime/event_bus.h"
#include "state/debouncer.h"
#include "support/manual_clock.h"
#include "support/qml_smoke.h"
#include "support/quiet_services.h"
#include "ui/pages/dashboard/dashboard_page_state.h"
#include "ui/pages/dashboard/homepage_settings_state.h"

namespace kerravo::test {

struct DashboardUi {
    ManualClock clock;
    Debouncer debouncer{&clock};
    EventBus bus;
    bool started = false;
    QList<bool> statusCalls;
    DashboardServices services = quiet<DashboardServices>();
    QQmlApplicationEngine engine;
    QmlProblemWatch watch{engine};
    QQuickWindow *window = nullptr;

    DashboardUi() {
        MessageLookup().load(QStringLiteral("en"));
        Clock::setInstance(&clock);
        DashboardCollaborators &c = services.sw;
        c.isStarted = [this] { return started; };
        c.debouncer = &debouncer;
        c.log = [](const QString &) {};
        c.isLoggedIn = [] { return true; };
        c.subscriptionInfo = [this]() -> std::optional<json> {
            // The expiry is in seconds, so the clock's milliseconds are divided by 1000 and 86400,
            // one day, is added. It is worked out anew at each call, so advancing the clock does
            // not expire the plan.
            return json{{"plan_id", 1},
                        {"expired_at", clock.nowMs() / 1000 + 86400},
                        {"u", 1},
                        {"d", 1},
                        {"transfer_enable", 1000}};
        };
        c.isImportingSubscription = [] { return false; };
        c.hasProfiles = [] { return true; };
        c.groups = [] {
            Group g;
            g.name = QStringLiteral("Proxy");
            g.all.append(Proxy{QStringLiteral("Tokyo"), QStringLiteral("Shadowsocks"), std::nullopt});
            return QList<Group>{g};
        };
        // The order of starts and stops stays in statusCalls, and the flag set here is what
        // isStarted answers from then on.
        c.updateStatus = [this](bool isStart) -> QCoro::Task<QString> {
            statusCalls.append(isStart);
            started = isStart;
            co_return QString();
        };
        services.page.bus = &bus;
        services.page.coreStatus = [] { return CoreStatus::connected; };
        services.page.appName = [] { return QStringLiteral("Kerravo"); };
        installed.emplace(&services);
    }
    std::optional<DashboardPageServices::Override> installed;
    ~DashboardUi() {
        // The roots go by hand while the override and the clock are still in place; left to the
        // members' own destruction, the override, declared last, would be gone before the engine.
        engine.clearComponentCache();
        for (QObject *root : engine.rootObjects())
            delete root;
        installed.reset();
        Clock::setInstance(nullptr);
    }

    // The page in a window of the given size, in the shell's theme.
    bool open(int width, int height, bool dark,
              const QString &document = QStringLiteral("pages/dashboard/DashboardPage.qml")) {
        // Set before the load, so the first bindings already see the theme.
        Theme::instance()->setDark(dark);
        prepareEngine(engine);
        engine.loadData(pageWindowDocument(document, {width, height}));
        if (engine.rootObjects().isEmpty())
            return false;
        // A root that is not a window leaves the pointer null and counts as a failed open.
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        return window != nullptr;
    }
    // Real frames and manual time together.
    void settle(int ms) { renderFrames(ms, &clock); }
    QQuickItem *item(const QString &name) const {
        return findItem(window ? window->contentItem() : nullptr, name);
    }
    DashboardPageState *page() const {
        QQuickItem *p = item(QStringLiteral("dashboardPage"));
        return p ? p->findChild<DashboardPageState *>() : nullptr;
    }
    QStringList problems() const { return watch.problems(QmlLoadResult{}); }
};

} // namespace kerravo::test
