/*
 * Opens the wallet's pages and dialogs over the faked services of a WalletWorld and checks what a
 * user would see: items, texts, tabs, pulling to reload, a change of language and the picture of a
 * payment code. Where a test opens a window, it builds the world first so that the world outlives
 * it. It then lets events run before looking items up by name, since content arrives only after
 * loading. The menu test drives the page's state object without a window.
 */
#include "support/markup_canary.h"
#include "support/qml_smoke.h"
#include "support/quiet_services.h"
#include "support/run_task.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_ui.h"
#include "ui/pages/account/mine_page_state.h"
#include "ui/widgets/dialogs.h"
#include "wallet_world.h"

#include <QFont>
#include <QImage>
#include <QQmlProperty>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::WalletWorld;

TEST(WalletSmoke, PagesShowTheirContentWithoutQmlProblemsInBothThemes) {
    struct Page {
        const char *path;
        const char *shown; // an item a filled page shows
    };
    // The theme is set before a page is created and spans all four pages, while each page gets its
    // own world and window.
    for (const bool dark : {false, true}) {
        test::ThemeScope theme(dark);
        for (const Page &p : {Page{"pages/wallet/WalletRechargePage.qml", "walletMethod1"},
                              Page{"pages/wallet/GiftCardPage.qml", "giftRedeem"},
                              Page{"pages/wallet/InvitePage.qml", "inviteFigure4"},
                              Page{"pages/wallet/CommissionWithdrawPage.qml", "withdrawMethod2"}}) {
            WalletWorld world;
            test::QmlUi ui;
            QQuickItem *page = ui.openInWindow(QString::fromLatin1(p.path), {720, 800});
            ASSERT_NE(page, nullptr) << p.path << "\n" << ui.report();
            // Gives the page's loading time to finish. Looked up straight after opening, the items
            // made from loaded data might not exist yet.
            test::processEvents(10);
            QQuickItem *shown = ui.item(QString::fromLatin1(p.shown));
            ASSERT_NE(shown, nullptr) << p.path;
            // Being found is not enough: an item that exists but is hidden would pass the lookup
            // as well.
            EXPECT_TRUE(shown->isVisible()) << p.path;
            EXPECT_TRUE(ui.problems().isEmpty()) << p.path << "\n" << ui.report();
        }
    }
}

