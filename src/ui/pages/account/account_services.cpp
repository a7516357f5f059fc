/*
 * Builds the set of functions through which the account pages reach the rest of the application.
 * onPanel binds the session by reference and captures the panel's auth, order and update services
 * as pointers, while the singletons, the preferences store and the theme are looked up again at
 * each call. The helpers above it absorb what may be absent: a null service gives a refusal or
 * default registration rules, and a null store gives no value or drops the write. The asynchronous
 * helpers are coroutines that turn service answers into the pages' own types.
 */
#include "ui/pages/account/account_services.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"
#include "services/auth/auth_service.h"
#include "services/panel/app_config_service.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/order_service.h"
#include "services/panel/panel_dialect.h"
#include "services/panel/update_service.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "ui/pages/account/account_session.h"
#include "ui/shell/theme/theme.h"
#include "ui/widgets/panel_parts.h"
#include "ui/widgets/web_address.h"

#include <QCoreApplication>
#include <QUrl>

namespace kerravo {

namespace {

// The account pages' writes into the application state.
void showDashboardPage() {
    // Without a current container the page switch is silently dropped.
    if (ProviderContainer *p = ProviderContainer::current())
        p->currentPageLabelProvider().setValue(PageLabel::dashboard);
}

void storeThemeMode(bool dark) {
    if (ProviderContainer *p = ProviderContainer::current())
        p->themeSettingProvider().updateState([dark](ThemeProps props) {
            // The lambda edits its own copy of the settings and hands it back, so the fields other
            // than the mode keep their values.
            props.themeMode = dark ? AppThemeMode::dark : AppThemeMode::light;
            return props;
        });
}

// May be null, so every caller checks before use.
PreferencesStore *prefs() {
    return Preferences::instance().store();
}

// The address is taken by value so that the coroutine's frame owns it while it waits.
QCoro::Task<> refreshAppConfigIfStale(QString baseUrl) {
    co_await AppConfigService::instance().refreshIfStale(std::move(baseUrl));
}

// The lookup itself is synchronous; the task only gives it the shape the slogan member asks for.
QCoro::Task<QString> currentSlogan() {
    co_return AppConfigService::instance().getSlogan();
}

QCoro::Task<PanelResult<OrderRecord>> createResetOrder(OrderService *orders, qint64 planId) {
    if (!orders)
        co_return PanelRefusal{appMessages().serviceNotReady()};
    PanelResult<OrderRecord> made = co_await orders->createResetTrafficOrder(int(planId));
    co_return made;
}

QCoro::Task<account::RegisterConfig> registerConfig(AuthService *auth) {
    // The hook is copied before the wait, so the later lines go to the log that was installed when
    // the request began.
    const LogHook log = AccountPageServices::current().log;
    const auto say = [log](const QString &line) { logThrough(log, line); };
    // With no auth service this empty object goes through the same reader as a fetched
    // configuration.
    json config = json::object();
    if (auth)
        config = co_await auth->fetchGuestConfig();
    try {
        // The panel type is asked for after the fetch has finished, so the configuration is read
        // in the dialect known at that moment.
        co_return account::readRegisterConfig(config, PanelConfigService::instance().getPanelType(), say);
    } catch (const std::exception &e) {
        say(QStringLiteral("[REGISTER] 获取配置失败: %1").arg(QString::fromUtf8(e.what())));
        say(QStringLiteral("[REGISTER] 使用默认邮箱后缀列表"));
    }
    // Every flag stays false and the terms address absent; only the suffixes need filling, because
    // RegisterConfig promises a list that is never empty.
    account::RegisterConfig fallback;
    fallback.suffixes = account::defaultEmailSuffixes();
    co_return fallback;
}

// Three outcomes reach the page: a refusal when the check failed or has no service, an empty
// optional when nothing is offered, and a filled one for a release.
QCoro::Task<PanelResult<std::optional<account::UpdateInfo>>> checkUpdate(UpdateService *updates) {
    if (!updates)
        co_return PanelRefusal{};
    const PanelResult<std::optional<UpdateInfo>> checked = co_await updates->checkForUpdate();
    if (!checked)
        co_return PanelRefusal{checked.error()};
    const std::optional<UpdateInfo> &found = *checked;
    if (!found)
        co_return std::optional<account::UpdateInfo>();
    // The fields are filled by position: the service's releaseNotes becomes the title, and the
    // check time becomes Unix milliseconds.
    co_return std::optional<account::UpdateInfo>(account::UpdateInfo{
        found->version, found->releaseNotes, found->downloadUrl, found->checkedAt.toMSecsSinceEpoch()});
}

} // namespace

QString applicationVersion() {
    const QString version = QCoreApplication::applicationVersion();
    // The project's version until the start-up names the application's.
    return version.isEmpty() ? QStringLiteral("0.1.0") : version;
}

// parts.session must not be null and must outlive the returned set, which keeps only a reference
// to it. The designated initializers have to follow the declaration order of AccountServices. The
// log and clock are not set here, so their defaults apply.
AccountServices AccountServices::onPanel(const PanelParts &parts, SecretAccess secrets) {
    return AccountServices{
        .session = *parts.session,
        .getBaseUrl = []() -> QCoro::Task<AccountServices::BaseUrl> {
            const DynamicBaseUrlService::BaseUrl answer =
                co_await DynamicBaseUrlService::instance().getBaseUrl();
            // The error starts absent and is filled only when the address is empty and the service
            // left an error text. An answer with both an address and an error text therefore
            // counts as a success.
            AccountServices::BaseUrl out{answer.url, std::nullopt, answer.tested};
            if (answer.url.isEmpty() && !answer.error.isEmpty())
                out.error = classifyNetworkError(OtherError{QStringLiteral("Exception"), answer.error});
            co_return out;
        },
        .baseUrlFixed = [] { return DynamicBaseUrlService::instance().hasFixedBaseUrl(); },
        .refreshAppConfig = refreshAppConfigIfStale,
        .slogan = currentSlogan,
        .cachedSlogan = []() -> std::optional<QString> {
            // Reads the stored description itself, so unlike slogan it can answer with nothing.
            PreferencesStore *store = prefs();
            return store ? store->getString(QStringLiteral("dynamic_app_description")) : std::nullopt;
        },
        .readString = [](QString key) { return prefs() ? prefs()->getString(key) : std::nullopt; },
        .readBool = [](QString key) { return prefs() ? prefs()->getBool(key) : std::nullopt; },
        .writeString =
            [](QString key, QString value) {
                if (prefs())
                    prefs()->setString(key, value);
            },
        .writeBool =
            [](QString key, bool value) {
                if (prefs())
                    prefs()->setBool(key, value);
            },
        .remove =
            [](QString key) {
                if (prefs())
                    prefs()->remove(key);
            },
        .readSecret = std::move(secrets.read),
        .writeSecret = std::move(secrets.write),
        .removeSecret = std::move(secrets.remove),
        .fetchRegisterConfig = [auth = parts.auth] { return registerConfig(auth); },
        .panelType = [] { return PanelConfigService::instance().getPanelType(); },
        .createResetTrafficOrder =
            [orders = parts.services.orders](qint64 planId) { return createResetOrder(orders, planId); },
        .checkForUpdate = [updates = parts.services.updates] { return checkUpdate(updates); },
        .appVersion = applicationVersion,
        .openUrl = openWebUrl,
        .copyText = copyToClipboard,
        .showDashboard = showDashboardPage,
        .showDialog = windowDialogs(),
        .setDarkTheme =
            [](bool dark) {
                // The choice goes to the stored setting and to Theme, because isDarkTheme answers
                // from Theme and not from the setting.
                storeThemeMode(dark);
                Theme::instance()->setDark(dark);
            },
        .isDarkTheme = [] { return Theme::instance()->dark(); },
    };
}

} // namespace kerravo
