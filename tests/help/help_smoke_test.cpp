/*
 * Loads the support pages, the notice dialog and the home frame as real QML and checks what ends
 * up on screen. A SupportWorld plays the panel: a test sets its answers, opens a page, presses
 * items found by object name, and reads the world's call log to see what was fetched. The world
 * must be filled before a page opens and must outlive the UI, which is why it is declared first.
 * Timed behaviour runs on the world's manual clock, while the picture test talks to a small
 * loopback web server. The tests also check the problems QML reported, so a page that looks right
 * but logs an unexpected error still fails.
 */
#include "help_world.h"
#include "support/markup_canary.h"
#include "support/panel_address.h"
#include "support/qml_smoke.h"

#include "support/run_task.h"
#include "support/window_dialog_sets.h"
#include "ui/pages/support/support_values.h"
#include "ui/pages/support/ticket_detail_page_state.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/remote_images.h"

#include <functional>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::SupportWorld;

namespace {

// The pages the window makes find the window's dialogs in their families' sets.
const test::WindowDialogSets windowDialogSets;

} // namespace

namespace {

// Holds just enough for every list to have a card and for ticket 1 to have one message of each
// side. With webView off, the chat and website pages show their failure notices, which the tests
// look for by name.
void fill(SupportWorld &w) {
    w.webView = false;
    w.noticeList = NoticeList{
        {test::sampleNotice(1, QStringLiteral("【重要】维护通知"),
                            QStringLiteral("<p>Nodes restart <b>tonight</b>.</p>"), QStringList{"弹窗"}),
         test::sampleNotice(2, QStringLiteral("New plans"),
                            QStringLiteral("<ul><li>Fast</li><li>Cheap</li></ul>"))},
        2};
    w.categories = {{QStringLiteral("Getting started"),
                     {{1,
                       QStringLiteral("First steps"),
                       QStringLiteral("# Hi"),
                       QStringLiteral("Getting started"),
                       {}}}}};
    w.tickets = {test::sampleTicket(1, QStringLiteral("Slow nodes"), 0),
                 test::sampleTicket(2, QStringLiteral("Refund"), 1)};
    w.ticket = test::sampleTicket(1, QStringLiteral("Slow nodes"), 0,
                                  {{QStringLiteral("Evenings are slow."), 1767139200, true},
                                   {QStringLiteral("We moved you to another line."), 1767142800, false}});
}

} // namespace

// Each page is opened alone, in a new world, and must show one item that appears only once its
// content or its expected failure is there.
TEST(SupportSmoke, PagesShowTheirContentWithoutQmlProblemsInBothThemes) {
    struct Page {
        const char *name;
        const char *properties;
        const char *shown; // an item the filled page shows
    };
    const QString ticket =
        QStringLiteral("{ ticket: { id: 1, subject: \"Slow nodes\", status: 0, level: 1, messages: [] } }");
    const QString article = QStringLiteral(
        "{ article: { id: 1, title: \"First steps\", body: \"# Hi\\n\\n**bold** [a](https://x.test)\" } }");
    for (const bool dark : {false, true}) {
        test::ThemeScope theme(dark);
        for (const Page &p :
             {Page{"AnnouncementsPage", "{}", "noticeCard"}, Page{"KnowledgePage", "{}", "articleTile"},
              Page{"KnowledgeArticlePage", "", "articleBody"}, Page{"TicketListPage", "{}", "ticketCard"},
              Page{"TicketDetailPage", "", "ownMessage"}, Page{"CustomerSupportPage", "{}", "supportFailure"},
              Page{"StandaloneWebsiteCard", "{}", "visitWebsite"},
              Page{"WebsiteAccessPage", "{}", "visitWebsite"},
              Page{"WebsiteViewPage", "{ url: \"https://www.example.test/\" }", "websiteUnavailable"}}) {
            SupportWorld world;
            fill(world);
            test::QmlUi ui;
            QString properties = QString::fromLatin1(p.properties);
            // Two entries leave their properties empty because they need an object too long for
            // the table. The ticket page gets the ticket, the other one the article.
            if (properties.isEmpty())
                properties = QLatin1String(p.name) == QLatin1String("TicketDetailPage") ? ticket : article;
            // ASSERT leaves the whole test, so one page that fails to open also ends the checks of
            // the pages and the theme after it.
            ASSERT_NE(ui.openDocument(
                          test::supportPageDocument(QString::fromLatin1(p.name), properties, {900, 700})),
                      nullptr)
                << p.name << "\n"
                << ui.report();
            test::processEvents(20);
            QQuickItem *item = ui.item(QString::fromLatin1(p.shown));
            ASSERT_NE(item, nullptr) << p.name << "\n" << ui.report();
            EXPECT_TRUE(item->isVisible()) << p.name;
            if (QLatin1String(p.shown) == QLatin1String("visitWebsite")) {
                // The visit button is drawn 56 high, its fill included.
                auto *fill = item->property("background").value<QQuickItem *>();
                ASSERT_NE(fill, nullptr);
                EXPECT_EQ(fill->height(), 56) << p.name;
            }
            EXPECT_TRUE(ui.problems().isEmpty()) << p.name << "\n" << ui.report();
        }
    }
}

