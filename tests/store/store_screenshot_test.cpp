// Grabs the store pages to PNG files for looking at by eye: light and dark,
// wide and narrow. Needs a real X server (run under xvfb-run).

#include "store_world.h"
#include "support/qml_smoke.h"

#include <gtest/gtest.h>

// A statically linked QML plugin has to be imported by name, or the engine would not find the
// module's types.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

TEST(StoreScreenshots, PagesAndDialogs) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    // One row for each subject. The properties are QML object literals kept as text, and an empty
    // dialog or popup means there is none. Each row gives four pictures for each of its languages,
    // two themes by two sizes, so a row with two more languages gives twelve.
    struct Shot {
        const char *name;
        const char *page;
        const char *properties;
        const char *dialog;
        const char *dialogProperties;
        const char *style;
        const char *popup = ""; // a popup of the page opened over it
        // The languages it is taken in besides English, by stored name.
        QStringList languages = {};
        bool noMethods = false; // the panel offers no payment method
    };
    // Used for the rows that are also taken in Japanese and Russian.
    const QStringList others{QStringLiteral("ja"), QStringLiteral("ru")};
    const Shot shots[] = {
        {"hub", "pages/store/StorePage.qml", "{}", "", "{}", "classic"},
        {"classic", "pages/store/PlanStorePage.qml", "{}", "", "{}", "classic"},
        {"modern", "pages/store/PlanStorePage.qml", "{}", "", "{}", "modern"},
        {"sheet", "pages/store/PlanStorePage.qml", "{}", "", "{}", "classic", "planSheet"},
        {"payment", "pages/store/PaymentPage.qml", test::pendingOrderQml(), "", "{}", "classic", "", others},
        {"payment-nomethod",
         "pages/store/PaymentPage.qml",
         test::pendingOrderQml(),
         "",
         "{}",
         "classic",
         "",
         {},
         true},
        {"history", "pages/store/OrderHistoryPage.qml", "{}", "", "{}", "classic"},
        {"qr", "pages/store/PaymentPage.qml", test::pendingOrderQml(), "widgets/QrPayDialog.qml",
         "{ payload: \"weixin://wxpay/bizpayurl?pr=demo\" }", "classic"},
        {"confirm", "pages/store/PlanStorePage.qml", "{}", "pages/store/PurchaseConfirmDialog.qml",
         "{ total: \"CN¥96\" }", "classic", "", others},
        {"reminder", "pages/store/PlanStorePage.qml", "{}", "pages/store/UnpaidOrderDialog.qml",
         "{ message: \"您有未付款的订单，请先支付或取消\" }", "classic", "", others},
        {"tip", "pages/store/PaymentPage.qml", test::pendingOrderQml(), "pages/store/PaymentTipDialog.qml",
         "{}", "classic", "", others},
        {"result", "pages/store/PlanStorePage.qml", "{}", "pages/store/PaymentResultDialog.qml", "{}",
         "classic"},
    };
    for (const Shot &shot : shots) {
        for (const QString &language : QStringList{QStringLiteral("en")} + shot.languages) {
            for (const bool dark : {false, true}) {
                for (const QSize size : {QSize(1000, 760), QSize(420, 760)}) {
                    // A new world for each picture, so nothing done for one of them shows up in
                    // the next.
                    test::StoreWorld world;
                    world.balance = 1000;
                    if (shot.noMethods)
                        world.methods.clear();
                    // One pending and one completed order, so the history page has both kinds of
                    // card to draw. The times are fixed numbers.
                    world.ordersAnswer =
                        test::orderPage(json::array({json{{"trade_no", "2026121619000012345678"},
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
                    // Answers whatever key the page asks for with the row's style, which is how a
                    // row chooses between the classic and the modern look.
                    services.readString = [style](QString) -> std::optional<QString> { return style; };
                    // Installed before the document opens, so the page finds these services from
                    // the start. The scopes end in reverse order: the user interface goes first,
                    // while the theme, the language, the services and the world it uses are still
                    // there.
                    StorePageServices::Override installed(services);
                    // After the world, which starts in English.
                    test::LanguageScope inLanguage(language);
                    test::ThemeScope theme(dark);
                    test::QmlUi ui;
                    // Fatal, since there is no window to draw from without a document; it ends the
                    // whole test, not just this picture.
                    ASSERT_NE(ui.openDocument(test::storeDocument(shot.page, size, shot.properties,
                                                                  shot.dialog, shot.dialogProperties)),
                              nullptr)
                        << shot.name << ": " << ui.report();
                    if (*shot.popup) {
                        // Lets pending events run before the popup is searched for.
                        test::processEvents(10);
                        // A popup is not an item in the visual tree, so it is looked up among the
                        // window's child objects.
                        QObject *popup = ui.window->findChild<QObject *>(QString::fromLatin1(shot.popup));
                        ASSERT_NE(popup, nullptr) << shot.name;
                        QMetaObject::invokeMethod(popup, "open");
                    }
                    // Frames are drawn after the popup was told to open, so that it is in the
                    // picture. The world's clock is handed in along with them.
                    test::renderFrames(800, &world.clock);
                    QString name = QString::fromLatin1(shot.name);
                    // English has no suffix, so the Japanese payment page begins with
                    // store-payment-ja and the English one with store-payment.
                    if (language != u"en")
                        name += u'-' + language;
                    // A picture that cannot be saved is reported without stopping the rest. The
                    // width decides the last part of the name: 1000 is wide and 420 is narrow.
                    EXPECT_TRUE(ui.saveScreenshot(
                        QStringLiteral("store-%1-%2-%3")
                            .arg(name, test::themeName(dark),
                                 size.width() > 600 ? QStringLiteral("wide") : QStringLiteral("narrow"))))
                        << shot.name;
                    // Taken last, so it also covers problems that came up while the popup opened
                    // and the frames were drawn.
                    EXPECT_TRUE(ui.problems().isEmpty()) << shot.name << ": " << ui.report();
                }
            }
        }
    }
}
