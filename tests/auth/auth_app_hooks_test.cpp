// The holder's hooks over the running application read and change the
// providers the rest of the client shows.

#include "services/auth/auth_app_hooks.h"
#include "state/app_controller.h"
#include "state/app_controller_setup.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/profiles/profile_import.h"
#include "state/providers/provider_container.h"
#include "support/fake_core.h"
#include "support/manual_clock.h"
#include "support/quiet_platform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

// Builds the hooks over a real container and controller, then checks both directions: provider
// changes must show through the hooks, and the clearing hooks must empty the providers.
TEST(AuthAppHooks, FollowTheProvidersAndTheController) {
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("shared_preferences.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    Config config;
    Profile profile;
    profile.id = QStringLiteral("1700000000000");
    config.profiles = {profile};
    config.currentProfileId = profile.id;
    gs.setConfig(config);
    gs.setAppState(AppState{});
    ProviderContainer p(gs, &clock);
    CoreService service(test::isolatedServiceOptions(&clock));
    CoreControllerOptions co;
    co.service = &service;
    co.clock = &clock;
    co.homeDir = [&] { return dir.path(); };
    co.console = [](const QString &) {};
    CoreController core(co);
    AppControllerCollaborators c{.platform = test::quietPlatform()};
    c.core = &core;
    c.clock = &clock;
    c.debouncer = &debouncer;
    connectToProviders(c, p);
    // The collaborators are moved in, so c is not used after this. The controller is declared
    // after the core and container it works with and is therefore destroyed before them.
    AppController app(std::move(c));
    ProfileImporter importer(ProfileImporterOptions{});

    const AuthAppHooks h = applicationAuthHooks(p, app, &importer, core);
    EXPECT_EQ(h.profileIds(), QStringList{profile.id});
    EXPECT_FALSE(h.proxyRunning());
    // Compared with the provider's own value, so the check holds whichever state initialisation
    // starts in.
    EXPECT_EQ(h.coreReady(), p.initProvider().state());

    Group group;
    group.name = QStringLiteral("Proxy");
    group.hidden = false;
    p.groupsProvider().setValue({group});
    EXPECT_EQ(h.groupCount(), 1);
    // Any run time value marks the proxy as running; the hook was created earlier, so it must read
    // the current state at each call.
    p.runTimeProvider().setValue(qint64(5));
    EXPECT_TRUE(h.proxyRunning());

    h.clearProfiles();
    h.clearCurrentProfileId();
    h.clearGroups();
    EXPECT_TRUE(p.profilesProvider().state().isEmpty());
    // Clearing leaves the optional id without a value, not with an empty text.
    EXPECT_FALSE(p.currentProfileIdProvider().state());
    EXPECT_EQ(h.groupCount(), 0);
}
