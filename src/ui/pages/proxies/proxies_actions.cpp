/*
 * Carries out what the proxies page's cards and buttons ask for, fetching the container and
 * controller from ProxiesServices::current() at each call instead of keeping them. switchNode is
 * the main path: it derives the next choice from the group's current one, has updateSelectedMap
 * write it into the current profile, then passes it to the controller and opens the dashboard. A
 * missing container or controller skips only the steps that need it.
 */
#include "proxies_actions.h"

#include "l10n/app_messages.h"
#include "runtime/log.h"
#include "state/app_controller.h"
#include "state/providers/provider_container.h"
#include "ui/pages/proxies/proxies_rules.h"
#include "ui/widgets/dialogs.h"

namespace kerravo {

ProviderContainer *proxiesProviders() {
    const ProxiesPageServices &s = ProxiesServices::current();
    return s.providersPtr();
}

AppController *proxiesController() {
    return ProxiesServices::current().currentController();
}

void proxiesLog(const QString &line) {
    logThrough(ProxiesServices::current().log, line);
}

void proxiesShowMessage(const QString &text) {
    ProxiesServices::current().showMessage(text);
}

void proxiesShowTip(const QString &title, const QString &message) {
    const ProxiesPageServices &s = ProxiesServices::current();
    // The lambda captures nothing and takes copies as parameters, which live in the coroutine
    // frame. Captures would die with the temporary closure while the dialog is still awaited.
    [](DialogHook hook, QString t, QString m) -> QCoro::Task<> {
        co_await showTipThrough(std::move(hook), std::move(m), std::move(t));
    }(s.showDialog, title, message);
}

void updateSelectedMap(ProviderContainer &providers, const QString &groupName, const QString &proxyName) {
    const auto &id = providers.currentProfileIdProvider().state();
    if (!id)
        return;
    QList<Profile> profiles = providers.profilesProvider().state();
    for (Profile &profile : profiles)
        if (profile.id == *id) {
            // value() yields an empty string for a missing key as well, so contains() tells a
            // stored empty choice from no entry. An unchanged choice leaves before setValue().
            if (profile.selectedMap.value(groupName) == proxyName && profile.selectedMap.contains(groupName))
                return;
            profile.selectedMap.insert(groupName, proxyName);
            profile.isUpdating = false;
            providers.profilesProvider().setValue(std::move(profiles));
            return;
        }
}

std::optional<QString> switchNode(const QString &groupName, GroupType type, const QString &nodeName,
                                  const QString &logTag) {
    ProviderContainer *p = proxiesProviders();
    const std::optional<QString> current =
        p ? p->getProxyNameProvider(groupName).state() : std::optional<QString>();
    const std::optional<QString> next = nextProxyOnTap(type, current, nodeName);
    if (!next) {
        proxiesShowMessage(appMessages().notSelectedTip());
        return std::nullopt;
    }
    const QString typeName = QString::fromLatin1(EnumNames<GroupType>::names[std::size_t(type)]);
    QString line = logTag + QStringLiteral(" 🔄 切换节点: group=%1, type=%2, proxy=%3, nextProxy=%4")
                                .arg(groupName, typeName, nodeName, *next);
    if (logTag == QLatin1String("[PROXIES_TAB]"))
        line += QStringLiteral(", current=") + current.value_or(QString());
    proxiesLog(line);
    if (p)
        updateSelectedMap(*p, groupName, *next);
    if (AppController *controller = proxiesController()) {
        controller->changeProxyDebounce(groupName, *next);
        controller->toPage(PageLabel::dashboard);
    }
    return next;
}

QCoro::Task<> testNodeDelay(QString nodeName, std::optional<QString> testUrl) {
    AppController *controller = proxiesController();
    if (!controller || nodeName.isEmpty())
        co_return;
    QStringList names{nodeName};
    // ProxiesListModel::testNode drops the returned task, so a failed test has to end here as a
    // log line.
    try {
        co_await controller->testProxyDelays(std::move(names), std::move(testUrl));
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("[PROXY] delay test failed: %1").arg(e.what()), LogLevel::warning);
    }
}

} // namespace kerravo
