// Grabs the help pages to PNG files for looking at by eye, light and dark,
// wide and narrow. Needs a real X server (run under xvfb-run); skips itself
// without one.

#include "help_world.h"
#include "support/qml_smoke.h"
#include "support/run_task.h"
#include "ui/widgets/dialogs.h"

#include <gtest/gtest.h>

// Renders the support pages from a world of sample data and saves one picture per combination of
// page, size and theme. The first test walks a table of entries; for each it builds a new world
// and UI, opens the page, presses a button if the entry names one, and saves under a name made
// from page, button, width and theme. The second does the same for the notice dialog over a
// placeholder page, then closes it through its own button. Both also fail when QML reports a
// problem, so a picture of a broken page does not pass quietly.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

// Gives the pages contrasting content to draw: a tagged notice beside a plain one, two categories,
// and two tickets that differ in status and level. Call it before the UI opens, so that a page's
// first load already finds the data.
void fill(test::SupportWorld &w) {
    w.webView = false;
    w.noticeList = NoticeList{
        {test::sampleNotice(1, QStringLiteral("【重要】维护通知"),
                            QStringLiteral("<p>Nodes restart <b>tonight</b> from 02:00 to 03:00.</p>"),
                            QStringList{"弹窗"}),
         test::sampleNotice(2, QStringLiteral("New plans for the spring"),
                            QStringLiteral("<ul><li>Faster lines</li><li>Lower prices</li></ul>"))},
        2};
    // Index 1 is the second notice, the one with the bullet list. The list is held in an optional,
    // so it has to be assigned before this line reaches into it.
    w.noticeList->notices[1].imgUrl = QString();
    w.categories = {
        {QStringLiteral("Getting started"),
         {{1, QStringLiteral("First steps"), QStringLiteral("# Hi"), QStringLiteral("Getting started"), {}},
          {2, QStringLiteral("Import the subscription"), QString(), QStringLiteral("Getting started"), {}}}},
        {QStringLiteral("Troubleshooting"),
         {{3, QStringLiteral("No connection after sign-in"), QString(), {}, {}}}}};
    w.tickets = {test::sampleTicket(1, QStringLiteral("Slow nodes in the evening"), 0),
                 test::sampleTicket(2, QStringLiteral("Refund for the yearly plan"), 1)};
    w.tickets[1].level = 2;
    w.ticket = test::sampleTicket(
        1, QStringLiteral("Slow nodes in the evening"), 0,
        {{QStringLiteral("Evenings are slow on every node."), 1767139200, true},
         {QStringLiteral("We moved you to another line; please try again."), 1767142800, false}});
    // A refusal stands in for the website's address, so the entries that press visitWebsite
    // picture the refused answer.
    w.website = PanelRefusal{UrlService::notConfiguredText};
}

} // namespace

