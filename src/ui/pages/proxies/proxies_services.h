#pragma once

// What the proxies page reaches outside its providers: the account's
// subscribe URL and the profile download, the panel's node tags, the core's
// provider actions, the file picker and the tip dialog. The start-up wiring
// installs the application's set (`installProxiesPageServices`,
// proxies_services.cpp), every hook filled, in `PageServices<ProxiesPageServices>`;
// tests override it. Empty hooks answer nothing and change nothing.

#include "models/external_provider.h"
#include "models/profile.h"
#include "runtime/clock.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_services.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class AppController;
class ProfileImporter;
class ProviderContainer;

struct ProxiesPageServices;
using ProxiesServices = PageServices<ProxiesPageServices>;

struct ProxiesPageServices {
    // The providers and controller the page drives (null: the current ones).
    ProviderContainer *providers = nullptr;
    AppController *controller = nullptr;

    // AuthService.getSubscribeUrl.
    std::function<QCoro::Task<std::optional<QString>>()> subscribeUrl;
    // Whether an address belongs to the panel (its own subscription).
    std::function<bool(const QUrl &)> isPanelUrl;
    // AppController.updateProfile: downloads and stores one profile; throws
    // with the error text on failure.
    std::function<QCoro::Task<>(Profile)> updateProfile;

    // NodeTagsService.
    std::function<bool()> hasTags;
    std::function<QCoro::Task<>()> fetchTags;
    std::function<QStringList(const QString &node)> tags;
    std::function<std::optional<double>(const QString &node)> rate;

    // The core's provider actions (the application's: the core link's).
    std::function<QCoro::Task<QString>(QString name)> updateExternalProvider;
    std::function<QCoro::Task<std::optional<ExternalProvider>>(QString name)> getExternalProvider;
    std::function<QCoro::Task<QString>(QString name, QString data)> sideLoadExternalProvider;
    // The folder under which the core keeps provider files (the
    // application's: the core's home folder); none refuses every upload.
    std::function<QString()> providersDir;
    // The folder the view's file picker opens in (the application's downloads).
    std::function<QString()> downloadDir;
    // AppController.updateGroupsDebounce: the groups follow a provider's new
    // content.
    std::function<void()> updateGroupsDebounce;

    // Opens a dialog document (the page's tips are widgets/TipDialog.qml;
    // the application's: the window's `Dialogs`).
    DialogHook showDialog;
    // GlobalState.showMessage (the application's: the message overlay).
    std::function<void(const QString &)> showMessage;
    // Log lines (the application's: the application log).
    std::function<void(const QString &)> log;

    Clock *clock = nullptr; // null: the process-wide clock
    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }

    // The set providers, else the application's (none before the start-up
    // made them).
    ProviderContainer *providersPtr() const;
    // The set controller, else the application's (none before the start-up
    // made it).
    AppController *currentController() const;
};

// The account's subscribe URL through the signed-in auth service, the
// profile update through `importer` (download, store, re-apply when it is
// the current one), the panel's node tags, the core's provider actions and
// folder, and the message overlay. The window run's start-up installs it
// once, after the account services.
void installProxiesPageServices(ProfileImporter *importer);

} // namespace kerravo
