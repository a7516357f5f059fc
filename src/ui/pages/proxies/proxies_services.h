#pragma once

// What the proxies page reaches outside its providers: the account's
// subscribe URL and the profile download, the panel's node tags, the core's
// provider actions, the file picker and the tip dialog. The start-up wiring
// installs the application's set (`installProxiesPageServices`,
// proxies_services.cpp) in `PageServices<ProxiesPageServices>`; every hook but
// the log is the application's, and tests start from
// `test::quiet<ProxiesPageServices>()`.

#include "models/external_provider.h"
#include "models/profile.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/required.h"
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
struct PanelParts;

struct ProxiesPageServices;
using ProxiesServices = PageServices<ProxiesPageServices>;

struct ProxiesPageServices {
    // The providers and controller the page drives (null: the current ones).
    ProviderContainer *providers = nullptr;
    AppController *controller = nullptr;

    // AuthService.getSubscribeUrl.
    Required<QCoro::Task<std::optional<QString>>()> subscribeUrl;
    // Whether an address belongs to the panel (its own subscription).
    Required<bool(const QUrl &)> isPanelUrl;
    // AppController.updateProfile: downloads and stores one profile; throws
    // with the error text on failure.
    Required<QCoro::Task<>(Profile)> updateProfile;

    // NodeTagsService.
    Required<bool()> hasTags;
    Required<QCoro::Task<>()> fetchTags;
    Required<QStringList(const QString &node)> tags;
    Required<std::optional<double>(const QString &node)> rate;

    // The core's provider actions (the application's: the core link's).
    Required<QCoro::Task<QString>(QString name)> updateExternalProvider;
    Required<QCoro::Task<std::optional<ExternalProvider>>(QString name)> getExternalProvider;
    Required<QCoro::Task<QString>(QString name, QString data)> sideLoadExternalProvider;
    // The folder under which the core keeps provider files (the
    // application's: the core's home folder); an empty one refuses every
    // upload.
    Required<QString()> providersDir;
    // The folder the view's file picker opens in (the application's downloads).
    Required<QString()> downloadDir;
    // AppController.updateGroupsDebounce: the groups follow a provider's new
    // content.
    Required<void()> updateGroupsDebounce;

    // Opens a dialog document (the page's tips are widgets/TipDialog.qml;
    // the application's: the window's `Dialogs`).
    DialogHook showDialog;
    // GlobalState.showMessage (the application's: the message overlay).
    Required<void(const QString &)> showMessage;
    // Log lines; empty: the application log (a test reads its own).
    LogHook log;

    Clock *clock = nullptr; // null: the process-wide clock
    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }

    // The set providers, else the application's (none before the start-up
    // made them).
    ProviderContainer *providersPtr() const;
    // The set controller, else the application's (none before the start-up
    // made it).
    AppController *currentController() const;
};

// The account's subscribe URL through the auth service of `parts` (the
// application's panel graph), the profile update through `importer`
// (download, store, re-apply when it is the current one), the panel's node
// tags over the parts' address and token, the core's provider actions and
// folder, and the message overlay. The window application installs it once,
// after the account services.
void installProxiesPageServices(ProfileImporter &importer, const PanelParts &parts);

} // namespace kerravo
