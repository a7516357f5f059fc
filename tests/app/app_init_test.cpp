// The one-time start-up steps: stale panel caches and "[APP_INIT]".

#include "app/app_init.h"
#include "services/panel/panel_dialect.h"
#include "state/preferences_store.h"
#include "support/run_task.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// Each test builds its own preferences file in a temporary directory and collects the console text
// in lines, so runs share no state. dir is declared before store: the store opens its file inside
// it, and the reverse order of destruction closes the store before the directory is deleted.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> store =
        PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("k.")).store;
    QStringList lines;
    // The callback keeps a pointer to this fixture, so the fixture must stay in place for as long
    // as anything can still print through it.
    ConsoleLine console() {
        return [this](const QString &line) { lines << line; };
    }
    // Stands for one start of the application. The task has ended when this returns, so the checks
    // can follow directly, and a second call plays the next start on the same store.
    void clear() { test::runTask(clearStaleCaches(store.get(), console())); }
    // Panel caches as an earlier version left them.
    void seedPanelCaches(const QStringList &urls) {
        // app_version is left unset on purpose: that value decides which branch of the clean-up
        // runs, so each test sets it or leaves it out.
        store->setStringList(QStringLiteral("cached_base_urls"), urls);
        store->setInt(QStringLiteral("base_urls_last_update"), 1);
        store->setInt(QStringLiteral("app_config_last_update"), 1);
        store->setString(QStringLiteral("dynamic_app_description"), QStringLiteral("slogan"));
        store->setString(QStringLiteral("panel_type"), QStringLiteral("XBoard"));
        store->setString(QStringLiteral("token"), QStringLiteral("kept"));
    }
};

TEST(StaleCaches, ANewVersionClearsThePanelCachesAndKeepsTheLogin) {
    // Both a missing version and a different one count as a change. The missing one is printed as
    // "null", so the two expected lines begin "null -> " and "1.0.1 -> " after the prefix.
    for (const std::optional<QString> &stored :
         {std::optional<QString>(), std::optional(QStringLiteral("1.0.1"))}) {
        Fixture f;
        f.seedPanelCaches({QStringLiteral("https://a.example")});
        if (stored)
            f.store->setString(QStringLiteral("app_version"), *stored);
        f.clear();
        // The new version is spelled out in this text, while the stored value further down is
        // compared with appVersionText. A change of the version text therefore has to be made here
        // too.
        EXPECT_EQ(f.lines.value(0), QStringLiteral("[APP_INIT] 检测到应用版本变化: ") +
                                        stored.value_or(QStringLiteral("null")) +
                                        QStringLiteral(" -> 1.0.2+20251013"));
        EXPECT_EQ(f.lines.constLast(), QStringLiteral("[APP_INIT] API缓存已清除（保留登录状态）"));
        for (const char *key : {"cached_base_urls", "base_urls_last_update", "app_config_last_update",
                                "dynamic_app_description"})
            EXPECT_FALSE(f.store->containsKey(QString::fromLatin1(key))) << key;
        EXPECT_EQ(f.store->getString(QStringLiteral("app_version")), appVersionText);
        // The one-time check waits for the next start; the dialect and the login stay.
        EXPECT_FALSE(f.store->containsKey(QStringLiteral("old_cache_cleared_v2")));
        EXPECT_TRUE(f.store->containsKey(QStringLiteral("panel_type")));
        EXPECT_EQ(f.store->getString(QStringLiteral("token")), QStringLiteral("kept"));
    }
}

