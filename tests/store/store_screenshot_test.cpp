// Grabs the store pages to PNG files for looking at by eye: light and dark,
// wide and narrow. Needs a real X server (run under xvfb-run).

#include "store_world.h"
#include "support/qml_smoke.h"

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

TEST(StoreScreenshots, PagesAndDialogs) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    struct Shot {
        const char *name;
        const char *page;
        const char *properties;
        const char *dialog;
        const char *dialogProperties;
        const char *style;
        const char *popup = ""; // a popup of the page opened over it
    };
    const Shot shots[] = {
        {"hub", "pages/store/StorePage.qml", "{}", "", "{}", "classic"},
        {"classic", "pages/store/PlanStorePage.qml", "{}", "", "{}", "classic"},
        {"modern", "pages/store/PlanStorePage.qml", "{}", "", "{}", "modern"},
        {"sheet", "pages/store/PlanStorePage.qml", "{}", "", "{}", "classic", "planSheet"},
        {"payment", "pages/store/PaymentPage.qml", test::pendingOrderQml(), "", "{}", "classic"},
        {"history", "pages/store/OrderHistoryPage.qml", "{}", "", "{}", "classic"},
        {"qr", "pages/store/PaymentPage.qml", test::pendingOrderQml(), "widgets/QrPayDialog.qml",
         "{ payload: \"weixin://wxpay/bizpayurl?pr=demo\" }", "classic"},
        {"confirm", "pages/store/PlanStorePage.qml", "{}", "pages/store/PurchaseConfirmDialog.qml",
         "{ planName: \"Basic\", total: \"CN¥96\", balance: \"CN¥10.00\", useBalance: true }", "classic"},
        {"result", "pages/store/PlanStorePage.qml", "{}", "pages/store/PaymentResultDialog.qml", "{}",
         "classic"},
    };
    for (const Shot &shot : shots) {
        for (const bool dark : {false, true}) {
            for (const QSize size : {QSize(1000, 760), QSize(390, 760)}) {
                test::StoreWorld world;
                world.balance = 1000;
                world.ordersAnswer = test::orderPage(json::array({json{{"trade_no", "2026121619000012345678"},
                                                                       {"status", 0},
                                                                       {"total_amount", 1990},
                                                                       {"period", "month_price"},
                                                                       {"created_at", 1765900000},
                                                                       {"plan", {{"name", "Basic"}}}},
                                                                  json{{"trade_no", "2026121019000087654321"},
                                                                       {"status", 3},
                                                                       {"total_amount", 9600},
                                                                       {"period", "year_price"},
                                                                       {"created_at", 1765400000},
                                                                       {"plan", {{"name", "PRO Max"}}}}}));
                StoreServices services = world.services();
                const QString style = QString::fromLatin1(shot.style);
                services.readString = [style](QString) -> std::optional<QString> { return style; };
                StorePageServices::Override installed(services);
                test::ThemeScope theme(dark);
                test::QmlUi ui;
                ASSERT_NE(ui.openDocument(test::storeDocument(shot.page, size, shot.properties, shot.dialog,
                                                              shot.dialogProperties)),
                          nullptr)
                    << shot.name << ": " << ui.report();
                if (*shot.popup) {
                    test::processEvents(10);
                    QObject *popup = ui.window->findChild<QObject *>(QString::fromLatin1(shot.popup));
                    ASSERT_NE(popup, nullptr) << shot.name;
                    QMetaObject::invokeMethod(popup, "open");
                }
                test::renderFrames(800, &world.clock);
                EXPECT_TRUE(ui.saveScreenshot(
                    QStringLiteral("store-%1-%2-%3")
                        .arg(QLatin1String(shot.name), test::themeName(dark),
                             size.width() > 600 ? QStringLiteral("wide") : QStringLiteral("narrow"))))
                    << shot.name;
                EXPECT_TRUE(ui.problems().isEmpty()) << shot.name << ": " << ui.report();
            }
        }
    }
}
