#pragma once

// The help pages' world for the tests: a manual clock and services that
// answer from fields a test sets and note every call, put in place for the
// world's lifetime.

#include "l10n/message_lookup.h"
#include "support/manual_clock.h"
#include "support/quiet_services.h"
#include "ui/pages/support/support_services.h"

#include <QDateTime>
#include <QSize>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace kerravo::test {

inline Notice sampleNotice(qint64 id, const QString &title, const QString &content,
                           std::optional<QStringList> tags = std::nullopt) {
    Notice n;
    n.id = id;
    n.title = title;
    n.content = content;
    n.show = true;
    n.tags = std::move(tags);
    n.createdAt = 1767139200;
    n.updatedAt = 1767139200;
    return n;
}

inline Ticket sampleTicket(qint64 id, const QString &subject, qint64 status,
                           QList<TicketMessage> messages = {}) {
    Ticket t;
    t.id = id;
    t.subject = subject;
    t.level = 1;
    t.status = status;
    t.createdAt = 1767139200;
    t.updatedAt = 1767139200;
    t.messages = std::move(messages);
    return t;
}

// A window whose navigator holds one page of the family with `properties`
// (a QML object literal), and `over` (QML items) above it.
inline QByteArray supportPageDocument(const QString &page, const QString &properties, QSize size,
                                      const QString &over = {}) {
    return QStringLiteral(
               "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\n"
               "import Kerravo.Ui\n"
               "ApplicationWindow { width: %1; height: %2; visible: true; color: Theme.surface; "
               "Material.theme: Theme.dark ? Material.Dark : Material.Light; "
               "Material.accent: Theme.primary; "
               "StackView { id: stack; objectName: \"stack\"; anchors.fill: parent } %5 DialogHost {} "
               "Component.onCompleted: stack.push(\"qrc:/Kerravo/Ui/pages/support/%3.qml\", %4) }")
        .arg(size.width())
        .arg(size.height())
        .arg(page, properties, over)
        .toUtf8();
}

// The fakes answer copies of the fields: a coroutine's `co_return member`
// may move from the member, and a page asks more than once.
struct SupportWorld {
    ManualClock clock;
    QStringList calls;
    QStringList logs;

    // The panel's reason in each refusal below (empty: none given).
    QString refusal;
    // None: the notices are refused.
    std::optional<NoticeList> noticeList;
    QList<KnowledgeCategory> categories;
    bool categoriesFail = false;
    // None: the article is refused.
    std::optional<KnowledgeArticle> article;
    QList<Ticket> tickets;
    bool ticketsFail = false;
    // None: the ticket is refused.
    std::optional<Ticket> ticket;
    // Answers of fetchTicket in turn (then `ticket`).
    QList<std::optional<Ticket>> ticketAnswers;
    QString createRefusal;
    bool createOk = true;
    // Set: create waits for `releaseCreate`.
    bool holdCreate = false;
    PanelResult<> replyOutcome = PanelDone{};
    bool closeOk = true;
    std::optional<bool> closeAnswer = true;
    QString email = QStringLiteral("user@example.test");
    QString locale = QStringLiteral("en");
    QString chatHost = QStringLiteral("chat.example.test");
    QString websiteId = QStringLiteral("00000000-0000-0000-0000-000000000001");
    bool webView = true;
    QString webViewError;
    PanelResult<QString> website = QStringLiteral("https://www.example.test/");
    // How long the website's address takes to come (on the manual clock).
    Clock::Duration websiteDelay{0};
    QStringList opened;
    // How the browser is reached, and whether opening it works.
    BrowserRoute route;
    bool openWorks = true;
    // The customer-service button's stored position (-1: not stored).
    QPointF serviceButton{-1, -1};

    // The close confirmation answers `closeAnswer` (none: dismissed).
    SupportServices services = quiet<SupportServices>();

    // A copy of `value` as the panel's answer; none is the refusal.
    template <typename T> PanelResult<T> answerOf(const std::optional<T> &value) const {
        if (!value)
            return PanelRefusal{refusal};
        return *value;
    }