TEST(StaleCaches, TheOneTimeCheckOfTheSameVersionRemovesOnlyOldPanelHosts) {
    struct Case {
        QStringList cached;
        QString line;
        bool removed;
    };
    // One old host among the cached addresses is enough: in the third case the first address is
    // harmless and the second alone causes the removal. The line is the last one printed, and
    // removed tells whether the address time stamp and the panel type go.
    const QList<Case> cases = {
        {{}, QStringLiteral("[APP_INIT] 无缓存数据"), false},
        {{QStringLiteral("https://a.example"), QStringLiteral("https://b.example")},
         QStringLiteral("[APP_INIT] 无旧站点缓存，保留所有数据"),
         false},
        {{QStringLiteral("https://a.example"), QStringLiteral("https://legacy.kerravo.net/x")},
         QStringLiteral("[APP_INIT] OSS缓存已清除（保留登录状态）"),
         true},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.seedPanelCaches(c.cached);
        // Seeding with an empty list still writes the key, so it is removed to get a store without
        // any cached addresses.
        if (c.cached.isEmpty())
            f.store->remove(QStringLiteral("cached_base_urls"));
        // With the current version already stored, the clean-up passes the version comparison and
        // reaches the one-time check.
        f.store->setString(QStringLiteral("app_version"), appVersionText);
        f.clear();
        EXPECT_EQ(f.lines.value(0), QStringLiteral("[APP_INIT] 检查是否需要清除旧缓存..."));
        EXPECT_EQ(f.lines.constLast(), c.line);
        // The flag is set in all three cases, also when nothing was removed; the second run below
        // relies on it to skip the check.
        EXPECT_EQ(f.store->getBool(QStringLiteral("old_cache_cleared_v2")), true);
        for (const char *key : {"base_urls_last_update", "panel_type"})
            EXPECT_EQ(f.store->containsKey(QString::fromLatin1(key)), !c.removed)
                << key << c.line.toStdString();
        // What the one-time check never touches.
        EXPECT_TRUE(f.store->containsKey(QStringLiteral("app_config_last_update")));
        EXPECT_EQ(f.store->getString(QStringLiteral("token")), QStringLiteral("kept"));

        // From the third start on the check is skipped.
        f.lines.clear();
        f.clear();
        EXPECT_EQ(f.lines, QStringList{QStringLiteral("[APP_INIT] 旧缓存已经清除过，跳过")});
    }
    // The match is narrower than the domain: legacy.kerravo.net counts as old in the cases above,
    // the bare kerravo.net does not. An address with a port is recognised as well.
    EXPECT_TRUE(isOldPanelAddress(QStringLiteral("http://203.0.113.18:8080")));
    EXPECT_FALSE(isOldPanelAddress(QStringLiteral("https://kerravo.net")));
}

TEST(StaleCaches, AStoreThatCannotBeWrittenStopsAndTheNextStartRepeatsTheCleanUp) {
    Fixture f;
    f.seedPanelCaches({QStringLiteral("https://a.example")});
    // The gate refuses each commit. The failure must end as a console line, and only its prefix is
    // compared because the reason after it may vary.
    f.store->setCommitGateForTest([](const std::string &) { return false; });
    f.clear();
    EXPECT_TRUE(f.lines.constLast().startsWith(QStringLiteral("[APP_INIT] 清除旧缓存失败: ")))
        << f.lines.join('\n').toStdString();
    // The version is written last, so the next start runs the clean-up again.
    EXPECT_FALSE(f.store->containsKey(QStringLiteral("app_version")));

    // An empty function takes the gate away, so the same store accepts writes again for the second
    // start.
    f.store->setCommitGateForTest({});
    f.lines.clear();
    f.clear();
    EXPECT_EQ(f.store->getString(QStringLiteral("app_version")), appVersionText);
    EXPECT_FALSE(f.store->containsKey(QStringLiteral("cached_base_urls")));
}

// A panel of the XBoard dialect: its gift-card route refuses a GET with 405.
struct XBoardPanel {
    QHttpServer http;
    QTcpServer tcp;
    int probes = 0;
    XBoardPanel() {
        http.route(QStringLiteral("/api/v1/user/gift-card/redeem"), [this] {
            ++probes;
            return QHttpServerResponse(QHttpServerResponse::StatusCode::MethodNotAllowed);
        });
        // Port 0 lets the system pick a free port, which url() reads back. Listening has to come
        // before bind, which expects a server that is already listening.
        tcp.listen(QHostAddress::LocalHost, 0);
        http.bind(&tcp);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(tcp.serverPort()); }
};

// f must stay ahead of panelConfig, whose initialiser uses the store. The callbacks made below
// point back to this object, so a test declares the run before the AppInit made from it.
struct AppInitRun {
    Fixture f;
    PanelConfigService panelConfig{f.store.get()};
    QString baseUrl;
    QStringList refreshed;
    bool refreshFails = false;