// Three windows share one world, each in its own block so that it is closed before the next one
// opens.
TEST(WalletSmoke, TheRecordsTabShowsTheCardsAndTheInvitePageTheCode) {
    WalletWorld world;
    {
        test::QmlUi ui;
        ASSERT_NE(ui.openPage(QStringLiteral("pages/wallet/WalletRechargePage.qml"), {720, 800}), nullptr)
            << ui.report();
        test::processEvents(10);
        // The tabs' labels as written, the way the shell's window shows them.
        for (const char *tab : {"walletRechargeTab", "walletRecordsTab"}) {
            QQuickItem *button = ui.item(QString::fromLatin1(tab));
            ASSERT_NE(button, nullptr) << tab;
            // Capitalization changes only how the label is drawn, not its text, so comparing texts
            // would miss a style that shows it in capitals.
            EXPECT_EQ(button->property("font").value<QFont>().capitalization(), QFont::MixedCase) << tab;
        }
        QQmlProperty(ui.item(QStringLiteral("walletTabs")), QStringLiteral("currentIndex")).write(1);
        test::processEvents(10);
        QQuickItem *card = ui.item(QStringLiteral("walletRecord0"));
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(test::showsText(card, QStringLiteral("Tap to pay or cancel")));
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
    {
        // The withdrawal page's records: the panel lists none, and the tab says so.
        test::QmlUi ui;
        QQuickItem *page =
            ui.openInWindow(QStringLiteral("pages/wallet/CommissionWithdrawPage.qml"), {720, 800});
        ASSERT_NE(page, nullptr) << ui.report();
        test::processEvents(10);
        QQmlProperty(ui.item(QStringLiteral("withdrawTabs")), QStringLiteral("currentIndex")).write(1);
        test::processEvents(10);
        QQuickItem *records = ui.item(QStringLiteral("withdrawRecordsView"));
        ASSERT_NE(records, nullptr);
        EXPECT_TRUE(records->isVisible());
        EXPECT_TRUE(test::showsText(records, QStringLiteral("No withdrawal records")));
        // The methods belong to the other tab, which hides its items and keeps them, so the lookup
        // still finds one.
        EXPECT_FALSE(ui.item(QStringLiteral("withdrawMethod2"))->isVisible());
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
    {
        test::QmlUi ui;
        QQuickItem *page = ui.openInWindow(QStringLiteral("pages/wallet/InvitePage.qml"), {720, 800});
        ASSERT_NE(page, nullptr) << ui.report();
        test::processEvents(10);
        EXPECT_TRUE(test::showsText(page, QStringLiteral("KV8Q2M")));
        EXPECT_TRUE(test::showsText(page, QStringLiteral("Z9PLX3")));
        // Let go while pulled well past its top, the page loads again; a
        // slight pull does nothing.
        const qsizetype loads = world.fake.calls.count(QStringLiteral("invite"));
        QQuickItem *scroll = ui.item(QStringLiteral("inviteScroll"));
        ASSERT_NE(scroll, nullptr);
        QObject *flick = scroll->property("contentItem").value<QObject *>();
        ASSERT_NE(flick, nullptr);
        // With this setting a drag may go past the edge but a flick stops at it. A list that stops
        // at its bounds could never be pulled down far enough to reload.
        EXPECT_EQ(flick->property("boundsBehavior").toInt(), 1) << "DragOverBounds";
        // A negative contentY means the content is pulled below its top. Position and end of drag
        // are set by hand in place of a real gesture: letting go at -20 must not load, at -80 it
        // must.
        for (const int pulled : {-20, -80}) {
            flick->setProperty("contentY", pulled);
            QMetaObject::invokeMethod(flick, "dragEnded");
            test::processEvents(10);
        }
        EXPECT_EQ(world.fake.calls.count(QStringLiteral("invite")), loads + 1)
            << world.fake.calls.join(u' ').toStdString();
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

// The dialogs are opened without any properties, so their defaults alone have to carry them
// through loading.
TEST(WalletSmoke, DialogsLoadWithoutQmlProblems) {
    WalletWorld world;
    for (const char *path :
         {"pages/wallet/PendingOrderSheet.qml", "pages/wallet/ScanToPayDialog.qml",
          "pages/wallet/WaitingPaymentDialog.qml", "pages/wallet/RechargeSuccessDialog.qml",
          "pages/wallet/GiftResultDialog.qml", "pages/wallet/TransferDialog.qml"}) {
        test::QmlUi ui;
        ASSERT_NE(ui.open(QString::fromLatin1(path)), nullptr) << path << "\n" << ui.report();
        test::processEvents(10);
        EXPECT_TRUE(ui.problems().isEmpty()) << path << "\n" << ui.report();
    }
}

TEST(WalletSmoke, ThePersonalCentresMenuOpensTheWalletPagesThemselves) {
    for (const PanelType type : {PanelType::v2board, PanelType::xboard}) {
        // Starts from services that do nothing and replaces just the panel type, which decides
        // what the menu offers. The type is captured by value.
        AccountServices account = test::quiet<AccountServices>();
        account.panelType = [type] { return type; };
        // The override lasts as long as this object, so it has to stand before setUp and remain
        // until the state is disposed of.
        PageServices<AccountServices>::Override installed(std::move(account));
        WalletWorld world;
        MinePageState mine;
        mine.setUp();
        test::processEvents(5);
        QStringList documents;
        // The action of a wallet entry is the path of its document; entries without an action add
        // an empty text, which matches none of the pages.
        for (const QVariant &entry : mine.menu())
            documents << entry.toMap().value(QStringLiteral("action")).toString();
        const QStringList wallet{QStringLiteral("pages/wallet/GiftCardPage.qml"),
                                 QStringLiteral("pages/wallet/WalletRechargePage.qml"),
                                 QStringLiteral("pages/wallet/InvitePage.qml")};
        for (const QString &document : wallet) {
            // The wallet is not offered on XBoard.
            const bool offered = type != PanelType::xboard || !document.contains(u"WalletRecharge");
            EXPECT_EQ(documents.contains(document), offered) << document.toStdString();
            EXPECT_EQ(AccountUi::pageUrl(document), QUrl(QStringLiteral("qrc:/Kerravo/Ui/") + document))
                << document.toStdString();
        }
        // Ends what setUp began while the services it uses are still installed.
        mine.dispose();
    }
}

// The page stays open throughout, so new texts can only come from bindings that run again,
// including the amounts that C++ code formats.
TEST(WalletSmoke, ALanguageChangeRedrawsTheWalletAndItsAmounts) {
    WalletWorld world;
    test::QmlUi ui;
    QQuickItem *page = ui.openInWindow(QStringLiteral("pages/wallet/WalletRechargePage.qml"), {720, 800});
    ASSERT_NE(page, nullptr) << ui.report();
    test::processEvents(10);
    EXPECT_TRUE(test::showsText(page, QStringLiteral("CN¥123.45")));
    {
        test::LanguageScope chinese(QStringLiteral("zh_CN"));
        test::processEvents(10);
        EXPECT_TRUE(test::showsText(page, QStringLiteral("账户余额")));
        EXPECT_TRUE(test::showsText(page, QStringLiteral("¥123.45")));
        // "CN¥123.45" ends in "¥123.45", so finding the shorter text might not prove a redraw. The
        // longer one being gone does.
        EXPECT_FALSE(test::showsText(page, QStringLiteral("CN¥123.45")));
    }
    // The language scope ended with the block above, so the page now has to return to English by
    // itself.
    test::processEvents(10);
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Account Balance")));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

// Scan to pay with a checkout that names a file of this machine as its code:
// the file is never shown; only http(s) pictures are, through the loader.
TEST(WalletSmoke, ScanToPayNeverShowsALocalFileAsTheCode) {
    test::MarkupCanary canary(200);
    // Without a usable picture behind the link, an empty image would prove nothing.
    ASSERT_TRUE(canary.ready());
    WalletWorld world;
    test::QmlUi ui;
    ASSERT_NE(ui.openPage(QStringLiteral("shell/PagePlaceholder.qml"), {800, 700}), nullptr) << ui.report();
    // The task finishes only when the dialog closes, so it is kept here while the test works with
    // the open dialog. Waiting for it at this point would never end.
    QCoro::Task<QVariant> shown = Dialogs::instance()->showCommonDialog(
        QStringLiteral("pages/wallet/ScanToPayDialog.qml"),
        {{QStringLiteral("payload"), canary.pictureUrl()}, {QStringLiteral("tradeNo"), "T1"}});
    // Long enough for a wrongly accepted picture to load and show up, so that the checks below
    // mean something.
    test::renderFrames(400);
    QQuickItem *picture = ui.item(QStringLiteral("qrImage"));
    ASSERT_NE(picture, nullptr) << ui.report();
    // The source must stay empty, so the link is not even handed to the image; status and
    // visibility then confirm that nothing was drawn.
    EXPECT_TRUE(picture->property("source").toUrl().isEmpty());
    EXPECT_NE(picture->property("status").toInt(), 1 /* Image.Ready */);
    EXPECT_FALSE(picture->isVisible());
    // Closes the dialog through its own cancel button, which lets the pending task complete.
    QMetaObject::invokeMethod(ui.item(QStringLiteral("qrCancel")), "clicked");
    test::renderFrames(200);
    // The task can only be moved, and a value within the time limit shows that the dialog really
    // ended. What it answered is not looked at.
    EXPECT_TRUE(test::runTask(std::move(shown), 3000).has_value());
}
