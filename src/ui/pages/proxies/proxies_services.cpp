/*
 * Fills the proxies page's set of hooks with the application's own services, and picks the
 * providers and controller the page works on. Installing builds one node tag service and puts the
 * finished set into PageServices, from where the page's code takes it through
 * ProxiesServices::current(). Hooks over singletons look them up when they are called. The auth
 * service and the importer are captured at install time instead, so both must outlive the
 * installed set.
 */
#include "ui/pages/proxies/proxies_services.h"

#include "core/core_controller.h"
#include "runtime/log.h"
#include "services/auth/auth_service.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/node_tags_service.h"
#include "services/panel/panel_client.h"
#include "services/panel/panel_dialect.h"
#include "state/app_controller.h"
#include "state/app_path.h"
#include "state/global_state.h"
#include "state/profiles/profile_import.h"
#include "state/providers/provider_container.h"
#include "ui/shell/message_manager.h"
#include "ui/widgets/panel_parts.h"

#include <QUrl>

namespace kerravo {

namespace {

// A free coroutine rather than a coroutine lambda: the pointer is copied into the coroutine frame
// as a parameter, so a suspended call does not depend on the hook's closure. Without an auth
// service the result is no URL.
QCoro::Task<std::optional<QString>> subscribeUrlOf(AuthService *auth) {
    if (!auth)
        co_return std::nullopt;
    std::optional<QString> url = co_await auth->getSubscribeUrl();
    co_return url;
}

} // namespace

ProviderContainer *ProxiesPageServices::providersPtr() const {
    return providers ? providers : ProviderContainer::current();
}

AppController *ProxiesPageServices::currentController() const {
    if (controller)
        return controller;
    GlobalState &gs = GlobalState::instance();
    // Asked on each call, so a controller made after the set was installed is still found.
    return gs.hasAppController() ? gs.appController() : nullptr;
}

void installProxiesPageServices(ProfileImporter &importer, const PanelParts &parts) {
    // The panel's node tags, over the parts' address and token.
    PanelServiceEnv tagsEnv = parts.env;
    tagsEnv.panelConfig = &PanelConfigService::instance();
    // Shared by the four tag hooks, so tags and rates are read from the same service that
    // fetchTags ran on, and it lives as long as one of those hooks does.
    const auto nodeTags = std::make_shared<NodeTagsService>(std::move(tagsEnv));
    ProxiesServices::install(ProxiesPageServices{
        .subscribeUrl = [auth = parts.auth] { return subscribeUrlOf(auth); },
        // The panel's own address; the subscribe URL's host is matched by the page.
        .isPanelUrl =
            [](const QUrl &url) {
                const std::optional<QString> &base = DynamicBaseUrlService::instance().currentBaseUrl();
                // Only the hosts are compared, without regard to case; scheme, port and path play
                // no part. Testing for an empty host keeps an address without one from matching a
                // base that parses to no host either.
                return !url.host().isEmpty() && base && !base->isEmpty() &&
                       QUrl(*base).host().compare(url.host(), Qt::CaseInsensitive) == 0;
            },
        .updateProfile = [&importer](Profile profile) { return importer.updateProfile(std::move(profile)); },
        .hasTags = [nodeTags] { return nodeTags->hasTags(); },
        .fetchTags = [nodeTags] { return nodeTags->fetchTags(); },
        .tags = [nodeTags](const QString &node) { return nodeTags->getTags(node); },
        .rate = [nodeTags](const QString &node) { return nodeTags->getRate(node); },
        .updateExternalProvider =
            [](QString name) { return CoreController::instance().updateExternalProvider(std::move(name)); },
        .getExternalProvider =
            [](QString name) { return CoreController::instance().getExternalProvider(std::move(name)); },
        .sideLoadExternalProvider =
            [](QString name, QString data) {
                return CoreController::instance().sideLoadExternalProvider(std::move(name), std::move(data));
            },
        // Every provider file the core accepts lies inside its home folder.
        .providersDir = [] { return CoreController::instance().homeDir(); },
        .downloadDir = [] { return AppPath::instance().downloadDirPath(); },
        .updateGroupsDebounce =
            [] {
                if (GlobalState::instance().hasAppController())
                    GlobalState::instance().appController()->updateGroupsDebounce();
            },
        .showDialog = windowDialogs(),
        .showMessage = [](const QString &text) { showAppMessage(text); },
    });
}

} // namespace kerravo