// A list page whose load the panel refuses shows the failure with the
// panel's reason and a Retry with its refresh icon, which loads again.
TEST(SupportSmoke, ARefusedListLoadShowsTheReasonAndARetryThatLoadsAgain) {
    // Ties a page to the name its load has in the world's call log and to the one change that
    // makes that load fail.
    struct Case {
        const char *page;
        const char *call;
        std::function<void(SupportWorld &)> refuse;
    };
    for (const Case &c :
         {Case{"AnnouncementsPage", "notices", [](SupportWorld &w) { w.noticeList.reset(); }},
          Case{"KnowledgePage", "categories", [](SupportWorld &w) { w.categoriesFail = true; }},
          Case{"TicketListPage", "tickets", [](SupportWorld &w) { w.ticketsFail = true; }}}) {
        SupportWorld world;
        fill(world);
        // The reason is set apart from the failure itself, so the same text has to reach the
        // screen through three different loads.
        world.refusal = QStringLiteral("服务维护中");
        c.refuse(world);
        test::QmlUi ui;
        ASSERT_NE(ui.openDocument(test::supportPageDocument(QString::fromLatin1(c.page), "{}", {900, 700})),
                  nullptr)
            << c.page << "\n"
            << ui.report();
        test::processEvents(20);
        QQuickItem *error = ui.item(QStringLiteral("stateError"));
        ASSERT_NE(error, nullptr) << c.page;
        EXPECT_TRUE(error->isVisible()) << c.page;
        bool reasonShown = false;
        // Searches the whole subtree, since the reason may sit in any nested item. An item without
        // a text property yields an empty string and simply doesn't match; contains() lets the
        // page wrap the reason in words of its own. It is a std::function because a plain lambda
        // cannot call itself by name.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            reasonShown = reasonShown || item->property("text").toString().contains(world.refusal);
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(error);
        EXPECT_TRUE(reasonShown) << c.page;
        QQuickItem *retry = ui.item(QStringLiteral("stateRetry"));
        ASSERT_NE(retry, nullptr) << c.page;
        QQuickItem *icon = test::findItem(retry, QStringLiteral("stateRetryIcon"));
        ASSERT_NE(icon, nullptr) << c.page;
        EXPECT_EQ(icon->property("name").toString(), QStringLiteral("refresh")) << c.page;
        // The count is taken just before the press, so the comparison below sees only loads that
        // Retry caused, however many the page made on opening.
        const qsizetype asked = world.calls.count(QString::fromLatin1(c.call));
        QMetaObject::invokeMethod(retry, "clicked");
        test::processEvents(20);
        EXPECT_GT(world.calls.count(QString::fromLatin1(c.call)), asked) << c.page;
        EXPECT_TRUE(ui.problems().isEmpty()) << c.page << "\n" << ui.report();
    }
}

