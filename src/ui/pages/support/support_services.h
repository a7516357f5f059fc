#pragma once

// What the help pages reach outside themselves, as plain functions: the
// panel's notices, knowledge base and tickets, the signed-in user's e-mail,
// the website address, the system's browser, clipboard and share facility,
// the web view's environment, the close confirmation and the customer-service
// button's stored place. The window
// application installs the set over its panel graph
// (`SupportServices::onPanel(parts)`) in `PageServices<SupportServices>`;
// tests override them.

#include "platform/linux/desktop_user_browser.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/required.h"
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

// Every hook but the log is the running application's (`onPanel(parts)`);
// tests start from `test::quiet<SupportServices>()` and put their own in its
// place.
struct SupportServices {
    // Each panel call answers its value or the refusal with the panel's
    // reason when it gave one (services/panel; none raises).
    // Notices (the application's one NoticeService).
    Required<QCoro::Task<PanelResult<NoticeList>>(bool forceRefresh)> fetchNotices;
    Required<QCoro::Task<>()> clearDismissedNotices;
    Required<void(const Notice &)> markNoticeDismissed;
    // Knowledge base: categories in the first language with content; one
    // article by id.
    Required<QCoro::Task<PanelResult<QList<KnowledgeCategory>>>()> fetchCategories;
    Required<QCoro::Task<PanelResult<KnowledgeArticle>>(qint64 id)> fetchArticle;
    // Tickets.
    Required<QCoro::Task<PanelResult<QList<Ticket>>>()> fetchTickets;
    Required<QCoro::Task<PanelResult<Ticket>>(qint64 id)> fetchTicket;
    Required<QCoro::Task<PanelResult<>>(QString subject, int level, QString message)> createTicket;
    // A refused reply carries the panel's own message when it gave one.
    Required<QCoro::Task<PanelResult<>>(qint64 id, QString message)> replyTicket;
    Required<QCoro::Task<PanelResult<>>(qint64 id)> closeTicket;
    // The close confirmation (a tip dialog): the window's `Dialogs` in the
    // application.
    DialogHook showDialog;
    // The signed-in user's e-mail (a cached copy allowed), empty for none.
    Required<QCoro::Task<QString>()> userEmail;
    // The catalogue's locale ("zh_CN", "en", ...); empty: none set.
    Required<QString()> locale;
    // The chat service's host and website id (settings).
    Required<QString()> chatHost;
    Required<QString()> chatWebsiteId;
    // Whether embedded web pages can be shown, and why not.
    Required<bool()> webViewAvailable;
    Required<QString()> webViewError;
    // The official website's address after a test that it answers.
    Required<QCoro::Task<PanelResult<QString>>()> websiteUrl;
    // The system's browser: whether it takes the address, and opening it
    // (as root, in the browser of the desktop user who started the client,
    // as that user); how it would be opened (`BrowserRoute`).
    Required<bool(const QUrl &)> canOpenUrl;
    Required<bool(const QUrl &)> openUrl;
    Required<BrowserRoute()> browserRoute;
    Required<void(const QString &text)> copyText;
    // Empty: done; else the failure text.
    Required<QString(const QString &text, const QString &subject)> shareText;
    // The customer-service button's stored position, -1 for each coordinate
    // not stored.
    Required<QPointF()> serviceButtonPosition;
    // A line for the log under the page's tag; empty: the application log.
    LogHook log;
    // Null: the process-wide clock.
    Clock *clock = nullptr;

    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }

    // The set over the panel and the sign-in of `parts`; the browser, the
    // clipboard, the share facility and the embedded web view are the
    // application's.
    static SupportServices onPanel(PanelParts parts);
};

} // namespace kerravo