    AppInit make() {
        AppInitServices s;
        s.store = f.store.get();
        s.initializeBaseUrls = []() -> QCoro::Task<> { co_return; };
        // baseUrl is read when the step runs, not when make() is called. An empty one yields an
        // empty address with the error "no address"; otherwise the error is empty.
        s.getBaseUrl = [this]() -> QCoro::Task<DynamicBaseUrlService::BaseUrl> {
            co_return DynamicBaseUrlService::BaseUrl{baseUrl, baseUrl.isEmpty() ? QStringLiteral("no address")
                                                                                : QString()};
        };
        s.panelConfig = &panelConfig;
        s.refreshAppConfig = [this](QString url) -> QCoro::Task<> {
            // The address is recorded before the throw, so a refused refresh still shows up as an
            // attempt.
            refreshed << url;
            if (refreshFails)
                throw std::runtime_error("refused");
            co_return;
        };
        s.console = f.console();
        return AppInit(std::move(s));
    }
    // Drops lines that mention a cache or a version, as the stale-cache clean-up prints them, so
    // the tests can compare the remaining steps as an exact list.
    QStringList panelLines() const {
        QStringList kept;
        for (const QString &line : f.lines)
            if (!line.contains(QStringLiteral("缓存")) && !line.contains(QStringLiteral("版本")))
                kept << line;
        return kept;
    }
};

TEST(AppInitSteps, TheDialectIsDetectedOrRecalledAndTheConfigurationRefreshed) {
    XBoardPanel panel;
    {
        AppInitRun r;
        r.baseUrl = panel.url();
        AppInit init = r.make();
        test::runTask(init.run());
        EXPECT_EQ(r.panelLines(), (QStringList{QStringLiteral("[APP_INIT] 开始应用初始化..."),
                                               QStringLiteral("[APP_INIT] 当前BaseUrl: ") + panel.url(),
                                               QStringLiteral("[APP_INIT] 开始自动检测面板类型..."),
                                               QStringLiteral("[APP_INIT] 检测到面板类型: XBoard"),
                                               QStringLiteral("[APP_INIT] 应用初始化完成")}));
        // One request is enough for detection: the 405 from the gift-card route identifies the
        // dialect.
        EXPECT_EQ(panel.probes, 1);
        EXPECT_EQ(r.refreshed, QStringList{panel.url()});
        EXPECT_EQ(r.panelConfig.getPanelType(), PanelType::xboard);

        // A second run in the same process does nothing.
        r.f.lines.clear();
        test::runTask(init.run());
        EXPECT_EQ(r.f.lines, QStringList{QStringLiteral("[APP_INIT] 已经初始化过，跳过")});
        EXPECT_EQ(panel.probes, 1);
    }
    {
        // Detection switched off: the remembered dialect; a failed refresh is only reported.
        AppInitRun r;
        r.baseUrl = panel.url();
        r.refreshFails = true;
        r.f.store->setBool(PanelConfigService::autoDetectKey, false);
        // The remembered dialect differs from the one this panel would reveal, so the line
        // expected below can only come from the stored value.
        r.f.store->setString(PanelConfigService::panelTypeKey, QStringLiteral("V2Board"));
        // A new AppInit goes through the steps again although the earlier one has finished: being
        // done belongs to the object, not to the process.
        AppInit init = r.make();
        test::runTask(init.run());
        EXPECT_TRUE(r.panelLines().contains(QStringLiteral("[APP_INIT] 使用已保存的面板类型: V2Board")));
        EXPECT_TRUE(
            r.panelLines().contains(QStringLiteral("[APP_INIT] 获取动态配置失败（不影响使用）: refused")));
        EXPECT_EQ(r.panelLines().constLast(), QStringLiteral("[APP_INIT] 应用初始化完成"));
        // The panel is shared with the first block, so the count is still the one probe made
        // there.
        EXPECT_EQ(panel.probes, 1);
        EXPECT_TRUE(init.isDone());
    }
}

TEST(AppInitSteps, WithoutAnAddressThePanelStepsAreSkipped) {
    AppInitRun r;
    AppInit init = r.make();
    test::runTask(init.run());
    EXPECT_EQ(r.panelLines(), (QStringList{QStringLiteral("[APP_INIT] 开始应用初始化..."),
                                           QStringLiteral("[APP_INIT] 获取BaseUrl失败: no address"),
                                           QStringLiteral("[APP_INIT] 无法获取BaseUrl，跳过面板配置"),
                                           QStringLiteral("[APP_INIT] 应用初始化完成")}));
    EXPECT_TRUE(r.refreshed.isEmpty());
    // Skipping the panel steps still counts as a finished initialisation, just as a failed refresh
    // does.
    EXPECT_TRUE(init.isDone());
}

} // namespace
