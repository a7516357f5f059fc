/*
 * Binds the hooks the help pages call to the panel services, the stored preferences, the embedded
 * web view and the desktop. Ticket and notice-list calls pass through small coroutines that look
 * up their service in a shared copy of the panel parts and answer a refusal when it is absent.
 * Knowledge-base hooks share one service made here, and the website hook uses the configuration
 * service from the parts or one made for the set. The chat hooks and the button's position read
 * the preferences anew at each call, so a changed setting counts from the next call on.
 */
#include "ui/pages/support/support_services.h"

#include "l10n/app_messages.h"
#include "l10n/message_registry.h"
#include "platform/web_view_env.h"
#include "services/auth/auth_service.h"
#include "services/panel/app_config_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/ticket_service.h"
#include "state/preferences.h"
#include "state/preferences_store.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/web_address.h"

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

// A null store, a missing key and a stored empty text all give an empty string, so callers need
// one isEmpty() test for "not set".
QString preference(PreferencesStore *store, const QString &key) {
    if (!store)
        return {};
    return store->getString(key).value_or(QString());
}

// Gives a hook whose work is synchronous the task its signature asks for; there is nothing left to
// wait for when it is awaited.
QCoro::Task<> finished() {
    co_return;
}

// The notice and ticket services of the parts the set was made over (the
// application's panel graph); a test's parts may name neither.
using Graph = std::shared_ptr<const PanelParts>;

// The refusal travels as an ordinary result, so a page handles an absent service the way it
// handles a panel that said no, without an exception.
PanelRefusal notReady() {
    return PanelRefusal{appMessages().serviceNotReady()};
}

// `parts` is taken by value on purpose: the coroutine's frame then holds its own share of the
// PanelParts copy across the co_await, even if the hook that started it is destroyed meanwhile. A
// reference could dangle there. The coroutines below follow the same rule.
QCoro::Task<PanelResult<NoticeList>> noticesOf(Graph parts, bool force) {
    NoticeService *notices = parts->services.notices;
    if (!notices)
        co_return notReady();
    PanelResult<NoticeList> list = co_await notices->fetchNotices(force);
    co_return list;
}

QCoro::Task<PanelResult<QList<Ticket>>> ticketsOf(Graph parts) {
    TicketService *tickets = parts->services.tickets;
    if (!tickets)
        co_return notReady();
    PanelResult<QList<Ticket>> list = co_await tickets->fetchTickets();
    co_return list;
}

QCoro::Task<PanelResult<Ticket>> ticketOf(Graph parts, qint64 id) {
    TicketService *tickets = parts->services.tickets;
    if (!tickets)
        co_return notReady();
    PanelResult<Ticket> ticket = co_await tickets->fetchTicket(id);
    co_return ticket;
}

// The texts are also held by value, as the frame must own them until the service takes them; each
// is moved on once and not read afterwards.
QCoro::Task<PanelResult<>> createTicketOn(Graph parts, QString subject, int level, QString message) {
    TicketService *tickets = parts->services.tickets;
    if (!tickets)
        co_return notReady();
    PanelResult<> made = co_await tickets->create(std::move(subject), level, std::move(message));
    co_return made;
}

QCoro::Task<PanelResult<>> replyTicketOn(Graph parts, qint64 id, QString message) {
    TicketService *tickets = parts->services.tickets;
    if (!tickets)
        co_return notReady();
    PanelResult<> sent = co_await tickets->reply(id, std::move(message));
    co_return sent;
}

QCoro::Task<PanelResult<>> closeTicketOn(Graph parts, qint64 id) {
    TicketService *tickets = parts->services.tickets;
    if (!tickets)
        co_return notReady();
    PanelResult<> closed = co_await tickets->close(id);
    co_return closed;
}

// The signed-in user's e-mail address; empty when signed out (the login
// page's support entry: no user to name, and no request that a refused
// answer would turn into a silent sign-in with the remembered password).
QCoro::Task<QString> signedInEmail(AuthService *auth) {
    // Without a sign-in service the user counts as signed out.
    if (!auth)
        co_return QString();
    try {
        // The token test has to come before the user request: with no token the coroutine ends
        // here and fetchUserInfo is not reached.
        const bool signedIn = co_await auth->hasToken();
        if (!signedIn)
            co_return QString();
        const std::optional<json> user = co_await auth->fetchUserInfo(false);
        // The answer is checked to be an object before its member is looked up; a missing or
        // non-text e-mail falls through to the empty result.
        if (user && user->is_object())
            if (const json *email = member(*user, "email"); email && email->is_string())
                co_return jsonText(*email);
    } catch (const std::exception &) {
    }
    // Reached after an exception as well, so callers cannot tell a failed lookup from a user
    // without an e-mail; both give an empty string.
    co_return QString();
}

} // namespace

