/*
 * Opens the support pages, the notice dialog and the home frame in QML test windows and looks up
 * named items to see that they are shown. The data comes from a SupportWorld that each test
 * declares before its QmlUi, so the world outlives the window that uses it. After opening a page
 * or clicking, a test lets events, frames or the manual clock run before it looks an item up. Each
 * test ends a window's checks by expecting an empty list of QML problems, with the report printed
 * on failure.
 */
#include "support/qml_smoke.h"
#include "support_world.h"

#include "support/run_task.h"
#include "ui/pages/support/ticket_detail_page_state.h"
#include "ui/widgets/dialogs.h"

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::SupportWorld;

namespace {

// Gives the world one sample of what the pages below look for. With webView off,
// CustomerSupportPage is expected to show supportFailure and WebsiteViewPage websiteUnavailable.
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
    // The two messages are 3600 seconds apart and carry opposite flags. The ownMessage item the
    // tests wait for has to come from this ticket, since the ticket passed as a page property has
    // no messages.
    w.ticket = test::sampleTicket(1, QStringLiteral("Slow nodes"), 0,
                                  {{QStringLiteral("Evenings are slow."), 1767139200, true},
                                   {QStringLiteral("We moved you to another line."), 1767142800, false}});
}

} // namespace

TEST(SupportSmoke, PagesShowTheirContentWithoutQmlProblemsInBothThemes) {
    // An empty properties string is a marker: the page then gets one of the two longer literals
    // below. "{}" means the page is opened with no properties.
    struct Page {
        const char *name;
        const char *properties;
        const char *shown; // an item the filled page shows
    };
    const QString ticket =
        QStringLiteral("{ ticket: { id: 1, subject: \"Slow nodes\", status: 0, level: 1, messages: [] } }");
    // The doubled backslashes leave \n for QML to read, so the Markdown body has real line breaks
    // between its heading and its paragraph.
    const QString article = QStringLiteral(
        "{ article: { id: 1, title: \"First steps\", body: \"# Hi\\n\\n**bold** [a](https://x.test)\" } }");
    // Nine pages in two themes make 18 openings.
    for (const bool dark : {false, true}) {
        test::ThemeScope theme(dark);
        for (const Page &p :
             {Page{"AnnouncementsPage", "{}", "noticeCard"}, Page{"KnowledgePage", "{}", "articleTile"},
              Page{"KnowledgeArticlePage", "", "articleBody"}, Page{"TicketListPage", "{}", "ticketCard"},
              Page{"TicketDetailPage", "", "ownMessage"}, Page{"CustomerSupportPage", "{}", "supportFailure"},
              Page{"StandaloneWebsiteCard", "{}", "visitWebsite"},
              Page{"WebsiteAccessPage", "{}", "visitWebsite"},
              Page{"WebsiteViewPage", "{ url: \"https://www.example.test/\" }", "websiteUnavailable"}}) {
            // The world and the window are made anew for each page, so a problem reported at the
            // end belongs to the page named in the message.
            SupportWorld world;
            fill(world);
            test::QmlUi ui;
            QString properties = QString::fromLatin1(p.properties);
            if (properties.isEmpty())
                properties = QLatin1String(p.name) == QLatin1String("TicketDetailPage") ? ticket : article;
            ASSERT_NE(ui.openDocument(
                          test::supportPageDocument(QString::fromLatin1(p.name), properties, {900, 700})),
                      nullptr)
                << p.name << "\n"
                << ui.report();
            test::processEvents(20);
            QQuickItem *item = ui.item(QString::fromLatin1(p.shown));
            ASSERT_NE(item, nullptr) << p.name << "\n" << ui.report();
            EXPECT_TRUE(item->isVisible()) << p.name;
            EXPECT_TRUE(ui.problems().isEmpty()) << p.name << "\n" << ui.report();
        }
    }
}