TEST(SupportSmoke, TheNoticeDialogShowsTheSummaryAndClosesWithItsAnswer) {
    SupportWorld world;
    // Each button closes the dialog with a different answer, so each needs a dialog of its own;
    // the UI is therefore rebuilt inside the loop.
    for (const char *button : {"noticeViewAll", "noticeDontShowAgain"}) {
        test::QmlUi ui;
        ASSERT_NE(ui.openPage(QStringLiteral("shell/PagePlaceholder.qml"), {800, 600}), nullptr)
            << ui.report();
        const QVariantMap notice{
            {"title", "Maintenance"}, {"summary", "Tonight &amp; tomorrow"}, {"hasImage", false}};
        // Showing the dialog hands back a task that stays pending while the dialog is open. It is
        // held here so the test can look at the dialog and press a button before asking for the
        // result.
        QCoro::Task<QVariant> shown = Dialogs::instance()->showCommonDialog(
            QStringLiteral("pages/support/NoticeDialog.qml"), {{QStringLiteral("notice"), notice}});
        test::renderFrames(400);
        QQuickItem *summary = ui.item(QStringLiteral("noticeSummary"));
        ASSERT_NE(summary, nullptr) << ui.report();
        // The notice says it has no image, so the icon header has to take the picture's place.
        EXPECT_TRUE(ui.item(QStringLiteral("noticeIconHeader"))->isVisible());
        QMetaObject::invokeMethod(ui.item(QString::fromLatin1(button)), "clicked");
        test::renderFrames(400);
        // An empty optional means the dialog had not answered within 3000 ms; that is checked
        // before the answer is read.
        const auto answer = test::runTask(std::move(shown), 3000);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->toString(), QLatin1String(button) == QLatin1String("noticeViewAll")
                                          ? QStringLiteral("viewAll")
                                          : QStringLiteral("dismiss"));
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

// The button floats over the home frame's pages and opens the chat on the
// navigator of the page on screen; a stored position is kept inside the
// frame, an unset one stands at the right edge above a page's own floating
// button.
TEST(SupportSmoke, TheCustomerServiceButtonOpensTheChatFromTheHomeFrame) {
    SupportWorld world;
    world.webView = false;
    // Far outside any frame used here to the right, and slightly too high, so both coordinates
    // have to be corrected.
    world.serviceButton = QPointF(5000, 4);
    test::QmlUi ui;
    QQuickItem *home = ui.openInWindow(QStringLiteral("shell/HomeFrame.qml"), {1000, 700});
    ASSERT_NE(home, nullptr) << ui.report();
    test::processEvents(20);
    QQuickItem *button = ui.item(QStringLiteral("customerServiceButton"));
    ASSERT_NE(button, nullptr) << ui.report();
    EXPECT_TRUE(button->isVisible());
    QQuickItem *area = button->parentItem();
    // The limits are 66 in from the right edge and 10 down from the top. In an area 800 wide, the
    // stored (5000, 4) would come out as (734, 10).
    EXPECT_EQ(button->position(), QPointF(area->width() - 66, 10)) << "kept inside the frame";

    QMetaObject::invokeMethod(button, "clicked");
    test::processEvents(20);
    QQuickItem *chat = ui.item(QStringLiteral("customerSupportPage"));
    ASSERT_NE(chat, nullptr) << "the chat page is pushed";
    EXPECT_TRUE(chat->isVisible());
    EXPECT_TRUE(ui.item(QStringLiteral("supportFailure"))->isVisible()) << "no web view in this world";
    // Looked up afresh after the push. The button must still exist and merely be hidden, so that
    // it can come back when the chat closes.
    button = ui.item(QStringLiteral("customerServiceButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible()) << "not over the chat itself";
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();

    // Not stored: the right edge of its strip under the pages.
    world.serviceButton = QPointF(-1, 200);
    // A second UI is needed because the changed position is to be read by a frame that is just
    // opening.
    test::QmlUi other;
    ASSERT_NE(other.openInWindow(QStringLiteral("shell/HomeFrame.qml"), {800, 600}), nullptr);
    test::processEvents(20);
    button = other.item(QStringLiteral("customerServiceButton"));
    ASSERT_NE(button, nullptr);
    area = button->parentItem();
    // A negative x marks the position as unset, and the y of 200 is then ignored as well. An area
    // of 800 by 600 would put the button at (728, 536).
    EXPECT_EQ(button->position(), QPointF(area->width() - 72, area->height() - 64));
    EXPECT_TRUE(other.problems().isEmpty()) << other.report();
}

namespace {

// The navigator of the home frame's page on screen.
QQuickItem *shownStack(QQuickItem *item) {
    // Accepting null lets the caller pass a lookup result straight in.
    if (!item)
        return nullptr;
    // isVisible() on a Qt Quick item also takes its ancestors into account, so a navigator inside
    // a hidden tab is passed over although nothing hid the navigator itself.
    if (item->objectName().startsWith(QLatin1String("pageStack_")) && item->isVisible())
        return item;
    // Depth first, and the first hit ends the search, so with nested navigators the outermost
    // visible one is returned.
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = shownStack(child))
            return found;
    return nullptr;
}

} // namespace

// Inside the home frame a page a sub-page covers leaves the scene; the ticket
// list still reloads when the conversation closes, and the store's website
// card is idle again when the site closes, so both show what is current.
TEST(SupportSmoke, PagesUnderTheHomeFramesSubPagesHearTheirSubPageClose) {
    SupportWorld world;
    fill(world);
    world.webView = false;
    test::QmlUi ui;
    QQuickItem *home = ui.openInWindow(QStringLiteral("shell/HomeFrame.qml"), {1000, 700});
    ASSERT_NE(home, nullptr) << ui.report();
    test::renderFrames(300, &world.clock);
    QQuickItem *stack = shownStack(home);
    ASSERT_NE(stack, nullptr) << ui.report();
    // push and pop are QML methods taking a variable list of arguments, so they are called through
    // the script engine, with the navigator itself as "this".
    QJSValue stackJs = ui.engine.toScriptValue(stack);
    const auto push = [&](const char *page) {
        stackJs.property(QStringLiteral("push"))
            .callWithInstance(
                stackJs, {QStringLiteral("qrc:/Kerravo/Ui/pages/support/%1.qml").arg(QLatin1String(page))});
        // Gives the page transition time to end. Until then the covered page may still be in the
        // scene, and the window checks below would see a state in between.
        test::renderFrames(400, &world.clock);
    };
    const auto pop = [&] {
        stackJs.property(QStringLiteral("pop")).callWithInstance(stackJs);
        test::renderFrames(400, &world.clock);
    };

    push("TicketListPage");
    // A QPointer turns null if the item is deleted. That lets the test tell a covered list, which
    // lives on without a window, from one that was destroyed.
    QPointer<QQuickItem> card = ui.item(QStringLiteral("ticketCard"));
    ASSERT_TRUE(card) << ui.report();
    const auto fetches = [&] { return world.calls.count(QStringLiteral("tickets")); };
    // Opening the list makes exactly one fetch; the count of 2 after the pop therefore means
    // exactly one reload.
    EXPECT_EQ(fetches(), 1);
    QMetaObject::invokeMethod(card, "clicked");
    test::renderFrames(400, &world.clock);
    ASSERT_NE(ui.item(QStringLiteral("ownMessage")), nullptr) << "the conversation is on top";
    EXPECT_EQ(card->window(), nullptr) << "the list is out of the scene";
    // Changed while the list is covered, so the card can lose its "Open" label only by fetching
    // again after the conversation closes.
    world.tickets[0].status = 1;
    pop();
    EXPECT_EQ(fetches(), 2) << world.calls.join(',').toStdString();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->window(), ui.window);
    EXPECT_FALSE(test::showsText(card->parentItem(), QStringLiteral("Open")))
        << "the card shows the panel's status";
    // Leaves the ticket list too, so the website page is pushed onto the frame's own page and not
    // on top of the list.
    pop();

    push("WebsiteAccessPage");
    QPointer<QQuickItem> visit = ui.item(QStringLiteral("visitWebsite"));
    ASSERT_TRUE(visit) << ui.report();
    // The label is remembered before the press; comparing with it later shows that the card
    // dropped whatever it displayed while the site was opening.
    const QString idle = visit->property("text").toString();
    QMetaObject::invokeMethod(visit, "clicked");
    test::renderFrames(400, &world.clock);
    QQuickItem *notice = ui.item(QStringLiteral("websiteUnavailable"));
    ASSERT_NE(notice, nullptr) << "the site view is on top";
    // The notice and its button lie wholly inside the window.
    const QRectF inWindow = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
    EXPECT_GE(inWindow.top(), 0);
    EXPECT_LE(inWindow.bottom(), ui.window->height());
    EXPECT_EQ(visit->window(), nullptr);
    pop();
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->window(), ui.window);
    EXPECT_TRUE(visit->isEnabled()) << "the card is idle again";
    EXPECT_EQ(visit->property("text").toString(), idle);
    QMetaObject::invokeMethod(visit, "clicked");
    test::renderFrames(400, &world.clock);
    EXPECT_NE(ui.item(QStringLiteral("websiteUnavailable")), nullptr) << "the site opens again";
    // One call per press: the second press asks for the address again and does not reuse the first
    // answer.
    EXPECT_EQ(world.calls.count(QStringLiteral("website")), 2);
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

// The conversation in its window, on the manual clock moving a frame's worth
// at a time: one fetch when it opens, one per 30 s after that; a failed
// refresh keeps the conversation on screen and the next one still comes.
TEST(SupportSmoke, TheConversationRefreshesOncePerIntervalInItsWindow) {
    SupportWorld world;
    fill(world);
    const Ticket loaded = *world.ticket;
    // Answers in the order of the fetches: the first gets the conversation, the second fails.
    world.ticketAnswers = {loaded, std::nullopt};
    test::QmlUi ui;
    ASSERT_NE(ui.openDocument(test::supportPageDocument(
                  QStringLiteral("TicketDetailPage"),
                  QStringLiteral("{ ticket: { id: 1, subject: \"Slow nodes\", status: 0, level: 1 } }"),
                  {900, 700})),
              nullptr)
        << ui.report();
    const auto fetches = [&] { return world.calls.count(QStringLiteral("ticket 1")); };
    // Moves the clock in ticks of 20 and runs the event loop after each, so that timers and the
    // answers they lead to happen in order, as they would over real frames. A span that is no
    // multiple of 20 is rounded up: 50 takes three ticks and moves the clock by 60.
    const auto step = [&](Clock::Duration span) {
        for (Clock::Duration done{0}; done < span; done += Clock::Duration(20)) {
            world.clock.advance(Clock::Duration(20));
            QCoreApplication::processEvents();
        }
    };
    // With T as the interval, the steps stop at T - 100, T + 100, T + 200 and 2T + 200. The first
    // two bracket the refresh, so one that comes early or late is caught, and the last leaves room
    // for exactly one more.
    step(TicketDetailPageState::refreshInterval - Clock::Duration(100));
    EXPECT_EQ(fetches(), 1) << world.calls.join(',').toStdString();
    ASSERT_NE(ui.item(QStringLiteral("ownMessage")), nullptr);
    step(Clock::Duration(200));
    EXPECT_EQ(fetches(), 2) << "the refresh, which fails";
    step(Clock::Duration(100));
    // Looked up again, since a refresh may rebuild the message items and leave an older pointer
    // dangling.
    QQuickItem *own = ui.item(QStringLiteral("ownMessage"));
    ASSERT_NE(own, nullptr) << "the failed refresh keeps the conversation";
    EXPECT_TRUE(own->isVisible());
    step(TicketDetailPageState::refreshInterval);
    EXPECT_EQ(fetches(), 3) << "and the refresh goes on";
    EXPECT_NE(ui.item(QStringLiteral("ownMessage")), nullptr);
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

namespace {

// A web server on loopback: a small picture, and a "picture" far larger than
// any a view may read, sent for as long as the client reads it.
class PictureServer : public QObject {
public:
    // Has to stay well above four times the loader's cap, the bound the test checks. Otherwise a
    // client that reads everything would pass as well.
    static constexpr qint64 hugeBytes = 96LL * 1024 * 1024;
    QTcpServer server;
    QStringList paths;
    // Counts bytes handed to the socket, not bytes the client has read. What sits in the system's
    // buffers is included, so the figure runs somewhat past the point where the client stopped.
    qint64 hugeSent = 0;
    bool hugeEnded = false;
    PictureServer() {
        // On loopback, as a panel there names its pictures.
        test::usePanelOnLoopback();
        // Port 0 lets the system pick a free port, so parallel runs don't collide; url() reads the
        // chosen one back.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // drained each time.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The second word of the request line is the path: "GET /ok.png HTTP/1.1"
                    // gives "/ok.png". value(1) returns an empty array when there is no second
                    // word, where an index would go out of range.
                    const QByteArray path = socket->readAll().split(' ').value(1);
                    paths << QString::fromLatin1(path);
                    if (path != "/huge.png") {
                        QImage image(40, 30, QImage::Format_RGB32);
                        image.fill(Qt::green);
                        QByteArray png;
                        QBuffer buffer(&png);
                        buffer.open(QIODevice::WriteOnly);
                        image.save(&buffer, "PNG");
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                      QByteArray::number(png.size()) + "\r\nConnection: close\r\n\r\n" + png);
                        socket->disconnectFromHost();
                        return;
                    }
                    // No Content-Length is sent, so the body ends only when the connection closes.
                    // The client cannot turn the picture down by its announced size and has to
                    // count what it reads.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
                    connect(socket, &QTcpSocket::disconnected, this, [this] { hugeEnded = true; });
                    // Writes the next chunk only once the socket's own buffer is empty, which
                    // keeps hugeSent close to what the client really takes. Without that check all
                    // 96 MiB could be queued at once and the count would say nothing about the
                    // cap. In full it takes 384 chunks of 256 KiB.
                    const auto more = [this, socket] {
                        if (socket->state() != QAbstractSocket::ConnectedState ||
                            socket->bytesToWrite() > 0 || hugeSent >= hugeBytes)
                            return;
                        const qint64 chunk = 256 * 1024;
                        socket->write(QByteArray(chunk, '\0'));
                        hugeSent += chunk;
                    };
                    // Each completed write asks for the next chunk; the direct call below sends
                    // the first one, as no write of the body has happened yet to start the chain.
                    connect(socket, &QTcpSocket::bytesWritten, socket, more);
                    more();
                });
            }
        });
    }
    QString url(const char *path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(QLatin1String(path));
    }
};

} // namespace

