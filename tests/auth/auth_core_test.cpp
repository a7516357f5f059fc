// The whole road against the real panel and the real core: login, the
// subscription imported as a profile, applied in the core, its groups
// visible; logout takes the profile and its file away again.

#include "profiles/real_core.h"

#define KERRAVO_AUTH_FIXTURE_NO_PRINTTO
#include "auth_fixture.h"
#include "runtime/manual_clock.h"
#include "services/auth/auth_notifier.h"
#include "services/auth/profile_cleanup.h"
#include "state/groups_parser.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/profile_download.h"
#include "state/profiles/profile_error.h"
#include "state/profiles/profile_import.h"

#include <QEventLoop>
#include <QTimer>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// The controller's part, cut down to what the import needs: the profile
// list, and applying the current profile to the core (config.json from the
// generator, then the set-up, then the groups).
struct MiniController {
    RealCore &core;
    QList<Profile> profiles;
    std::optional<QString> currentId;
    QList<Group> groups;
    QStringList events;
    SubscriptionDownloader downloader;
    std::unique_ptr<ProfileUpdater> updater;
    std::unique_ptr<ProfileImporter> importer;

    explicit MiniController(RealCore &c) : core(c) {
        ProfileUpdaterOptions u;
        u.store = core.store.get();
        u.downloader = &downloader;
        updater = std::make_unique<ProfileUpdater>(u);
        ProfileImporterHooks h;
        h.profiles = [this] { return profiles; };
        h.setProfiles = [this](QList<Profile> list) { profiles = std::move(list); };
        h.currentProfileId = [this] { return currentId; };
        h.setCurrentProfileId = [this](const QString &id) { currentId = id; };
        h.applyProfile = [this](bool) { return apply(); };
        h.applyProfileDebounce = [this](bool) { apply(); };
        h.savePreferences = []() -> QCoro::Task<> { co_return; };
        h.showMessage = [this](const QString &text) { events << QStringLiteral("message ") + text; };
        h.warn = [this](const QString &text) { events << QStringLiteral("warn ") + text; };
        h.update = [this](Profile p) { return updater->update(std::move(p)); };
        h.isPanelUrl = [](const QUrl &) { return true; };
        importer = std::make_unique<ProfileImporter>(ProfileImporterOptions{h, nullptr});
    }

    std::unique_ptr<ConfigGenerator> generator;

    // config.json for the current profile (not a coroutine: the records are
    // built outside the coroutine frame).
    QCoro::Task<GeneratedConfig> generate() {
        Config config;
        config.profiles = profiles;
        config.currentProfileId = currentId;
        ConfigGeneratorOptions g;
        g.store = core.store.get();
        g.paths = &core.paths;
        generator = std::make_unique<ConfigGenerator>(g);
        return generator->genConfigFile(std::move(config), ClashConfig());
    }
    QCoro::Task<QString> setup() { return core.controller->setupConfig(SetupParams()); }

    QCoro::Task<> apply() {
        co_await generate();
        const QString answer = co_await setup();
        if (!answer.isEmpty())
            throw ProfileError(answer);
        auto parse = [](const json &report) { return parseGroups(report, GroupsInputs()); };
        groups = co_await core.controller->getGroups(std::move(parse));
        events << QString::fromLatin1("applied");
    }

    AuthAppHooks hooks() {
        AuthAppHooks h;
        h.coreReady = [] { return true; };
        h.profileIds = [this] {
            QStringList ids;
            for (const Profile &p : profiles)
                ids << p.id;
            return ids;
        };
        h.groupCount = [this] { return int(groups.size()); };
        h.addProfileFromUrl = [this](QString url, std::chrono::seconds interval, bool silent) {
            return importer->addProfileFromUrl(url, interval, silent);
        };
        h.applyProfile = [this] { return apply(); };
        h.clearProfiles = [this] { profiles.clear(); };
        h.clearCurrentProfileId = [this] { currentId.reset(); };
        h.clearProfileFiles = [this](QString id) -> QCoro::Task<> {
            co_await clearProfileEffect(core.paths, *core.controller, id);
            events << QString::fromLatin1("cleared ") + id;
        };
        h.clearGroups = [this] { groups.clear(); };
        return h;
    }
};

class EndToEnd : public AuthDialect {};

} // namespace

TEST_P(EndToEnd, LoginImportsTheSubscriptionIntoTheCoreAndLogoutTakesItAway) {
    RealCore core;
    ASSERT_TRUE(core.start());
    MiniController controller(core);
    Fixture f(dialect, panel.baseUrl());
    ManualClock clock;
    AuthNotifierOptions o;
    o.auth = f.auth.get();
    o.bus = &f.bus;
    o.clock = &clock;
    o.isOffline = [] { return false; };
    o.app = controller.hooks();
    o.initializeOnCreation = false;
    AuthNotifier session(std::move(o));
    std::vector<bool> imported;
    Subscription s = f.bus.onSubscriptionImported().listen([&](bool v) { imported.push_back(v); });

    // The holder's pauses (1 s after the import) pass on the manual clock,
    // 100 ms for every 20 ms of real time.
    const auto until = [&](auto pred) {
        QDeadlineTimer deadline(60000);
        while (!pred() && !deadline.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
            clock.advance(100ms);
        }
        return pred();
    };

    ASSERT_EQ(runTask(session.login(demoEmail, demoPassword)), std::optional<bool>(true));
    ASSERT_TRUE(until([&] { return !imported.empty(); }));
    EXPECT_EQ(imported, std::vector<bool>{true}) << controller.events.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(session.state().importMessage, QStringLiteral("同步完成"));
    ASSERT_EQ(controller.profiles.size(), 1);
    const Profile profile = controller.profiles.first();
    EXPECT_EQ(controller.currentId, profile.id);
    EXPECT_TRUE(profile.url.startsWith(panel.baseUrl()));
    ASSERT_TRUE(profile.subscriptionInfo);
    EXPECT_GT(profile.subscriptionInfo->total, 0);
    // The core runs the profile: its groups are there, the global selector first.
    ASSERT_FALSE(controller.groups.isEmpty());
    EXPECT_EQ(controller.groups.first().name, QStringLiteral("GLOBAL"));
    EXPECT_GT(controller.groups.size(), 1);
    const QString document = *core.paths.profilePath(profile.id);
    EXPECT_TRUE(QFile::exists(document));

    runTask(session.logout());
    EXPECT_FALSE(session.state().isLoggedIn);
    EXPECT_TRUE(controller.profiles.isEmpty());
    EXPECT_FALSE(controller.currentId);
    EXPECT_TRUE(controller.groups.isEmpty());
    ASSERT_TRUE(until([&] { return controller.events.contains(QStringLiteral("cleared ") + profile.id); }));
    EXPECT_FALSE(QFile::exists(document));
    EXPECT_FALSE(f.secrets.secrets().contains(AuthService::tokenKey));
    const QByteArray prefs = f.prefsFile();
    EXPECT_FALSE(prefs.contains(QUrl(profile.url).query().toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Dialects, EndToEnd, ::testing::Values("xboard", "v2board", "xiao"));
