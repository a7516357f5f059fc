// The Homepage Settings page's state on the manual clock: defaults, toggles
// stored before they are shown and announced, and the confirmed reset.

#include "runtime/event_bus.h"
#include "support/manual_clock.h"
#include "support/quiet_services.h"
#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/dashboard/homepage_settings_state.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::runTask;
using namespace std::chrono_literals;

namespace {

// The page's surroundings as plain fields, with the map as storage. Members are destroyed from the
// last up, so the page goes before the fields its hooks captured, and the subscription before its
// bus.
struct Settings {
    ManualClock clock;
    EventBus bus;
    std::map<QString, bool> stored;
    bool writesFail = false;
    // Three answers are possible: true, false, and empty, which reaches the page as an invalid
    // QVariant.
    std::optional<bool> confirm = true;
    int events = 0;
    Subscription heard = bus.onModuleConfigUpdated().listen([this] { ++events; });
    QStringList snacks;
    QStringList looks; // kind and floating width of each snack
    std::unique_ptr<HomepageSettingsState> page;

    HomepageSettingsState &open() {
        HomepageSettingsHooks h = test::quiet<HomepageSettingsHooks>();
        h.showDialog = [this](QString document, QVariantMap) -> QCoro::Task<QVariant> {
            EXPECT_EQ(document, QStringLiteral("pages/dashboard/ResetModulesDialog.qml"));
            co_return confirm ? QVariant(*confirm) : QVariant();
        };
        h.bus = &bus;
        // An absent key gives nullopt rather than false, so the page can tell a module never
        // stored from one switched off and use its default.
        h.readBool = [this](const QString &key) -> std::optional<bool> {
            const auto it = stored.find(key);
            return it == stored.end() ? std::nullopt : std::optional<bool>(it->second);
        };
        h.writeBool = [this](QString key, bool value) -> QCoro::Task<bool> {
            // Refused before the map is touched, so a failed write leaves no trace in storage.
            if (writesFail)
                co_return false;
            stored[key] = value;
            co_return true;
        };
        page = std::make_unique<HomepageSettingsState>(h, clock);
        // Connected before setUp(), so a snack shown during it would be recorded too.
        onSnack(page.get(), [this](const Snack &s) {
            snacks << s.text + " " + QString::number(s.durationMs);
            looks << s.kind + " " + QString::number(s.width);
        });
        page->setUp();
        return *page;
    }
    // Bus events wait in the event loop, so counts of them are read after this.
    void settle() { QCoreApplication::processEvents(); }
    // Ids of the visible modules in the page's own order, which the comparison therefore checks as
    // well.
    QStringList shown() const {
        QStringList ids;
        for (const QVariant &m : page->modules())
            if (m.toMap().value("visible").toBool())
                ids << m.toMap().value("id").toString();
        return ids;
    }
};

} // namespace

TEST(HomepageSettings, NothingStoredShowsEveryModuleButTheBannerAndCardsEnterInTurn) {
    Settings s;
    HomepageSettingsState &page = s.open();
    EXPECT_FALSE(page.loading());
    EXPECT_EQ(s.shown(), (QStringList{"subscription_card", "traffic_display", "location_selector",
                                      "mode_selector", "tun_switch"}));
    // The counts fit one entry every 80 ms from zero: 1 at 0 ms, 4 at 240 ms (0, 80, 160, 240) and
    // 6 at 400 ms. Six is one more than the visible modules.
    s.clock.advance(0ms);
    EXPECT_EQ(page.entered(), 1);
    s.clock.advance(240ms);
    EXPECT_EQ(page.entered(), 4);
    s.clock.advance(160ms);
    EXPECT_EQ(page.entered(), 6);
}

TEST(HomepageSettings, AToggleIsStoredThenShownAnnouncedAndNamed) {
    Settings s;
    HomepageSettingsState &page = s.open();
    runTask(page.toggleModuleTask("mode_selector", false));
    s.settle();
    // The stored key is the module's id behind the prefix dashboard_module_.
    EXPECT_EQ(s.stored.at("dashboard_module_mode_selector"), false);
    EXPECT_FALSE(page.visibility().value("mode_selector"));
    EXPECT_EQ(s.events, 1);
    EXPECT_EQ(s.snacks, QStringList{"Hidden Proxy Mode 1000"});
    EXPECT_EQ(s.looks, QStringList{"primaryText 200"}); // a narrow primary bar, text alone
    runTask(page.toggleModuleTask("mode_selector", true));
    EXPECT_EQ(s.snacks.last(), QStringLiteral("Shown Proxy Mode 1000"));

    // A write that fails changes nothing and announces nothing.
    s.writesFail = true;
    runTask(page.toggleModuleTask("tun_switch", false));
    s.settle();
    EXPECT_TRUE(page.visibility().value("tun_switch"));
    // The two events belong to the hide and the show before it; the failed write adds none.
    EXPECT_EQ(s.events, 2);
}

// The traffic statistics' card keeps its own description whether or not the
// location selector, which takes its place on the home page, is on.
TEST(HomepageSettings, TheTrafficCardKeepsItsDescriptionWhateverTheLocationSelector) {
    Settings s;
    HomepageSettingsState &page = s.open();
    // A missing card gives an empty string, which fails the comparison instead of passing unseen.
    const auto trafficDescription = [&] {
        for (const QVariant &m : page.modules())
            if (m.toMap().value("id").toString() == QLatin1String("traffic_display"))
                return m.toMap().value("description").toString();
        return QString();
    };
    EXPECT_EQ(trafficDescription(), QStringLiteral("Real-time upload/download speed and traffic usage"));
    runTask(page.toggleModuleTask("location_selector", false));
    s.settle();
    EXPECT_EQ(trafficDescription(), QStringLiteral("Real-time upload/download speed and traffic usage"));
}

TEST(HomepageSettings, ResetStoresEveryDefaultOnlyWhenConfirmed) {
    for (const std::optional<bool> answer :
         {std::optional<bool>(false), std::optional<bool>(), std::optional<bool>(true)}) {
        Settings s;
        // Both seeds are the opposite of their defaults, banner off and switch on, so a reset has
        // to flip them and a declined one has to leave them.
        s.stored = {{"dashboard_module_subscription_banner", true}, {"dashboard_module_tun_switch", false}};
        s.confirm = answer;
        HomepageSettingsState &page = s.open();
        runTask(page.resetToDefaultsTask());
        s.settle();
        if (answer == std::optional<bool>(true)) {
            // Six keys means the four modules that had nothing stored were written too.
            EXPECT_EQ(s.stored.size(), 6u);
            EXPECT_EQ(s.stored.at("dashboard_module_subscription_banner"), false);
            EXPECT_EQ(s.stored.at("dashboard_module_tun_switch"), true);
            EXPECT_TRUE(page.visibility().value("tun_switch"));
            // One event covers the whole reset, not one per module.
            EXPECT_EQ(s.events, 1);
            EXPECT_EQ(s.snacks, QStringList{"Reset to default settings 2000"});
            EXPECT_EQ(s.looks, QStringList{"primary 0"}); // primary, with its check
        } else {
            // Neither a false nor an empty answer writes anything: the two seeds are all there is.
            EXPECT_EQ(s.stored.size(), 2u);
            EXPECT_FALSE(page.visibility().value("tun_switch"));
            EXPECT_EQ(s.events, 0);
        }
    }
}
