// Grabs the wallet pages and dialogs to PNG files for looking at by eye,
// light and dark, wide and narrow. Needs a real X server (run under
// xvfb-run); skips itself without one.

#include "support/qml_smoke.h"
#include "wallet_world.h"

#include <QQmlProperty>

#include <gtest/gtest.h>

// The QML module is linked in as a static plugin that no C++ code refers to. Without this line the
// linker could drop it, and the pages' import of Kerravo.Ui would fail.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

// The page is a path without the leading "pages/" and the ".qml" ending, which are added on
// opening. The name goes into the picture's file name and has to differ between shots, or one
// would overwrite another.
struct Shot {
    const char *name;
    const char *page;
    int tab; // -1: none
};

// A dialog over the window, as the dialog host shows it.
QByteArray dialogWindow(const QString &document, const QString &properties, QSize size) {
    // The two sizes are filled in first, then the last three places in a single call, so a percent
    // sign within the properties is not taken for a place to fill. The properties are a JavaScript
    // object pasted into the source and copied onto the dialog once it has loaded, so it is first
    // created with its defaults.
    return QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\n"
                          "import Kerravo.Ui\n"
                          "ApplicationWindow { width: %1; height: %2; visible: true; color: Theme.scrim; %5"
                          "Loader { anchors.centerIn: parent; source: \"qrc:/Kerravo/Ui/%3\"; "
                          "onLoaded: { const p = %4; for (const k in p) item[k] = p[k] } } }")
        .arg(size.width())
        .arg(size.height())
        .arg(document, properties, QLatin1String(test::shellWindowLook))
        .toUtf8();
}

} // namespace

// Five shots, two themes and two sizes make twenty pictures. The recharge page appears twice, the
// second time with its records tab open.
TEST(WalletScreenshots, PagesInLightAndDarkWideAndNarrow) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const Shot &s :
         {Shot{"recharge", "wallet/WalletRechargePage", -1}, Shot{"records", "wallet/WalletRechargePage", 1},
          Shot{"giftcard", "wallet/GiftCardPage", -1}, Shot{"invite", "wallet/InvitePage", -1},
          Shot{"withdraw", "wallet/CommissionWithdrawPage", -1}}) {
        for (const bool dark : {false, true}) {
            for (const QSize size : {QSize(960, 720), QSize(420, 780)}) {
                // Built anew for each picture, so nothing carries over from the one before. It is
                // declared before the window and is therefore destroyed after it.
                test::WalletWorld world;
                // Has to be set before the page opens, so that its first load already finds these
                // methods.
                world.fake.commConfig = CommissionConfig::fromJson(
                    json::parse(R"({"withdraw_methods": ["支付宝", "USDT", "bank"]})"));
                test::ThemeScope theme(dark);
                test::QmlUi ui;
                ASSERT_NE(ui.openPage(QStringLiteral("pages/%1.qml").arg(QLatin1String(s.page)), size),
                          nullptr)
                    << s.name << ": " << ui.report();
                test::renderFrames(300, &world.fake.clock);
                if (s.tab >= 0) {
                    QQmlProperty(ui.item(QStringLiteral("walletTabs")), QStringLiteral("currentIndex"))
                        .write(s.tab);
                    // The picture would otherwise be taken before the newly chosen tab has been
                    // drawn.
                    test::renderFrames(300, &world.fake.clock);
                }
                // A width of 960 is named wide and 420 narrow, which gives names such as
                // "wallet-records-", then the theme, then "-narrow".
                EXPECT_TRUE(ui.saveScreenshot(
                    QStringLiteral("wallet-%1-%2-%3")
                        .arg(QLatin1String(s.name), test::themeName(dark),
                             size.width() > 600 ? QStringLiteral("wide") : QStringLiteral("narrow"))))
                    << s.name;
                // Checked last, so problems that arise while drawing or switching tabs count as
                // well.
                EXPECT_TRUE(ui.problems().isEmpty()) << s.name << ": " << ui.report();
            }
        }
    }
}

TEST(WalletScreenshots, DialogsInLightAndDark) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    // The document is a path below the module's resource root, and the properties are JavaScript
    // source. "({})" is an empty object, which leaves the dialog at its defaults.
    struct Dialog {
        const char *name;
        const char *document;
        const char *properties;
    };
    // The gift row needs the js delimiter on its raw string: its text contains a closing bracket
    // followed by a quote, after "valid", which would end an ordinary raw string there.
    for (const Dialog &d :
         {Dialog{"scan", "pages/wallet/ScanToPayDialog.qml",
                 R"({ payload: "weixin://wxpay/bizpayurl?pr=abc123" })"},
          Dialog{"pending", "pages/wallet/PendingOrderSheet.qml",
                 R"({ amountText: "CN¥50", tradeNo: "2026121600001234" })"},
          Dialog{"transfer", "pages/wallet/TransferDialog.qml", R"({ available: 99900 })"},
          Dialog{"waiting", "pages/wallet/WaitingPaymentDialog.qml", "({})"},
          Dialog{"success", "pages/wallet/RechargeSuccessDialog.qml", "({})"},
          Dialog{"gift", "pages/wallet/GiftResultDialog.qml",
                 R"js({ message: "Redemption successful", templateName: "Spring card", rows: [
                      { title: "🎁 Blind box opened successfully", value: "Got Balance CN¥10.00 (30days valid)",
                        tone: "warning", icon: "redeem" },
                      { title: "Invite Code", value: "5", tone: "purple", icon: "redeem" }] })js"}}) {
        for (const bool dark : {false, true}) {
            test::WalletWorld world;
            test::ThemeScope theme(dark);
            test::QmlUi ui;
            // The properties are read as UTF-8 because they hold an emoji and the ¥ sign; as
            // Latin-1 those would come out garbled in the picture.
            ASSERT_NE(ui.openDocument(dialogWindow(QString::fromLatin1(d.document),
                                                   QString::fromUtf8(d.properties), {600, 640})),
                      nullptr)
                << d.name << ": " << ui.report();
            test::renderFrames(300, &world.fake.clock);
            EXPECT_TRUE(ui.saveScreenshot(
                QStringLiteral("wallet-dialog-%1-%2").arg(QLatin1String(d.name), test::themeName(dark))))
                << d.name;
            EXPECT_TRUE(ui.problems().isEmpty()) << d.name << ": " << ui.report();
        }
    }
}