// Pictures inside an article's (or a notice's) HTML come through the
// application's capped loader: a huge one is cut off after a few megabytes,
// not read whole by the renderer.
TEST(SupportSmoke, PicturesInsideRichTextAreReadOnlyUpToTheCap) {
    PictureServer web;
    ASSERT_TRUE(web.server.isListening());
    SupportWorld world;
    fill(world);
    world.webView = false;
    // The address is written as HTML, with the ampersand escaped. The server must see it as a
    // plain "&", which the check on the recorded paths confirms.
    const QString body =
        QStringLiteral("<p>Look<img src=\"%1\"><img src=\"%2\" width=\"40\" height=\"30\"></p>")
            .arg(web.url("/huge.png"), web.url("/ok.png?a=1&amp;b=2"));
    // The body holds quotes, so it needs escaping before it can stand in a QML expression. Writing
    // it as a one-element JSON array does that, and cutting off the first and last character
    // removes the brackets: ["a"] becomes "a".
    const QString properties =
        QStringLiteral("{ article: { id: 1, title: \"Pictures\", body: %1 } }")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1));
    test::QmlUi ui;
    ASSERT_NE(ui.openDocument(
                  test::supportPageDocument(QStringLiteral("KnowledgeArticlePage"), properties, {900, 700})),
              nullptr)
        << ui.report();
    // Waits for both requests, since the order in which the two pictures are fetched is not fixed.
    ASSERT_TRUE(test::waitUntil([&] { return web.paths.size() >= 2; }, 20000))
        << web.paths.join(' ').toStdString();
    EXPECT_TRUE(web.paths.contains(QStringLiteral("/ok.png?a=1&b=2"))) << web.paths.join(' ').toStdString();
    // Reading stopped at the cap, and the client went: what the server got
    // out stays near the cap.
    EXPECT_TRUE(
        test::waitUntil([&] { return web.hugeEnded || web.hugeSent >= PictureServer::hugeBytes; }, 20000));
    // The factor of four leaves room for data still in the buffers between server and client, yet
    // stays far below the full size.
    EXPECT_LT(web.hugeSent, 4 * RemoteImageLimits::maxPictureBytes);
    QQuickItem *text = ui.item(QStringLiteral("articleBody"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    // The refused picture is one the view says it has no image for; nothing else goes wrong.
    for (const QString &problem : ui.problems())
        EXPECT_TRUE(problem.contains(QStringLiteral("QQuickText: no image"))) << problem.toStdString();
}

// A notice whose body ends in an unterminated "<img src=file:...": the
// pop-up's summary and the list's preview show text, never the file.
TEST(SupportSmoke, AnUnterminatedPictureTagAtTheEndOfANoticeDrawsNothing) {
    test::MarkupCanary canary;
    ASSERT_TRUE(canary.ready());
    // The tag lacks its closing bracket and asks for 4000 by 4000, so a renderer that completes it
    // by itself would give itself away by its size.
    Notice notice = test::sampleNotice(
        1, QStringLiteral("Maintenance"),
        QStringLiteral("<p>Tonight</p><img src=\"%1\" width=4000 height=4000").arg(canary.pictureUrl()));
    SupportWorld world;
    test::QmlUi ui;
    ASSERT_NE(ui.openPage(QStringLiteral("shell/PagePlaceholder.qml"), {800, 600}), nullptr) << ui.report();
    // The summary is made by the same function whose result is checked below, not typed in by
    // hand, so the test covers the step from the notice's body to plain text.
    QVariantMap shown = support::noticeMap(notice, 0);
    // Rules out the notice's own header image, leaving the body as the only place a picture could
    // come from.
    shown.insert(QStringLiteral("hasImage"), false);
    QCoro::Task<QVariant> answer = Dialogs::instance()->showCommonDialog(
        QStringLiteral("pages/support/NoticeDialog.qml"), {{QStringLiteral("notice"), shown}});
    test::renderFrames(400);
    QQuickItem *summary = ui.item(QStringLiteral("noticeSummary"));
    ASSERT_NE(summary, nullptr) << ui.report();
    EXPECT_EQ(summary->property("text").toString(), QStringLiteral("Tonight"));
    // One word of text stays far below 200, while a picture drawn at the requested 4000 would go
    // far beyond it.
    EXPECT_LT(summary->implicitHeight(), 200);
    QMetaObject::invokeMethod(ui.item(QStringLiteral("noticeViewAll")), "clicked");
    test::renderFrames(200);
    // Only the fact that the dialog answered matters here; waiting for it also lets the task
    // finish while the UI still exists.
    EXPECT_TRUE(test::runTask(std::move(answer), 3000).has_value());
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}
