/*
 * Joins a profile importer and updater to in-memory state through callbacks, so that an import can
 * end in a set-up of the real core. A URL passed to the addProfileFromUrl hook goes to the
 * importer, whose own hooks read and replace the profile list here and lead to apply(). That
 * writes the configuration, sets the core up and refills the groups, which the groupCount hook
 * then counts. Nearly all the lambdas capture this, so the object must stay at one address and
 * outlive the hooks it hands out.
 */
#pragma once

// A real core with the controller's import road around it, for the sign-in
// tests that go as far as the core's groups.

#include "profiles/real_core.h"
#include "services/auth/auth_app_hooks.h"
#include "services/auth/profile_cleanup.h"
#include "state/controller_secret.h"
#include "state/groups_parser.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/profile_download.h"
#include "state/profiles/profile_error.h"
#include "state/profiles/profile_import.h"
#include "support/no_panel.h"

namespace kerravo::test {

// The controller's part, cut down to what the import needs: the profile
// list, and applying the current profile to the core (config.json from the
// generator, then the set-up, then the groups).
struct MiniController {
    RealCore &core;
    QList<Profile> profiles;
    std::optional<QString> currentId;
    QList<Group> groups;
    QStringList events;
    // Declared before the updater, which is given its address, so that it is built first and
    // destroyed last.
    SubscriptionDownloader downloader;
    std::unique_ptr<ProfileUpdater> updater;
    std::unique_ptr<ProfileImporter> importer;

    explicit MiniController(RealCore &c) : core(c) {
        ProfileUpdaterOptions u{.panel = test::noPanel()};
        u.store = core.store.get();
        u.downloader = &downloader;
        updater = std::make_unique<ProfileUpdater>(u);
        ProfileImporterHooks h;
        h.profiles = [this] { return profiles; };
        h.setProfiles = [this](QList<Profile> list) { profiles = std::move(list); };
        h.currentProfileId = [this] { return currentId; };
        h.setCurrentProfileId = [this](const QString &id) { currentId = id; };
        h.applyProfile = [this](bool) { return apply(); };
        // There is no real debounce: apply() starts at once, and its task is let go, so the caller
        // does not wait for the core.
        h.applyProfileDebounce = [this](bool) { apply(); };
        h.savePreferences = []() -> QCoro::Task<> { co_return; };
        h.showMessage = [this](const QString &text) { events << QStringLiteral("message ") + text; };
        h.warn = [this](const QString &text) { events << QStringLiteral("warn ") + text; };
        h.update = [this](Profile p) { return updater->update(std::move(p)); };
        h.isPanelUrl = [](const QUrl &) { return true; };
        importer = std::make_unique<ProfileImporter>(ProfileImporterOptions{h, nullptr});
    }

    // A member because generate() hands back a task that may still be running; a local generator
    // would be destroyed under it.
    std::unique_ptr<ConfigGenerator> generator;

    // config.json for the current profile (not a coroutine: the records are
    // built outside the coroutine frame).
    QCoro::Task<GeneratedConfig> generate() {
        Config config;
        config.profiles = profiles;
        config.currentProfileId = currentId;
        ConfigGeneratorOptions g{.controllerSecret = [] { return controllerSecret(); }};
        g.store = core.store.get();
        g.paths = &core.paths;
        generator = std::make_unique<ConfigGenerator>(g);
        return generator->genConfigFile(std::move(config), ClashConfig());
    }
    QCoro::Task<QString> setup() { return core.controller->setupConfig(SetupParams()); }

    QCoro::Task<> apply() {
        co_await generate();
        const QString answer = co_await setup();
        // An empty answer means success. Any other text is the core's error: it is thrown, the
        // groups stay as they were and no "applied" event is added.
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
        // The id is taken by value so that it lives in the coroutine frame. The captured this is
        // still read from the lambda object after the wait, so that object must live until the
        // task ends. The event is added only once the clean-up has finished.
        h.clearProfileFiles = [this](QString id) -> QCoro::Task<> {
            co_await clearProfileEffect(&core.paths, *core.controller, id);
            events << QString::fromLatin1("cleared ") + id;
        };
        h.clearGroups = [this] { groups.clear(); };
        return h;
    }
};

} // namespace kerravo::test
