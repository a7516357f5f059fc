#include "ui/pages/support/support_services.h"

#include "l10n/app_messages.h"
#include "l10n/message_registry.h"
#include "platform/web_view_env.h"
#include "services/auth/auth_service.h"
#include "services/panel/app_config_service.h"
#include "state/preferences.h"
#include "state/preferences_store.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/dialogs.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

#include <memory>

namespace kerravo {

namespace {

// Settings of the chat service; the host has a public default, the website
// id is the service's own and has none (the panel's configuration may name one).
const QString chatHostKey = QStringLiteral("crisp_chat_host");
const QString chatWebsiteIdKey = QStringLiteral("crisp_website_id");
const QString defaultChatHost = QStringLiteral("go.crisp.chat");
// Where the customer-service button stands; read, never written here.
const QString serviceButtonXKey = QStringLiteral("customer_service_x");
const QString serviceButtonYKey = QStringLiteral("customer_service_y");

QString preference(PreferencesStore *store, const QString &key) {
    if (!store)
        return {};
    return store->getString(key).value_or(QString());
}

QCoro::Task<> finished() {
    co_return;
}

// The signed-in user's e-mail address; empty when signed out (the login
// page's support entry: no user to name, and no request that a refused
// answer would turn into a silent sign-in with the remembered password).
QCoro::Task<QString> signedInEmail(AuthService *auth) {
    if (!auth)
        co_return QString();
    try {
        const bool signedIn = co_await auth->hasToken();
        if (!signedIn)
            co_return QString();
        const std::optional<json> user = co_await auth->fetchUserInfo(false);
        if (user && user->is_object())
            if (const json *email = member(*user, "email"); email && email->is_string())
                co_return jsonText(*email);
    } catch (const std::exception &) {
    }
    co_return QString();
}

} // namespace

SupportServices SupportServices::onPanel(PanelParts parts) {
    const PanelServiceEnv &env = parts.env;
    SupportServices s{.showDialog = windowDialogs()};
    s.clock = env.clock;
    auto notices = std::make_shared<NoticeService>(env);
    auto tickets = std::make_shared<TicketService>(env);
    // The application's one configuration; a test's parts name none and get
    // one over their own panel.
    const std::shared_ptr<AppConfigService> appConfig =
        parts.appConfig ? std::shared_ptr<AppConfigService>(parts.appConfig, [](AppConfigService *) {})
                        : std::make_shared<AppConfigService>(env);
    s.locale = [] { return currentLocaleName().value_or(QString()); };
    auto knowledge = std::make_shared<KnowledgeService>(
        KnowledgeService::Options{env, [] { return currentLocaleName().value_or(QString()); }});

    s.fetchNotices = [notices](bool force) { return notices->fetchNotices(force); };
    s.clearDismissedNotices = [notices] {
        notices->clearDismissedNotices();
        return finished();
    };
    s.markNoticeDismissed = [notices](const Notice &notice) { notices->markNoticeDismissed(notice); };
    s.fetchCategories = [knowledge] { return knowledge->fetchCategoriesWithFallback(); };
    s.fetchArticle = [knowledge](qint64 id) { return knowledge->fetchArticle(id); };
    s.fetchTickets = [tickets] { return tickets->fetchTickets(); };
    s.fetchTicket = [tickets](qint64 id) { return tickets->fetchTicket(id); };
    s.createTicket = [tickets](QString subject, int level, QString message) {
        return tickets->createOutcome(std::move(subject), level, std::move(message));
    };
    s.replyTicket = [tickets](qint64 id, QString message) {
        return tickets->replyOutcome(id, std::move(message));
    };
    s.closeTicket = [tickets](qint64 id) { return tickets->close(id); };
    PreferencesStore *store = env.preferences;
    // The user's own setting first, else the chat the panel's configuration
    // names, each id with its own host.
    s.chatHost = [store] {
        const bool own = !preference(store, chatWebsiteIdKey).isEmpty();
        const QString host = preference(store, own ? chatHostKey : AppConfigService::chatHostKey);
        return host.isEmpty() ? defaultChatHost : host;
    };
    s.chatWebsiteId = [store] {
        const QString own = preference(store, chatWebsiteIdKey);
        return own.isEmpty() ? preference(store, AppConfigService::chatWebsiteIdKey) : own;
    };
    s.serviceButtonPosition = [store] {
        const auto stored = [store](const QString &key) {
            return store ? store->getReal(key).value_or(-1) : -1.0;
        };
        return QPointF(stored(serviceButtonXKey), stored(serviceButtonYKey));
    };
    s.webViewAvailable = [] { return WebViewEnv::instance().initialize(); };
    s.webViewError = [] { return WebViewEnv::instance().errorText(); };
    s.websiteUrl = [appConfig, clock = env.clock] { return UrlService::getWebsiteUrl(*appConfig, clock); };
    s.canOpenUrl = [](const QUrl &url) {
        const QString scheme = url.scheme().toLower();
        return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
    };
    s.openUrl = [](const QUrl &url) { return openInBrowser(url); };
    s.browserRoute = [] { return applicationBrowserRoute(); };
    s.copyText = [](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    // The same share facility as the traffic pages.
    s.shareText = TrafficServices::application().shareText;
    s.userEmail = [auth = parts.auth] { return signedInEmail(auth ? auth() : nullptr); };
    return s;
}

SupportServices SupportServices::application() {
    return onPanel(PanelParts::application());
}

} // namespace kerravo
