#pragma once

// What the help pages reach outside themselves, as plain functions: the
// panel's notices, knowledge base and tickets, the signed-in user's e-mail,
// the website address, the system's browser, clipboard and share facility,
// the web view's environment, the close confirmation and the customer-service
// button's stored place. The start-up
// installs the application's (`SupportServices::application()`) in
// `PageServices<SupportServices>`; tests override them.

#include "platform/linux/desktop_user_browser.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "services/panel/knowledge_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/ticket_service.h"
#include "services/panel/url_service.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_services.h"
#include "ui/widgets/panel_parts.h"

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kerravo {

struct SupportServices {
    // Notices (the application's one NoticeService; a failure raises).
    std::function<QCoro::Task<std::optional<NoticeList>>(bool forceRefresh)> fetchNotices;
    std::function<QCoro::Task<>()> clearDismissedNotices;
    std::function<void(const Notice &)> markNoticeDismissed;
    // Knowledge base: categories in the first language with content; one
    // article by id (raises on a failed request).
    std::function<QCoro::Task<QList<KnowledgeCategory>>()> fetchCategories;
    std::function<QCoro::Task<std::optional<KnowledgeArticle>>(qint64 id)> fetchArticle;
    // Tickets.
    std::function<QCoro::Task<QList<Ticket>>()> fetchTickets;
    std::function<QCoro::Task<std::optional<Ticket>>(qint64 id)> fetchTicket;
    // The panel's reason in the outcome when it refuses.
    std::function<QCoro::Task<PanelResult<>>(QString subject, int level, QString message)> createTicket;
    // A refused reply carries the panel's own message when it gave one.
    std::function<QCoro::Task<PanelResult<>>(qint64 id, QString message)> replyTicket;
    std::function<QCoro::Task<bool>(qint64 id)> closeTicket;
    // The close confirmation (a tip dialog): the window's `Dialogs` in the
    // application.
    DialogHook showDialog;
    // The signed-in user's e-mail (a cached copy allowed), empty for none.
    std::function<QCoro::Task<QString>()> userEmail;
    // The catalogue's locale ("zh_CN", "en", ...); empty: none set.
    std::function<QString()> locale;
    // The chat service's host and website id (settings).
    std::function<QString()> chatHost;
    std::function<QString()> chatWebsiteId;
    // Whether embedded web pages can be shown, and why not.
    std::function<bool()> webViewAvailable;
    std::function<QString()> webViewError;
    // The official website's address after a test that it answers.
    std::function<QCoro::Task<UrlService::Result>()> websiteUrl;
    // The system's browser: whether it takes the address, and opening it
    // (as root, in the browser of the desktop user who started the client,
    // as that user); how it would be opened (`BrowserRoute`).
    std::function<bool(const QUrl &)> canOpenUrl;
    std::function<bool(const QUrl &)> openUrl;
    std::function<BrowserRoute()> browserRoute;
    std::function<void(const QString &text)> copyText;
    // Empty: done; else the failure text.
    std::function<QString(const QString &text, const QString &subject)> shareText;
    // The customer-service button's stored position, -1 for each coordinate
    // not stored.
    std::function<QPointF()> serviceButtonPosition;
    // A line for the log under the page's tag; empty: the application log.
    LogHook log;
    // Null: the process-wide clock.
    Clock *clock = nullptr;

    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }

    // The set over the panel and the sign-in of `parts`; the browser, the
    // clipboard, the share facility and the embedded web view are the
    // application's.
    static SupportServices onPanel(PanelParts parts);
    // `onPanel(PanelParts::application())`.
    static SupportServices application();
};

} // namespace kerravo
