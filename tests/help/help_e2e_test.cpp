// The help pages against KerravoPanel in every dialect, over the services
// the application installs (on the test's panel and session): notices and
// the pop-up dismissed for good, a ticket filed, answered and closed, and a
// knowledge-base article opened.

#include "panel_services/panel_fixture.h"

#include "services/panel/app_config_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/ticket_service.h"
#include "ui/pages/support/announcements_page_state.h"
#include "ui/pages/support/customer_support_page_state.h"
#include "ui/pages/support/knowledge_article_page_state.h"
#include "ui/pages/support/knowledge_page_state.h"
#include "ui/pages/support/support_services.h"
#include "ui/pages/support/support_values.h"
#include "ui/pages/support/ticket_detail_page_state.h"
#include "ui/pages/support/ticket_list_page_state.h"
#include "ui/widgets/remote_images.h"

#include "l10n/message_lookup.h"
#include "support/panel_address.h"
#include "support/quiet_services.h"
#include "support/snack_spy.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocument>
#include <QUrlQuery>

using namespace kerravo;
using namespace kerravo::test;

namespace {

// The state is read from disk and parsed at each call, so a caller may change its copy freely. The
// check on opening does not stop the function: with the file missing, the parse gets empty text
// and throws.
json demoState() {
    QFile file(kerravo::test::sourceDir() + QStringLiteral("/peers/panel/demo-state.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return json::parse(file.readAll().toStdString());
}

// Processes events until `done`, moving the manual clock on by 200 ms every
// 50 ms of real time (as runAdvancing does), so local requests stay within
// their limits.
template <typename Pred> bool waitFor(ManualClock &clock, Pred done, int limitMs = 20000) {
    // The limit counts real time, not the manual clock's. The default 20000 ms allows at most 400
    // steps of 50 ms, which moves the manual clock on by up to 80 seconds.
    QDeadlineTimer deadline(limitMs);
    QDeadlineTimer nextStep(50);
    test::EventWait wait;
    while (!done() && !deadline.hasExpired()) {
        wait.next();
        // The condition is asked again after the events and before the clock moves, so time never
        // advances past the state a test waits for. The 50 ms count restarts from each step, so a
        // slow round of events costs one step and is not made up by several.
        if (!done() && nextStep.hasExpired()) {
            clock.advance(Clock::Duration(200));
            nextStep.setRemainingTime(50);
        }
    }
    // The loop ends either on the condition or on the deadline, and asking once more tells the two
    // apart.
    return done();
}

// The panel graph's notice and ticket services over a test's panel, as the
// application's sign-in makes them, and the parts the help pages reach them by.
struct SupportGraph {
    // These two own the services, while the parts that over() returns carry bare pointers to them.
    // The graph must therefore outlive whatever is built from those parts, and a second call of
    // over() would destroy the services the first parts point to.
    std::unique_ptr<NoticeService> notices;
    std::unique_ptr<TicketService> tickets;

    PanelParts over(const PanelServiceEnv &env) {
        notices = std::make_unique<NoticeService>(env);
        tickets = std::make_unique<TicketService>(env);
        PanelParts parts{env};
        parts.services.notices = notices.get();
        parts.services.tickets = tickets.get();
        return parts;
    }
};

class SupportOnPanel : public DialectTest {
protected:
    // The order matters: the session must be running before its env is used, and the services are
    // replaced as a whole by onPanel, so the locale and dialog answers can only be set after that.
    // The override comes last, when the services are complete. If the session does not start, the
    // fatal assertion keeps the test body from running.
    void SetUp() override {
        MessageLookup().load(QStringLiteral("en"));
        ASSERT_TRUE(session.start(dialect(), demoState()));
        services = SupportServices::onPanel(graph.over(session.env()));
        services.locale = [] { return QStringLiteral("en"); };
        // Whatever a page asks in a dialog is answered with true at once, so a step that needs a
        // confirmation goes on without a user.
        services.showDialog = [](QString, QVariantMap) -> QCoro::Task<QVariant> { co_return QVariant(true); };
        installed.emplace(&services);
    }
    // Members are destroyed in reverse order, and this order relies on it: first the override that
    // points to the services, then the services, then the graph they reach into, and last the
    // session whose env the graph was made from.
    PanelSession session;
    SupportGraph graph;
    SupportServices services = test::quiet<SupportServices>();
    // Optional because the override may only be made in SetUp, once the services it points to are
    // filled in.
    std::optional<PageServices<SupportServices>::Override> installed;
};

} // namespace

// Follows one pop-up notice, id 1, through its whole cycle: found, dismissed through the page's
// services, no longer offered, then offered again after the page's menu has reset the dismissals.
// The lookups go through a second NoticeService over the same env, so they agree with the page
// only if dismissals are kept outside the service object.
TEST_P(SupportOnPanel, NoticesListedAndThePopupDismissedForGood) {
    AnnouncementsPageState page;
    page.setUp();
    ASSERT_TRUE(waitFor(session.clock, [&] { return !page.loading(); }));
    ASSERT_FALSE(page.hasError());
    ASSERT_EQ(page.noticeList().size(), 2);
    EXPECT_TRUE(page.notices().first().toMap().value("important").toBool())
        << "the pop-up notice has the badge";

    // The dashboard's check, and "Don't show again" on its notice.
    NoticeService notices(session.env());
    // The result has two layers: the outer one says that the call gave a value at all, the inner
    // one whether there is a notice to pop up.
    const auto first = valueOf(runAdvancing(notices.findPopupNotice(), session.clock));
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->id, 1);
    services.markNoticeDismissed(**first);
    const auto next = valueOf(runAdvancing(notices.findPopupNotice(), session.clock));
    ASSERT_TRUE(next.has_value());
    // Two outcomes are right here, no pop-up at all or one with another id, so the demo state may
    // gain a second pop-up notice without breaking this.
    EXPECT_TRUE(!next->has_value() || (*next)->id != 1) << "a dismissed notice does not pop up again";

    // "Reset dismissed notices" makes it eligible again.
    SnackSpy snack(&page);
    // The spy is in place before the menu entry is chosen, so the message cannot be missed. Its
    // arrival marks the end of the reset, and only then is the pop-up looked for again.
    page.menuSelected(QStringLiteral("clear_dismissed"));
    ASSERT_TRUE(waitFor(session.clock, [&] { return snack.size() == 1; }));
    const auto again = valueOf(runAdvancing(notices.findPopupNotice(), session.clock));
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ((*again)->id, 1);
}

// The pages over the application's services when the panel fails them: the
// panel's reason where it gave one, the page's own failure text when the
// exchange failed or the answer was no answer, never an empty list.
TEST(SupportFailures, ThePagesSayThePanelsReasonOrTheirOwnText) {
    MessageLookup().load(QStringLiteral("en"));
    const QString why = QStringLiteral("Service paused for maintenance");
    // Makes one canned answer for a GET of a path, in the form the panel's overrides take. The
    // same status, type and text are given to the three list addresses, so one case tests the
    // three pages alike.
    const auto answering = [](const char *path, int status, const char *contentType,
                              const std::string &text) {
        return json{{"method", "GET"},
                    {"path", path},
                    {"status", status},
                    {"content_type", contentType},
                    {"text", text}};
    };
    const std::string refusal = json{{"message", toStd(why)}}.dump();
    struct Answer {
        const char *name;
        int status; // 0: the panel is gone
        const char *contentType;
        std::string text;
        // What the list pages say (empty: their own text).
        QString shown;
    };
    const Answer answers[] = {
        {"refused with a reason", 403, "application/json", refusal, why},
        {"malformed", 200, "text/html", "<html>busy</html>", {}},
        {"unreachable", 0, "", "", {}},
    };
    for (const Answer &a : answers) {
        // Stays empty for the unreachable case: that panel starts as a normal one and is stopped
        // later.
        json overrides = json::array();
        if (a.status)
            for (const char *path :
                 {"/api/v1/user/notice/fetch", "/api/v1/user/ticket/fetch", "/api/v1/user/knowledge/fetch"})
                overrides.push_back(answering(path, a.status, a.contentType, a.text));
        // Each case gets its own session, graph and services, so nothing loaded or stored in one
        // case can hide a failure in the next. Declared in this order, the override goes away
        // before the services it points to.
        PanelSession session;
        ASSERT_TRUE(session.start(QStringLiteral("xboard"), stateWithOverrides(overrides)));
        SupportGraph graph;
        SupportServices services = SupportServices::onPanel(graph.over(session.env()));
        services.locale = [] { return QStringLiteral("en"); };
        PageServices<SupportServices>::Override installed(&services);
        // Stopped only after the session has started and before a page is set up, so the pages'
        // own requests are the ones that fail.
        if (!a.status)
            session.panel.stop();

        AnnouncementsPageState notices;
        TicketListPageState tickets;
        KnowledgePageState knowledge;
        notices.setUp();
        tickets.setUp();
        knowledge.setUp();
        ASSERT_TRUE(waitFor(session.clock, [&] {
            return !notices.loading() && !tickets.loading() && !knowledge.loading();
        })) << a.name;
        EXPECT_TRUE(notices.hasError()) << a.name;
        EXPECT_TRUE(tickets.hasError()) << a.name;
        EXPECT_TRUE(knowledge.hasError()) << a.name;
        // The announcements page puts its own text before a reason. The 403 case gives "Failed to
        // load announcements: Service paused for maintenance", the 200 with HTML gives the
        // malformed-data text after the colon, and the stopped panel leaves the bare sentence.
        const QString noticeText =
            !a.shown.isEmpty() ? QStringLiteral("Failed to load announcements: ") + a.shown
            : a.status == 200  ? QStringLiteral("Failed to load announcements: Malformed announcement data")
                               : QStringLiteral("Failed to load announcements");
        EXPECT_EQ(notices.errorText(), noticeText) << a.name;
        // Unlike the announcements page, the ticket and knowledge pages show the panel's reason
        // alone, without a prefix, and use one text for both the malformed and the unreachable
        // case.
        EXPECT_EQ(tickets.errorText(), a.shown.isEmpty() ? QStringLiteral("Failed to load tickets") : a.shown)
            << a.name;
        EXPECT_EQ(knowledge.errorText(), a.shown.isEmpty() ? QStringLiteral("Failed to load") : a.shown)
            << a.name;
    }
}

// Takes one ticket through both pages: the list page files it, the detail page gets it as a map,
// replies and closes it, and the list is then loaded again to see what the panel holds.
TEST_P(SupportOnPanel, ATicketIsFiledAnsweredAndClosed) {
    TicketListPageState list;
    list.setUp();
    ASSERT_TRUE(waitFor(session.clock, [&] { return !list.loading(); }));
    ASSERT_EQ(list.ticketList().size(), 1);
    SnackSpy listSnack(&list);
    QSignalSpy created(&list, &TicketListPageState::ticketCreated);
    // The two calls follow each other with no events processed between them, so the second comes
    // while the first is still under way. The blanks around both texts are there to be trimmed, as
    // the subject checked below shows.
    list.submitTicket(QStringLiteral(" Evening speed "), QStringLiteral(" Slow after 20:00 "), 2);
    list.submitTicket(QStringLiteral(" Evening speed "), QStringLiteral(" Slow after 20:00 "), 2);
    ASSERT_TRUE(waitFor(session.clock, [&] { return created.size() == 1 && !list.loading(); }));
    // The demo's one ticket and the new one. A second filing would show here as three tickets, or
    // as a second ticketCreated signal in the wait above.
    ASSERT_EQ(list.ticketList().size(), 2) << "one ticket for two presses";
    const Ticket filed = list.ticketList().first();
    EXPECT_EQ(filed.subject, QStringLiteral("Evening speed"));
    EXPECT_EQ(filed.level, 2);
    EXPECT_EQ(filed.status, 0);

    TicketDetailPageState detail;
    detail.setTicket(support::ticketMap(filed));
    SnackSpy snack(&detail);
    QSignalSpy finished(&detail, &TicketDetailPageState::finished);
    detail.setUp();
    ASSERT_TRUE(waitFor(session.clock, [&] { return !detail.loading(); }));
    ASSERT_EQ(detail.messages().size(), 1);
    EXPECT_TRUE(detail.messages().first().toMap().value("isMe").toBool());

    // A second message in a row: XBoard takes it, V2Board refuses with its
    // own reason, which the page shows.
    detail.sendReply(QStringLiteral("Any news?"));
    // Both conditions are needed: a message alone could come while the page still counts the reply
    // as being sent.
    ASSERT_TRUE(waitFor(session.clock, [&] { return !snack.isEmpty() && !detail.sending(); }));
    if (dialect() == QLatin1String("xboard")) {
        EXPECT_EQ(snack.last()[0].value<Snack>().text, QStringLiteral("Reply sent successfully"));
        EXPECT_EQ(detail.messages().size(), 2);
    } else {
        EXPECT_EQ(snack.last()[0].value<Snack>().kind, QStringLiteral("error"));
        // The panel's sentence is compared letter for letter, spelling included. This branch also
        // covers the "xiao" dialect, which is expected to refuse in the same words.
        EXPECT_EQ(snack.last()[0].value<Snack>().text,
                  QStringLiteral("Please wait for the technical enginneer to reply"));
        EXPECT_EQ(detail.messages().size(), 1);
    }

    detail.closeTicket();
    ASSERT_TRUE(waitFor(session.clock, [&] { return finished.size() == 1; }));
    list.loadTickets();
    ASSERT_TRUE(waitFor(session.clock, [&] { return !list.loading(); }));
    // The check covers the demo's own ticket as well as the new one, so the demo state must not
    // hold a ticket with status 0.
    for (const Ticket &t : list.ticketList())
        EXPECT_NE(t.status, 0) << t.subject.toStdString();
}

// The article is opened from its row in the list, as a user would do it, and its Markdown body is
// rendered: the line "# First steps" must come out as an h1 heading.
TEST_P(SupportOnPanel, AKnowledgeArticleOpensWithItsBody) {
    KnowledgePageState page;
    page.setUp();
    ASSERT_TRUE(waitFor(session.clock, [&] { return !page.loading(); }));
    ASSERT_EQ(page.categoryList().size(), 1);
    EXPECT_EQ(page.categoryList().first().name, QStringLiteral("Getting started"));
    const KnowledgeArticle listed = page.categoryList().first().articles.first();

    KnowledgeArticlePageState article;
    article.setArticle(support::articleMap(listed));
    article.setUp();
    ASSERT_TRUE(waitFor(session.clock, [&] { return !article.loading(); }));
    EXPECT_EQ(article.articleRecord().title, QStringLiteral("First steps"));
    EXPECT_TRUE(article.articleRecord().body.startsWith(QStringLiteral("# First steps")));
    article.styleBody(QColor(), false);
    // The rendering is a task of its own and is run to its end here, so that bodyHtml is filled
    // when it is read. The style is set first because the rendering draws on it.
    runTask(article.renderBodyTask());
    EXPECT_TRUE(article.bodyHtml().startsWith(QStringLiteral("<p><h1>First steps</h1>")));
}

TEST_P(SupportOnPanel, TheChatThePanelNamesOpensAndItsStandInAnswers) {
    services.webViewAvailable = [] { return true; };
    {
        // Before the panel's configuration is read nothing names a chat: the
        // page says what is missing.
        CustomerSupportPageState page;
        page.setUp();
        ASSERT_TRUE(waitFor(session.clock, [&] { return !page.isLoading(); }));
        EXPECT_TRUE(page.hasError());
        EXPECT_TRUE(page.failureMessage().contains(QStringLiteral("crisp_website_id")))
            << page.failureMessage().toStdString();
    }
    // The page below is not handed this service. It has to find the chat through what the fetch
    // leaves behind for the session, which is why the same page failed before the fetch and is
    // expected to succeed after it.
    AppConfigService config(session.env());
    ASSERT_TRUE(runAdvancing(config.fetchConfig(session.panel.baseUrl()), session.clock));

    CustomerSupportPageState page;
    page.setUp();
    // The wait also ends on an error, so a failure is reported at once with the page's message
    // instead of after the full time limit.
    ASSERT_TRUE(waitFor(session.clock, [&] { return !page.chatUrl().isEmpty() || page.hasError(); }));
    ASSERT_FALSE(page.hasError()) << page.failureMessage().toStdString();
    const QUrl chat(page.chatUrl());
    const QUrl panel(session.panel.baseUrl());
    EXPECT_EQ(chat.scheme(), QStringLiteral("https"));
    EXPECT_EQ(chat.authority(), panel.authority()) << "the demo's chat is the panel's own stand-in";
    EXPECT_EQ(QUrlQuery(chat).queryItemValue(QStringLiteral("website_id")),
              QString::fromStdString(kerravo::test::demoState()["crisp_website_id"].get<std::string>()));
    EXPECT_TRUE(page.navigationAllowed(page.chatUrl(), true));

    // The stand-in answers that address (this panel serves plain http).
    QUrl standIn = chat;
    // The page gives an https address even though the test's panel speaks plain http. Only the
    // scheme is exchanged, so the host, path and query requested are the ones the page made.
    standIn.setScheme(panel.scheme());
    QNetworkAccessManager net;
    // The caller owns a reply from QNetworkAccessManager. Declared after the manager, it is
    // deleted before it.
    std::unique_ptr<QNetworkReply> reply(net.get(QNetworkRequest(standIn)));
    ASSERT_TRUE(waitFor(session.clock, [&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(reply->readAll().contains("support (local demo)"));

    // What a panel sends is taken only as a plain host and id.
    EXPECT_EQ(AppConfigService::acceptedChatHost(QStringLiteral("chat.test:8443")),
              QStringLiteral("chat.test:8443"));
    // A path or query after the host makes the whole value refused, not cut down to its host, and
    // the same goes for an id with a blank in it.
    EXPECT_EQ(AppConfigService::acceptedChatHost(QStringLiteral("evil.test/x?")), QString());
    EXPECT_EQ(AppConfigService::acceptedChatWebsiteId(QStringLiteral("a b")), QString());
}

namespace {

// What a rich-text view of this HTML would load: the renderer's own parser
// and layout ask the document for every picture they draw.
struct LoadedResources : QTextDocument {
    QStringList asked;
    // Notes each address the document asks for, then lets the base class answer as usual, so the
    // layout goes on as it would without the recording.
    QVariant loadResource(int type, const QUrl &name) override {
        asked << name.toString();
        return QTextDocument::loadResource(type, name);
    }
    static QStringList of(const QString &html) {
        LoadedResources document;
        document.setHtml(html);
        // Pictures are asked for when the text is laid out, and giving a width and asking for the
        // size forces that without a window. Without these two lines the list could stay empty and
        // the checks on it would pass without testing anything.
        document.setTextWidth(600);
        (void)document.size();
        return document.asked;
    }
};

// The help pages' services in English on a panel of `state`, with its
// notices loaded.
struct NoticeSheet {
    // The order of these members is the reverse of the order they must go away in: the page first,
    // then the override, the services, the graph and the session.
    PanelSession session;
    SupportGraph graph;
    SupportServices services = test::quiet<SupportServices>();
    std::unique_ptr<PageServices<SupportServices>::Override> installed;
    std::unique_ptr<AnnouncementsPageState> notices;

    // True means only that the notices have stopped loading, not that they loaded well, so callers
    // check the number of notices themselves. The page is created after the override is installed
    // because it reaches the panel through those services.
    bool open(const json &state) {
        if (!session.start(QStringLiteral("xboard"), state))
            return false;
        services = SupportServices::onPanel(graph.over(session.env()));
        services.locale = [] { return QStringLiteral("en"); };
        installed = std::make_unique<PageServices<SupportServices>::Override>(&services);
        notices = std::make_unique<AnnouncementsPageState>();
        notices->setUp();
        return waitFor(session.clock, [&] { return !notices->loading(); });
    }
};

} // namespace

// A hostile panel's notices and article, as the notice sheet and the article
// page draw them: a picture tag left open at the end, or a "<" in the text,
// loads no local file and fetches nothing past the remote-image loader.
TEST(SupportOnAHostilePanel, RichTextLoadsPicturesOnlyThroughTheRemoteImageLoader) {
    MessageLookup().load(QStringLiteral("en"));
    const QString local = QStringLiteral("file:///etc/kerravo-canary.png");
    const QString remote = QStringLiteral("http://127.0.0.1:9/big-unterminated.png");
    // Four ways to confuse a parser: a tag cut off by the end of the text with a local file, the
    // same with a remote address, a lone "<" before an unclosed tag in single quotes, and a
    // doubled "<" with an unquoted address.
    const QStringList bodies = {
        QStringLiteral("<p>body</p><img src=\"%1\" width=120 height=60").arg(local),
        QStringLiteral("<p>second</p><img src=\"%1\" width=50 height=50").arg(remote),
        QStringLiteral("<p>a <b>bold</b> < <img src='%1'</p>").arg(local),
        QStringLiteral("<p>1 < 2</p><<img src=%1>>").arg(remote),
    };
    json state = kerravo::test::demoState();
    // The demo's notices are dropped, so that the list holds these bodies and nothing else.
    state["notices"] = json::array();
    for (qsizetype i = 0; i < bodies.size(); ++i)
        state["notices"].push_back({{"id", i + 1},
                                    {"title", "n"},
                                    {"content", bodies[i].toStdString()},
                                    {"show", 1},
                                    {"img_url", nullptr},
                                    {"tags", nullptr},
                                    {"created_at", 1765843200},
                                    {"updated_at", 1765843200},
                                    {"sort", i + 1}});
    // The second article of the demo state, counted from zero here and opened by its id 2 below.
    state["knowledge"][1]["body"] = bodies.first().toStdString();
    NoticeSheet sheet;
    ASSERT_TRUE(sheet.open(state));
    AnnouncementsPageState &notices = *sheet.notices;
    ASSERT_EQ(notices.noticeList().size(), bodies.size());
    QStringList shown;
    for (int i = 0; i < bodies.size(); ++i) {
        // The page keeps the markup of one notice at a time, so it is taken before the next one is
        // opened.
        runTask(notices.openDetailTask(i, Qt::blue, Qt::gray));
        shown << notices.detailHtml();
    }

    KnowledgeArticlePageState article;
    article.setArticle(QVariantMap{{QStringLiteral("id"), 2}});
    article.setUp();
    ASSERT_TRUE(waitFor(sheet.session.clock, [&] { return !article.loading(); }));
    article.styleBody(Qt::blue, false);
    runTask(article.renderBodyTask());
    shown << article.bodyHtml();

    for (const QString &html : shown) {
        SCOPED_TRACE(html.toStdString());
        // Guards against passing by throwing the text away: each body has one of these words or
        // the escaped "1 < 2".
        EXPECT_TRUE(html.contains(QStringLiteral("body")) || html.contains(QStringLiteral("second")) ||
                    html.contains(QStringLiteral("bold")) || html.contains(QStringLiteral("1 &lt; 2")))
            << "the text stays";
        // A body may lose its picture altogether, since an empty list passes. What fails is an
        // address that does not go through the loader.
        for (const QString &asked : LoadedResources::of(html))
            EXPECT_TRUE(asked.startsWith(QStringLiteral("image://kerravo-remote/"))) << asked.toStdString();
    }
}

// A hostile panel's notice of many large pictures (small files that decode
// to 4096 × 4096 each), asked for at that size: the sheet takes only the
// first few, and what they decode to together stays within one budget.
TEST(SupportOnAHostilePanel, ANoticeOfManyLargePicturesDecodesWithinOneBudget) {
    MessageLookup().load(QStringLiteral("en"));
    QByteArray png;
    {
        // One flat colour compresses to a small file but decodes to 4096 × 4096 × 4 = 67,108,864
        // bytes. The inner block frees the image and closes the buffer before the test goes on
        // with the file's bytes alone.
        QImage image(4096, 4096, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    QTcpServer pictures;
    ASSERT_TRUE(pictures.listen(QHostAddress::LocalHost, 0));
    // Pictures on loopback are fetched for a panel on loopback.
    test::usePanelOnLoopback();
    int served = 0;
    QObject::connect(&pictures, &QTcpServer::newConnection, &pictures, [&] {
        while (QTcpSocket *socket = pictures.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                ++served;
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(png.size()) + "\r\n\r\n" + png);
                socket->disconnectFromHost();
            });
            // Accepted sockets belong to the server and would otherwise stay until it is
            // destroyed.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QString content = QStringLiteral("<p>pictures</p>");
    // The number in each path makes forty different addresses, so one picture held in a cache
    // cannot stand for the others.
    for (int i = 0; i < 40; ++i)
        content += QStringLiteral("<img src=\"http://127.0.0.1:%1/bomb/%2.png\" width=4096 height=4096>")
                       .arg(pictures.serverPort())
                       .arg(i);
    json state = kerravo::test::demoState();
    state["notices"] = json::array({{{"id", 1},
                                     {"title", "n"},
                                     {"content", content.toStdString()},
                                     {"show", 1},
                                     {"img_url", nullptr},
                                     {"tags", nullptr},
                                     {"created_at", 1765843200},
                                     {"updated_at", 1765843200},
                                     {"sort", 1}}});
    NoticeSheet sheet;
    ASSERT_TRUE(sheet.open(state));
    AnnouncementsPageState &notices = *sheet.notices;
    ASSERT_EQ(notices.noticeList().size(), 1);

    // The pictures the sheet would draw, as its markup names them.
    QStringList asked;
    static const QRegularExpression picture(QStringLiteral("<img src=\"([^\"]+)\""));
    runTask(notices.openDetailTask(0, Qt::blue, Qt::gray));
    // Takes the addresses from the finished markup, so only pictures the sheet kept are counted
    // and loaded. An empty list would pass the limit below but fail the later check that something
    // was decoded.
    for (auto it = picture.globalMatch(notices.detailHtml()); it.hasNext();)
        asked << it.next().captured(1);
    EXPECT_LE(asked.size(), RemoteImageLimits::maxPicturesPerDocument);
    RemoteImageProvider provider;
    qint64 decoded = 0;
    for (const QString &address : asked) {
        ASSERT_TRUE(address.startsWith(QStringLiteral("image://kerravo-remote/"))) << address.toStdString();
        // As the rich text asks: at the size the markup gives.
        std::unique_ptr<QQuickImageResponse> response(
            provider.requestImageResponse(QUrl(address).path().mid(1), QSize(4096, 4096)));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        ASSERT_TRUE(finished.wait(30000));
        // The caller owns the factory. A response that gives none, as for a picture that was
        // refused, adds nothing to the sum.
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        decoded += factory ? factory->image().sizeInBytes() : 0;
    }
    EXPECT_GT(decoded, 0) << "no picture was shown";
    // The budget is in pixels and the sum in bytes, at four bytes a pixel.
    EXPECT_LE(decoded, RemoteImageLimits::documentPixels * 4);
    // Counts the requests that reached the server, so pictures beyond the limit must not even be
    // fetched.
    EXPECT_LE(served, RemoteImageLimits::maxPicturesPerDocument);
}

// Runs each TEST_P of the fixture once per dialect. The plain TEST cases above choose "xboard"
// themselves and are not repeated.
INSTANTIATE_TEST_SUITE_P(Dialects, SupportOnPanel, ::testing::Values("xboard", "v2board", "xiao"));