// Twelve entries in two sizes and two themes make 48 pictures. The world and UI are rebuilt for
// each one, so a button pressed for one picture leaves nothing behind in the next.
TEST(SupportScreenshots, PagesInLightAndDarkWideAndNarrow) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    // The messages are left empty on purpose: the conversation in the picture has to come from the
    // world's own ticket, through the page's load.
    const QString ticket = QStringLiteral(
        "{ ticket: { id: 1, subject: \"Slow nodes in the evening\", status: 0, level: 1, messages: [] } }");
    const QString article = QStringLiteral(
        "{ article: { id: 1, title: \"First steps\", hasCategory: true, category: \"Getting started\", "
        "updatedAt: "
        "1767139200, body: \"# First steps\\n\\nSign in, let the client **import** the subscription, then "
        "switch "
        "the proxy on.\\n\\nUse `Ctrl+R` to refresh. See [the guide](https://example.test/guide).\" } }");
    struct Page {
        const char *name;
        QString properties;
        const char *after; // a button pressed before the grab, or empty
        QString over = {}; // items above the page
    };
    const QList<Page> pages{
        {"AnnouncementsPage", QStringLiteral("{}"), ""},
        {"AnnouncementsPage", QStringLiteral("{}"), "noticeCard"},
        {"KnowledgePage", QStringLiteral("{}"), ""},
        {"KnowledgeArticlePage", article, ""},
        {"TicketListPage", QStringLiteral("{}"), ""},
        {"TicketListPage", QStringLiteral("{}"), "ticketCreate"},
        {"TicketListPage", QStringLiteral("{}"), "",
         QStringLiteral("CustomerServiceButton { anchors.fill: parent; stack: stack }")},
        {"TicketDetailPage", ticket, ""},
        {"CustomerSupportPage", QStringLiteral("{}"), ""},
        {"StandaloneWebsiteCard", QStringLiteral("{}"), "visitWebsite"},
        {"WebsiteAccessPage", QStringLiteral("{}"), ""},
        {"WebsiteViewPage", QStringLiteral("{ url: \"https://www.example.test/\" }"), ""}};
    for (const QSize size : {QSize(1000, 700), QSize(420, 760)}) {
        for (const Page &p : pages) {
            for (const bool dark : {false, true}) {
                // The order of these locals matters: they are destroyed in reverse, so the UI goes
                // first, while the theme and the world its pages use are still there.
                test::SupportWorld world;
                fill(world);
                test::ThemeScope theme(dark);
                test::QmlUi ui;
                ASSERT_NE(ui.openDocument(test::supportPageDocument(QString::fromLatin1(p.name), p.properties,
                                                                    size, p.over)),
                          nullptr)
                    << p.name << ": " << ui.report();
                test::renderFrames(600, &world.clock);
                QString name = QString::fromLatin1(p.name);
                // An own message can only come from the fetched ticket, so finding one proves the
                // load finished before the grab.
                if (name == u"TicketDetailPage") {
                    EXPECT_NE(ui.item(QStringLiteral("ownMessage")), nullptr) << "the conversation shows";
                }
                if (*p.after) {
                    QQuickItem *button = ui.item(QString::fromLatin1(p.after));
                    ASSERT_NE(button, nullptr) << p.after;
                    // invokeMethod returns false when the item has no "clicked" to call; such an
                    // item is triggered through "opened" instead.
                    if (!QMetaObject::invokeMethod(button, "clicked"))
                        QMetaObject::invokeMethod(button, "opened");
                    test::renderFrames(600, &world.clock);
                    name += QLatin1Char('-') + QString::fromLatin1(p.after);
                }
                // This entry shares its page name with the plain ticket list. Without the suffix
                // one picture would overwrite the other.
                if (!p.over.isEmpty())
                    name += QStringLiteral("-servicebutton");
                // A width of 420 is not above 600, so pressing ticketCreate there gives
                // "support-ticketlistpage-ticketcreate-narrow-" followed by the theme's name.
                EXPECT_TRUE(ui.saveScreenshot(
                    QStringLiteral("support-%1-%2-%3")
                        .arg(name.toLower(), size.width() > 600 ? "wide" : "narrow", test::themeName(dark))))
                    << p.name;
                EXPECT_TRUE(ui.problems().isEmpty()) << p.name << ": " << ui.report();
            }
        }
    }
}

TEST(SupportScreenshots, NoticeDialog) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const bool dark : {false, true}) {
        test::SupportWorld world;
        test::ThemeScope theme(dark);
        test::QmlUi ui;
        ASSERT_NE(ui.openPage(QStringLiteral("shell/PagePlaceholder.qml"), {900, 640}), nullptr)
            << ui.report();
        const QVariantMap notice{
            {"title", "欢迎使用 Kerravo"},
            {"summary", "Nodes restart tonight from 02:00 to 03:00 &amp; the store reopens at 08:00."},
            {"hasImage", false}};
        // The task is kept, not awaited, because it finishes only when the dialog closes, and the
        // picture has to be taken while the dialog is open.
        QCoro::Task<QVariant> shown = Dialogs::instance()->showCommonDialog(
            QStringLiteral("pages/support/NoticeDialog.qml"), {{QStringLiteral("notice"), notice}});
        test::renderFrames(600);
        EXPECT_TRUE(ui.saveScreenshot(QStringLiteral("support-noticedialog-%1").arg(test::themeName(dark))));
        QMetaObject::invokeMethod(ui.item(QStringLiteral("noticeViewAll")), "clicked");
        test::renderFrames(400);
        // The button was pressed above, so this collects the dialog's answer, waiting up to 3000
        // ms, before the UI is torn down.
        test::runTask(std::move(shown), 3000);
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}
