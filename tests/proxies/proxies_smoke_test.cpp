#include "l10n/message_lookup.h"
#include "runtime/manual_clock.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/qml_smoke.h"
#include "ui/pages/proxies/proxies_services.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

struct Installed {
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    std::unique_ptr<ProviderContainer> providers;

    explicit Installed(ProxiesType type) {
        MessageLookup().load(QStringLiteral("en"));
        Config config;
        config.proxiesStyle.type = type;
        gs.setConfig(config);
        gs.setAppState(AppState{});
        providers = std::make_unique<ProviderContainer>(gs, &clock);
        ProviderContainer::setCurrent(providers.get());
        ProxiesPageServices services;
        services.providers = providers.get();
        services.log = [](const QString &) {};
        ProxiesPageServices::setApplication(services);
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
            select.all.append(Proxy{i == 0 ? QStringLiteral("香港 01 2倍") : QStringLiteral("node-%1").arg(i),
                                    QStringLiteral("Shadowsocks"), std::nullopt});
            autoGroup.all.append(select.all.last());
        }
        providers->groupsProvider().setValue({select, autoGroup});
        DelayMap delays;
        const QString url = providers->getRealTestUrlProvider(std::nullopt).state();
        delays[url]["node-1"] = 120;
        delays[url]["node-2"] = 650;
        delays[url]["node-3"] = -1;
        delays[url]["node-4"] = 0;
        providers->delayDataSourceProvider().setValue(delays);
    }
    ~Installed() {
        ProxiesPageServices::resetForTest();
        ProviderContainer::setCurrent(nullptr);
    }
};

} // namespace

TEST(ProxiesSmoke, TabAndListLayoutsLoadWithoutQmlProblems) {
    for (const ProxiesType type : {ProxiesType::tab, ProxiesType::list})
        for (const bool dark : {false, true}) {
            test::ThemeScope theme(dark);
            Installed app(type);
            test::QmlUi ui;
            // In a window, so the views lay out their delegates.
            QQuickItem *page = ui.openInWindow(QStringLiteral("pages/proxies/ProxiesView.qml"), {900, 700});
            ASSERT_NE(page, nullptr) << ui.report();
            test::processEvents();
            if (type == ProxiesType::tab) {
                EXPECT_NE(ui.item("proxiesTabView"), nullptr);
                EXPECT_NE(ui.item("delayTestButton"), nullptr);
                EXPECT_GE(test::countItems(page, "proxyNodeCard"), 7); // the current group's, at least
            } else {
                EXPECT_NE(ui.item("proxiesListView"), nullptr);
                EXPECT_EQ(ui.item("delayTestButton"), nullptr);
                EXPECT_EQ(test::countItems(page, "proxyGroupHeader"), 3); // two headers and the pinned copy
                EXPECT_EQ(test::countItems(page, "proxyCard"), 7);
            }
            EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
        }
}

TEST(ProxiesSmoke, SheetsLoadWithoutQmlProblems) {
    Installed app(ProxiesType::list);
    for (const char *sheet : {"ProxiesSettingView", "IconConfigurationView", "ProvidersView"}) {
        test::QmlUi ui;
        auto *item = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/proxies/%1.qml").arg(sheet)));
        ASSERT_NE(item, nullptr) << sheet;
        item->setSize({360, 700});
        test::processEvents();
        EXPECT_TRUE(ui.problems().isEmpty()) << sheet << ": " << ui.report();
    }
}
