#include "../ui/qml_smoke.h"

#include "l10n/message_lookup.h"
#include "runtime/manual_clock.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "ui/pages/proxies/proxies_services.h"
#include "ui/shell/theme/theme.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

int countItems(QQuickItem *item, const QString &name) {
    if (!item)
        return 0;
    int n = item->objectName() == name ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        n += countItems(child, name);
    return n;
}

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
            Theme::instance()->setDark(dark);
            Installed app(type);
            QQmlApplicationEngine engine;
            kerravo::test::QmlProblemWatch watch(engine);
            auto result = kerravo::test::loadQml(engine, QStringLiteral("pages/proxies/ProxiesView.qml"));
            auto *page = qobject_cast<QQuickItem *>(result.root);
            ASSERT_NE(page, nullptr);
            // In a window, so the views lay out their delegates.
            QQuickWindow window;
            window.resize(900, 700);
            page->setParentItem(window.contentItem());
            page->setSize({900, 700});
            window.show();
            settle();
            if (type == ProxiesType::tab) {
                EXPECT_NE(findItem(page, "proxiesTabView"), nullptr);
                EXPECT_NE(findItem(page, "delayTestButton"), nullptr);
                EXPECT_GE(countItems(page, "proxyNodeCard"), 7); // the current group's, at least
            } else {
                EXPECT_NE(findItem(page, "proxiesListView"), nullptr);
                EXPECT_EQ(findItem(page, "delayTestButton"), nullptr);
                EXPECT_EQ(countItems(page, "proxyGroupHeader"), 3); // two headers and the pinned copy
                EXPECT_EQ(countItems(page, "proxyCard"), 7);
            }
            EXPECT_TRUE(watch.problems(result).isEmpty()) << watch.problems(result).join('\n').toStdString();
            page->setParentItem(nullptr);
        }
    Theme::instance()->setDark(false);
}

TEST(ProxiesSmoke, SheetsLoadWithoutQmlProblems) {
    Installed app(ProxiesType::list);
    for (const char *sheet : {"ProxiesSettingView", "IconConfigurationView", "ProvidersView"}) {
        QQmlApplicationEngine engine;
        kerravo::test::QmlProblemWatch watch(engine);
        auto result = kerravo::test::loadQml(engine, QStringLiteral("pages/proxies/%1.qml").arg(sheet));
        auto *item = qobject_cast<QQuickItem *>(result.root);
        ASSERT_NE(item, nullptr) << sheet;
        item->setSize({360, 700});
        settle();
        EXPECT_TRUE(watch.problems(result).isEmpty())
            << sheet << ": " << watch.problems(result).join('\n').toStdString();
    }
}