    SupportWorld() {
        MessageLookup().load(QStringLiteral("en"));
        SupportServices &s = services;
        s.showDialog = [this](QString, QVariantMap) -> QCoro::Task<QVariant> {
            calls << QStringLiteral("confirm close");
            co_return closeAnswer ? QVariant(*closeAnswer) : QVariant();
        };
        s.clock = &clock;
        s.fetchNotices = [this](bool force) -> QCoro::Task<PanelResult<NoticeList>> {
            calls << (force ? QStringLiteral("notices forced") : QStringLiteral("notices"));
            co_return answerOf(noticeList);
        };
        s.clearDismissedNotices = [this]() -> QCoro::Task<> {
            calls << QStringLiteral("clear dismissed");
            co_return;
        };
        s.markNoticeDismissed = [this](const Notice &n) {
            calls << QStringLiteral("dismissed %1").arg(n.id);
        };
        s.fetchCategories = [this]() -> QCoro::Task<PanelResult<QList<KnowledgeCategory>>> {
            calls << QStringLiteral("categories");
            co_return answerOf(categoriesFail ? std::nullopt
                                              : std::optional<QList<KnowledgeCategory>>(categories));
        };
        s.fetchArticle = [this](qint64 id) -> QCoro::Task<PanelResult<KnowledgeArticle>> {
            calls << QStringLiteral("article %1").arg(id);
            co_return answerOf(article);
        };
        s.fetchTickets = [this]() -> QCoro::Task<PanelResult<QList<Ticket>>> {
            calls << QStringLiteral("tickets");
            co_return answerOf(ticketsFail ? std::nullopt : std::optional<QList<Ticket>>(tickets));
        };
        s.fetchTicket = [this](qint64 id) -> QCoro::Task<PanelResult<Ticket>> {
            calls << QStringLiteral("ticket %1").arg(id);
            if (!ticketAnswers.isEmpty())
                co_return answerOf(ticketAnswers.takeFirst());
            co_return answerOf(ticket);
        };
        s.createTicket = [this](QString subject, int level, QString message) -> QCoro::Task<PanelResult<>> {
            calls << QStringLiteral("create %1/%2/%3").arg(subject).arg(level).arg(message);
            if (holdCreate)
                co_await clock.sleep(Clock::Duration(1000));
            if (!createOk)
                co_return PanelRefusal{createRefusal};
            co_return PanelDone{};
        };
        s.replyTicket = [this](qint64 id, QString message) -> QCoro::Task<PanelResult<>> {
            calls << QStringLiteral("reply %1/%2").arg(id).arg(message);
            PanelResult<> answer = replyOutcome;
            co_return answer;
        };
        s.closeTicket = [this](qint64 id) -> QCoro::Task<PanelResult<>> {
            calls << QStringLiteral("close %1").arg(id);
            co_return closeOk ? PanelResult<>(PanelDone{}) : PanelResult<>(PanelRefusal{refusal});
        };
        s.userEmail = [this]() -> QCoro::Task<QString> { co_return QString(email); };
        s.locale = [this] { return locale; };
        s.chatHost = [this] { return chatHost; };
        s.chatWebsiteId = [this] { return websiteId; };
        s.webViewAvailable = [this] { return webView; };
        s.webViewError = [this] { return webViewError; };
        s.websiteUrl = [this]() -> QCoro::Task<PanelResult<QString>> {
            calls << QStringLiteral("website");
            if (websiteDelay.count() > 0)
                co_await clock.sleep(websiteDelay);
            co_return PanelResult<QString>(website);
        };
        s.canOpenUrl = [](const QUrl &url) { return url.isValid(); };
        s.openUrl = [this](const QUrl &url) {
            opened << url.toString();
            return openWorks;
        };
        s.browserRoute = [this] { return route; };
        s.copyText = [this](const QString &text) { calls << QStringLiteral("copy ") + text; };
        s.shareText = [this](const QString &text, const QString &subject) {
            calls << QStringLiteral("share %1|%2").arg(subject, text);
            return QString();
        };
        s.serviceButtonPosition = [this] { return serviceButton; };
        s.log = [this](const QString &line) { logs << line; };
        installed.emplace(&services);
    }
    std::optional<PageServices<SupportServices>::Override> installed;

    bool logged(const QString &part) const {
        for (const QString &l : logs)
            if (l.contains(part))
                return true;
        return false;
    }
};

} // namespace kerravo::test
