#pragma once

// What the proxies page reaches outside its providers: the account's
// subscribe URL and the profile download, the panel's node tags, the core's
// provider actions, the file picker and the tip dialog. The start-up wiring
// installs the application's set (`installProxiesPageServices`) in
// `PageServices<ProxiesPageServices>`; tests override it. Empty hooks answer
// nothing and change nothing.

#include "models/external_provider.h"
#include "models/profile.h"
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

    // The core's provider actions (empty: CoreController::instance()).
    std::function<QCoro::Task<QString>(QString name)> updateExternalProvider;
    std::function<QCoro::Task<std::optional<ExternalProvider>>(QString name)> getExternalProvider;
    std::function<QCoro::Task<QString>(QString name, QString data)> sideLoadExternalProvider;
    // The folder under which the core keeps provider files (empty: the
    // core's home folder).
    std::function<QString()> providersDir;
    // The open-file dialog, starting in a folder: the picked file's content,
    // none when cancelled.
    std::function<QCoro::Task<std::optional<QByteArray>>(QString startDir)> pickFile;
    // AppController.updateGroupsDebounce (empty: the controller's).
    std::function<void()> updateGroupsDebounce;

    // GlobalState.showTipDialog (title, message); empty: Dialogs.
    std::function<void(const QString &title, const QString &message)> showTip;
    // GlobalState.showMessage; empty: the controller's message.
    std::function<void(const QString &)> showMessage;
    // Log lines (empty: AppLogger).
    std::function<void(const QString &)> log;
};

} // namespace kerravo