// Both buttons close the same dialog, and only the answer tells them apart, so each gets a round
// with its own window.
TEST(SupportSmoke, TheNoticeDialogShowsTheSummaryAndClosesWithItsAnswer) {
    SupportWorld world;
    for (const char *button : {"noticeViewAll", "noticeDontShowAgain"}) {
        test::QmlUi ui;
        ASSERT_NE(ui.openPage(QStringLiteral("shell/PagePlaceholder.qml"), {800, 600}), nullptr)
            << ui.report();
        const QVariantMap notice{
            {"title", "Maintenance"}, {"summary", "Tonight &amp; tomorrow"}, {"hasImage", false}};
        // The task is kept, not awaited here: the dialog must stay open while the test finds its
        // items and clicks. The answer is collected afterwards, with a limit of 3000 ms.
        QCoro::Task<QVariant> shown = Dialogs::instance()->showCommonDialog(
            QStringLiteral("pages/support/NoticeDialog.qml"), {{QStringLiteral("notice"), notice}});
        test::renderFrames(400);
        QQuickItem *summary = ui.item(QStringLiteral("noticeSummary"));
        ASSERT_NE(summary, nullptr) << ui.report();
        EXPECT_TRUE(ui.item(QStringLiteral("noticeIconHeader"))->isVisible());
        // Emits the button's signal directly, so no mouse position or hit test is involved.
        QMetaObject::invokeMethod(ui.item(QString::fromLatin1(button)), "clicked");
        test::renderFrames(400);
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
    // Far beyond the right edge of a 1000 by 700 window and nearly at its top, so both coordinates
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
    // In an area 1000 wide, the stored x of 5000 becomes 934, and the stored y of 4 becomes 10.
    EXPECT_EQ(button->position(), QPointF(area->width() - 66, 10)) << "kept inside the frame";

    QMetaObject::invokeMethod(button, "clicked");
    test::processEvents(20);
    QQuickItem *chat = ui.item(QStringLiteral("customerSupportPage"));
    ASSERT_NE(chat, nullptr) << "the chat page is pushed";
    EXPECT_TRUE(chat->isVisible());
    EXPECT_TRUE(ui.item(QStringLiteral("supportFailure"))->isVisible()) << "no web view in this world";
    // The button must still exist once the chat is pushed; only its visibility changes.
    button = ui.item(QStringLiteral("customerServiceButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible()) << "not over the chat itself";
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();

    // Not stored: the right edge, above a page's floating button.
    world.serviceButton = QPointF(-1, 200);
    test::QmlUi other;
    ASSERT_NE(other.openInWindow(QStringLiteral("shell/HomeFrame.qml"), {800, 600}), nullptr);
    test::processEvents(20);
    button = other.item(QStringLiteral("customerServiceButton"));
    ASSERT_NE(button, nullptr);
    area = button->parentItem();
    // The x of -1 marks the position as unset, so the y of 200 does not count either. An area of
    // 800 by 600 would put the button at 728, 448.
    EXPECT_EQ(button->position(), QPointF(area->width() - 72, area->height() - 152));
    EXPECT_TRUE(other.problems().isEmpty()) << other.report();
}

// The conversation in its window, on the manual clock moving a frame's worth
// at a time: one fetch when it opens, one per 30 s after that; a failed
// refresh keeps the conversation on screen and the next one still comes.
TEST(SupportSmoke, TheConversationRefreshesOncePerIntervalInItsWindow) {
    SupportWorld world;
    fill(world);
    const Ticket loaded = *world.ticket;
    // The first fetch gets the conversation and the second gets nothing, which stands for the
    // failed refresh.
    world.ticketAnswers = {loaded, std::nullopt};
    test::QmlUi ui;
    ASSERT_NE(ui.openDocument(test::supportPageDocument(
                  QStringLiteral("TicketDetailPage"),
                  QStringLiteral("{ ticket: { id: 1, subject: \"Slow nodes\", status: 0, level: 1 } }"),
                  {900, 700})),
              nullptr)
        << ui.report();
    const auto fetches = [&] { return world.calls.count(QStringLiteral("ticket 1")); };
    // Events are handled after every 20 ms, so a timer that comes due can start its fetch before
    // the clock moves on. One big jump would not show how often the page fetches.
    const auto step = [&](Clock::Duration span) {
        for (Clock::Duration done{0}; done < span; done += Clock::Duration(20)) {
            world.clock.advance(Clock::Duration(20));
            QCoreApplication::processEvents();
        }
    };
    // Stops 0.1 s before the first refresh is due: with the 30 s interval the clock has moved 29.9
    // s, and only the opening fetch may have happened.
    step(TicketDetailPageState::refreshInterval - Clock::Duration(100));
    EXPECT_EQ(fetches(), 1) << world.calls.join(',').toStdString();
    ASSERT_NE(ui.item(QStringLiteral("ownMessage")), nullptr);
    // Crosses the interval, to 30.1 s, which must bring exactly one more fetch.
    step(Clock::Duration(200));
    EXPECT_EQ(fetches(), 2) << "the refresh, which fails";
    // Gives the failed answer time to reach the page before the message is looked up again.
    step(Clock::Duration(100));
    QQuickItem *own = ui.item(QStringLiteral("ownMessage"));
    ASSERT_NE(own, nullptr) << "the failed refresh keeps the conversation";
    EXPECT_TRUE(own->isVisible());
    // Moves from 30.2 s to 60.2 s, past the second refresh but well short of a third.
    step(TicketDetailPageState::refreshInterval);
    EXPECT_EQ(fetches(), 3) << "and the refresh goes on";
    EXPECT_NE(ui.item(QStringLiteral("ownMessage")), nullptr);
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}
