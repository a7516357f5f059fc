/*
 * Fills the sign-in state holder's hooks with lambdas over the running application. They capture
 * raw pointers, so the providers, controller, importer and core must outlive the returned hooks.
 * State is read when a hook is called, not when it is made.
 */
#include "services/auth/auth_app_hooks.h"

#include "core/core_controller.h"
#include "services/auth/profile_cleanup.h"
#include "state/app_controller.h"
#include "state/app_path.h"
#include "state/global_state.h"
#include "state/profiles/profile_import.h"
#include "state/providers/provider_container.h"

namespace kerravo {

AuthAppHooks applicationAuthHooks(ProviderContainer &providers, AppController &controller,
                                  ProfileImporter *importer, CoreController &core) {
    ProviderContainer *p = &providers;
    AppController *app = &controller;
    ProfileImporter *imports = importer;
    CoreController *link = &core;
    AuthAppHooks h;
    h.coreReady = [p] { return p->initProvider().state(); };
    h.profileIds = [p] {
        QStringList ids;
        for (const Profile &profile : p->profilesProvider().state())
            ids << profile.id;
        return ids;
    };
    h.groupCount = [p] { return int(p->currentGroupsStateProvider().state().value.size()); };
    // Without an importer the hook stays empty, which makes the holder skip the import.
    if (imports)
        h.addProfileFromUrl = [imports](QString url, std::chrono::seconds interval, bool silent) {
            return imports->addProfileFromUrl(std::move(url), interval, silent);
        };
    h.applyProfile = [app] { return app->applyProfile(true); };
    h.notifyUser = [](const QString &text) {
        // Looked up at each call, so a handler installed after these hooks were made is still
        // used.
        if (GlobalState::instance().hooks().notifyUser)
            GlobalState::instance().hooks().notifyUser(text);
    };
    h.proxyRunning = [p] { return p->runTimeProvider().state().has_value(); };
    h.stopProxy = [app] { return app->updateStatus(false); };
    h.clearProfiles = [app] { app->setProfiles({}); };
    h.clearCurrentProfileId = [p] { p->currentProfileIdProvider().setValue(std::nullopt); };
    h.savePreferences = [p]() -> QCoro::Task<> {
        // The inner lambda takes p as a parameter because a coroutine keeps its parameters in its
        // own frame, but not a lambda's captures, which would dangle if the hook were destroyed
        // before the save ended.
        return [](auto p) -> QCoro::Task<> { co_await p->globalState().savePreferences(); }(p);
    };
    h.clearProfileFiles = [link](QString id) {
        return clearProfileEffect(&AppPath::instance(), *link, std::move(id));
    };
    h.clearGroups = [p] { p->groupsProvider().setValue({}); };
    return h;
}

} // namespace kerravo