// The hooks own the copy of `parts` and the services made here through shared pointers, but only
// borrow the preferences store, the sign-in service, the clock and a configuration service given
// in `parts`, whose shared pointer has a deleter that does nothing. Those must outlive the set.
SupportServices SupportServices::onPanel(PanelParts parts) {
    // Refers into the local `parts` and ends with this function, so the hooks capture copied
    // pointers such as `store` and never `env` itself.
    const PanelServiceEnv &env = parts.env;
    const Graph graph = std::make_shared<const PanelParts>(parts);
    // The application's one configuration; a test's parts name none and get
    // one over their own panel.
    const std::shared_ptr<AppConfigService> appConfig =
        parts.appConfig ? std::shared_ptr<AppConfigService>(parts.appConfig, [](AppConfigService *) {})
                        : std::make_shared<AppConfigService>(env);
    // One instance serves both knowledge hooks and lives as long as either of them. The locale is
    // handed over as a function, not as a text fixed at this moment.
    auto knowledge = std::make_shared<KnowledgeService>(
        KnowledgeService::Options{env, [] { return currentLocaleName().value_or(QString()); }});
    PreferencesStore *store = env.preferences;
    // The designated initialisers must keep the order in which the struct declares its members.
    // `log` is left out and keeps its default.
    return SupportServices{
        .fetchNotices = [graph](bool force) { return noticesOf(graph, force); },
        .clearDismissedNotices =
            [graph] {
                // This hook has no result to carry a refusal, so an absent service makes it a
                // no-op that still completes; the dismissal of a single notice below is skipped
                // the same way.
                if (NoticeService *notices = graph->services.notices)
                    notices->clearDismissedNotices();
                return finished();
            },
        .markNoticeDismissed =
            [graph](const Notice &notice) {
                if (NoticeService *notices = graph->services.notices)
                    notices->markNoticeDismissed(notice);
            },
        .fetchCategories = [knowledge] { return knowledge->fetchCategoriesWithFallback(); },
        .fetchArticle = [knowledge](qint64 id) { return knowledge->fetchArticle(id); },
        .fetchTickets = [graph] { return ticketsOf(graph); },
        .fetchTicket = [graph](qint64 id) { return ticketOf(graph, id); },
        .createTicket =
            [graph](QString subject, int level, QString message) {
                return createTicketOn(graph, std::move(subject), level, std::move(message));
            },
        .replyTicket = [graph](qint64 id,
                               QString message) { return replyTicketOn(graph, id, std::move(message)); },
        .closeTicket = [graph](qint64 id) { return closeTicketOn(graph, id); },
        .showDialog = windowDialogs(),
        .userEmail = [auth = parts.auth] { return signedInEmail(auth); },
        .locale = [] { return currentLocaleName().value_or(QString()); },
        // The user's own setting first, else the chat the panel's
        // configuration names, each id with its own host.
        .chatHost =
            [store] {
                // The website id alone decides which pair is used. With an own id but no own host,
                // the result is the default host, not the panel's; with an own host but no own id,
                // the own host is ignored.
                const bool own = !preference(store, chatWebsiteIdKey).isEmpty();
                const QString host = preference(store, own ? chatHostKey : AppConfigService::chatHostKey);
                return host.isEmpty() ? defaultChatHost : host;
            },
        .chatWebsiteId =
            [store] {
                // Must choose by the same test as chatHost, or an id could be paired with the
                // other source's host. Empty when neither source names one.
                const QString own = preference(store, chatWebsiteIdKey);
                return own.isEmpty() ? preference(store, AppConfigService::chatWebsiteIdKey) : own;
            },
        .webViewAvailable = [] { return WebViewEnv::instance().initialize(); },
        .webViewError = [] { return WebViewEnv::instance().errorText(); },
        .websiteUrl = [appConfig, clock = env.clock] { return UrlService::getWebsiteUrl(*appConfig, clock); },
        .canOpenUrl =
            [](const QUrl &url) {
                const QString scheme = url.scheme().toLower();
                return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
            },
        .openUrl = [](const QUrl &url) { return openInBrowser(url); },
        .browserRoute = [] { return applicationBrowserRoute(); },
        .copyText = copyToClipboard,
        // The same share facility as the traffic pages.
        .shareText = TrafficServices::application().shareText,
        .serviceButtonPosition =
            [store] {
                // Each coordinate falls back to -1 by itself, so a stored x of 300 without a y
                // gives (300, -1), a position that still counts as unset.
                const auto stored = [store](const QString &key) {
                    return store ? store->getReal(key).value_or(-1) : -1.0;
                };
                return QPointF(stored(serviceButtonXKey), stored(serviceButtonYKey));
            },
        .clock = env.clock,
    };
}

} // namespace kerravo
