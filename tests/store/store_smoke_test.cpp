/*
 * Opens the store's pages and dialogs against a made-up store and checks that they fill, fit and
 * answer without QML problems. Each test makes a StoreWorld, installs its services for the length
 * of a scope, opens a QML document and lets events or frames run before it looks up items by their
 * object names. The order matters: services changed after the page has opened may come too late,
 * and items looked up before events have run may not exist yet. Dialogs are either part of the
 * document or shown through Dialogs, whose task later carries the answer.
 */
#include "store_world.h"
#include "support/qml_smoke.h"
#include "support/run_task.h"
#include "support/window_dialog_sets.h"
#include "ui/shell/theme/theme.h"
#include "ui/widgets/dialogs.h"

#include <QFont>
#include <QQmlListReference>

#include <functional>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

// The pages the window makes find the window's dialogs in their families' sets.
const test::WindowDialogSets windowDialogSets;

} // namespace

namespace {

// One page, with or without a dialog over it. The properties are QML object literals kept as text,
// and an empty dialog means the page stands alone.
struct Shown {
    const char *page;
    const char *properties;
    const char *dialog;
    const char *dialogProperties;
    const char *item; // an item the filled page shows
};

// In a row with a dialog the item has to lie inside that dialog, because dialogOverhangs climbs
// from it to the dialog's frame.
const Shown shown[] = {
    {"pages/store/StorePage.qml", "{}", "", "{}", "storeEntry_planPurchase"},
    {"pages/store/PlanStorePage.qml", "{}", "", "{}", "priceCard"},
    {"pages/store/PaymentPage.qml", test::pendingOrderQml(), "", "{}", "methodTile"},
    {"pages/store/OrderHistoryPage.qml", "{}", "", "{}", "orderCard"},
    {"pages/store/PaymentPage.qml", test::pendingOrderQml(), "widgets/QrPayDialog.qml",
     "{ payload: \"weixin://wxpay/bizpayurl?pr=demo\" }", "qrCode"},
    {"pages/store/PlanStorePage.qml", "{}", "pages/store/PurchaseConfirmDialog.qml", "{ total: \"CN¥96\" }",
     "confirmCoupon"},
    // Back after a refused coupon: the code and the panel's reason.
    {"pages/store/PlanStorePage.qml", "{}", "pages/store/PurchaseConfirmDialog.qml",
     "{ total: \"CN¥96\", coupon: \"BAD\", couponError: \"Invalid coupon\" }", "confirmCouponError"},
    {"pages/store/PlanStorePage.qml", "{}", "pages/store/PaymentResultDialog.qml", "{}", "resultTitle"},
    {"pages/store/OrderHistoryPage.qml", "{}", "pages/store/CancelOrderDialog.qml", "{}",
     "confirmCancelOrder"},
    {"pages/store/PaymentPage.qml", test::pendingOrderQml(), "pages/store/PaymentTipDialog.qml",
     "{ tradeNo: \"2026121619000012345678\" }", "paymentView"},
    {"pages/store/PaymentPage.qml", test::pendingOrderQml(), "pages/store/PaymentSuccessDialog.qml", "{}",
     "paymentDone"},
    {"pages/store/PlanStorePage.qml", "{}", "pages/store/UnpaidOrderDialog.qml",
     "{ message: \"您有未付款的订单\" }", "viewOrders"},
};

// The texts of a dialog (its frame is a pane) that stick out of its box (a centred text wider than
// the dialog's column hangs over both edges).
void collectOverhangs(QQuickItem *item, const QRectF &box, QStringList &out) {
    // Returning here leaves out the whole branch below, since the children of an invisible item
    // are not seen either.
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    // Compared by class name through the meta-object, which needs no private Qt header. Blank
    // texts are left out because they show nothing that could stick out.
    if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
        // Both rectangles are in scene coordinates, so nested positions and scaling do not matter
        // to the comparison.
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // One pixel of slack on each side allows for rounding: with a left edge at 100, a text
        // starting at 99.5 passes and one at 98 is listed. Height is not looked at.
        if (r.left() < box.left() - 1 || r.right() > box.right() + 1)
            out << item->property("text").toString();
    }
    // Children are visited even when this item fits, because a child may be wider than its parent.
    for (QQuickItem *child : item->childItems())
        collectOverhangs(child, box, out);
}

QStringList dialogOverhangs(QQuickItem *inDialog) {
    QQuickItem *box = inDialog;
    // Climbs to the nearest pane, which is the dialog's frame. If there is none the loop ends on
    // null and the list stays empty, so the starting item must really be inside a dialog.
    while (box && !box->inherits("QQuickPane"))
        box = box->parentItem();
    QStringList out;
    if (box)
        collectOverhangs(box, box->mapRectToScene(QRectF(0, 0, box->width(), box->height())), out);
    return out;
}

} // namespace

TEST(StoreSmoke, PagesAndDialogsWithoutQmlProblems) {
    for (const bool dark : {false, true}) {
        test::ThemeScope theme(dark);
        for (const QSize size : {QSize(900, 700), QSize(380, 640)}) {
            for (const Shown &s : shown) {
                // A new world for each row. It is declared before the services and the user
                // interface, so it outlives both when the scope ends.
                test::StoreWorld world;
                // One pending order, so the history page has a card to show.
                world.ordersAnswer = test::orderPage(json::array({json{{"trade_no", "A1"},
                                                                       {"status", 0},
                                                                       {"total_amount", 1990},
                                                                       {"period", "month_price"},
                                                                       {"plan", {{"name", "Basic"}}}}}));
                StorePageServices::Override installed(world.services());
                test::QmlUi ui;
                ASSERT_NE(ui.openDocument(
                              test::storeDocument(s.page, size, s.properties, s.dialog, s.dialogProperties)),
                          nullptr)
                    << s.page << "\n"
                    << ui.report();
                // Gives the page time to take in the world's answers; the item looked for may
                // exist only once the page is filled.
                test::processEvents(20);
                QQuickItem *item = ui.item(QString::fromLatin1(s.item));
                // Fatal, because the checks that follow dereference the item.
                ASSERT_NE(item, nullptr) << s.page << " " << s.dialog << " " << s.item;
                EXPECT_TRUE(item->isVisible()) << s.page << " " << s.item;
                // Run at both widths, since a text that fits at 900 can stick out at 380.
                if (*s.dialog)
                    EXPECT_TRUE(dialogOverhangs(item).isEmpty())
                        << s.dialog << " at " << size.width() << ": "
                        << dialogOverhangs(item).join(" | ").toStdString();
                EXPECT_TRUE(ui.problems().isEmpty()) << s.page << " " << s.dialog << "\n" << ui.report();
            }
        }
    }
}

TEST(StoreSmoke, TheModernLookShowsACardPerPlan) {
    test::StoreWorld world;
    // A copy whose readString is replaced before it is installed; the other services still answer
    // from the world.
    StoreServices services = world.services();
    services.readString = [](QString) -> std::optional<QString> { return std::nullopt; }; // default: modern
    StorePageServices::Override installed(services);
    test::QmlUi ui;
    ASSERT_NE(ui.openDocument(test::storeDocument("pages/store/PlanStorePage.qml", {900, 800})), nullptr)
        << ui.report();
    test::processEvents(20);
    QQuickItem *card = ui.item(QStringLiteral("modernCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    // "Buy Now" as written, the way the shell's window shows it.
    QQuickItem *buy = ui.item(QStringLiteral("buyButton"));
    ASSERT_NE(buy, nullptr);
    // MixedCase leaves a text as it is written, while a style that set AllUppercase would draw BUY
    // NOW.
    EXPECT_EQ(buy->property("font").value<QFont>().capitalization(), QFont::MixedCase);

    // The selected card lies on a diagonal gradient of the primary over a
    // primary shadow; the others on their own surface and a faint black one.
    test::renderFrames(400);
    const QColor primary = Theme::instance()->primary();
    int selected = 0;
    QList<QQuickItem *> cards;
    // ui.item hands back a single item, but here all cards are needed, so the tree is walked by
    // hand. It is a std::function because the lambda has to call itself.
    const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        if (item->objectName() == QStringLiteral("modernCard"))
            cards << item;
        for (QQuickItem *child : item->childItems())
            collect(child);
    };
    // Starts from the window's content when the document made a window, and otherwise from the
    // loaded root item.
    collect(ui.window ? ui.window->contentItem() : qobject_cast<QQuickItem *>(ui.load.root));
    ASSERT_FALSE(cards.isEmpty());
    for (QQuickItem *each : cards) {
        // Searched within this card, since the names repeat from one card to the next.
        auto *shape = test::findItem(each, QStringLiteral("modernCardGradient"));
        auto *shadow = test::findItem(each, QStringLiteral("modernCardShadow"));
        ASSERT_TRUE(shape && shadow);
        const QColor shade = shadow->property("color").value<QColor>();
        if (!each->property("selected").toBool()) {
            // The gradient is present on unselected cards too; it is just fully transparent.
            EXPECT_EQ(shape->opacity(), 0.0);
            EXPECT_EQ(shade, QColor::fromRgbF(0, 0, 0, 0.03));
            continue;
        }
        ++selected;
        EXPECT_EQ(shape->opacity(), 1.0);
        // The selected card's own colour is fully transparent.
        EXPECT_EQ(each->property("color").value<QColor>().alpha(), 0);
        // rgb() leaves the opacity out, so the colour is compared here and the opacity separately
        // in the next line.
        EXPECT_EQ(shade.rgb(), primary.rgb());
        EXPECT_NEAR(shade.alphaF(), 0.2, 0.01);
        EXPECT_EQ(shadow->property("blur").toInt(), 20);
        EXPECT_EQ(shadow->property("offsetY").toInt(), 8);
        // A shape path is not an item, so it does not turn up among the child items. It is taken
        // from the shape's data list, where it has to stay the first entry.
        QObject *path = QQmlListReference(shape, "data").at(0);
        ASSERT_NE(path, nullptr);
        auto *gradient = qvariant_cast<QObject *>(path->property("fillGradient"));
        ASSERT_NE(gradient, nullptr);
        // The end point follows the card's own size, which makes the gradient run to the far
        // corner; a fixed end point would be off on cards of another size.
        EXPECT_EQ(gradient->property("x2").toReal(), each->width());
        EXPECT_EQ(gradient->property("y2").toReal(), each->height());
        QQmlListReference stops(gradient, "stops");
        ASSERT_EQ(stops.count(), 2);
        // The gradient fades from a tenth of full opacity at its first stop to half of that at its
        // second.
        EXPECT_NEAR(stops.at(0)->property("color").value<QColor>().alphaF(), 0.1, 0.01);
        EXPECT_NEAR(stops.at(1)->property("color").value<QColor>().alphaF(), 0.05, 0.01);
        EXPECT_EQ(stops.at(0)->property("color").value<QColor>().rgb(), primary.rgb());
    }
    // Exactly one card is selected on opening. Without this count, the checks on the selected card
    // could be passed over with no failure.
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(StoreSmoke, ARefusedCouponsReasonGoesWhenAnotherCodeIsTyped) {
    test::StoreWorld world;
    StorePageServices::Override installed(world.services());
    test::QmlUi ui;
    ASSERT_NE(ui.openDocument(test::storeDocument(
                  "pages/store/PlanStorePage.qml", {900, 700}, "{}", "pages/store/PurchaseConfirmDialog.qml",
                  "{ total: \"CN¥96\", coupon: \"BAD\", couponError: \"Invalid coupon\" }")),
              nullptr)
        << ui.report();
    test::processEvents(20);
    QQuickItem *field = ui.item(QStringLiteral("confirmCoupon"));
    QQuickItem *error = ui.item(QStringLiteral("confirmCouponError"));
    ASSERT_TRUE(field && error);
    EXPECT_TRUE(error->isVisible());
    // Sets the property directly instead of sending key presses; the dialog has to react to the
    // changed text itself.
    field->setProperty("text", QStringLiteral("WELCOME"));
    test::processEvents(5);
    EXPECT_FALSE(error->isVisible());
    // Back to the refused code: its reason again.
    field->setProperty("text", QStringLiteral(" BAD "));
    test::processEvents(5);
    EXPECT_TRUE(error->isVisible());
}

TEST(StoreSmoke, PagesTheHubOpensKeepTheirOwnTitles) {
    test::StoreWorld world;
    StorePageServices::Override installed(world.services());
    const struct {
        // The first column is the hub entry's object name, the second the key of the message
        // expected as the title.
        const char *entry;
        const char *title;
    } cases[] = {{"storeEntry_planPurchase", "planStoreSelection"},
                 {"storeEntry_myOrders", "orderHistoryTitle"},
                 {"storeEntry_visitWebsite", "officialWebsite"}};
    for (const auto &c : cases) {
        // The hub is opened anew for each entry, so the page on top of the stack comes from this
        // click and not from an earlier one.
        test::QmlUi ui;
        ASSERT_NE(ui.openDocument(test::storeDocument("pages/store/StorePage.qml", {900, 700})), nullptr)
            << ui.report();
        test::processEvents(20);
        QQuickItem *entry = ui.item(QString::fromLatin1(c.entry));
        ASSERT_NE(entry, nullptr) << c.entry;
        // Raises the entry's clicked signal by name, with no need for a pointer position.
        QMetaObject::invokeMethod(entry, "clicked");
        test::processEvents(20);
        QObject *stack = ui.item(QStringLiteral("stack"));
        ASSERT_NE(stack, nullptr);
        // The current item is the page on top of the stack, the one the click opened.
        QQuickItem *top = stack->property("currentItem").value<QQuickItem *>();
        ASSERT_NE(top, nullptr) << c.entry;
        // The title is looked up by its key in the loaded language, so a change of wording does
        // not break the test.
        EXPECT_EQ(top->property("title").toString(), MessageLookup().message(QString::fromLatin1(c.title)))
            << c.entry;
    }
}

TEST(StoreSmoke, AnOrderCardsAmountSitsAtItsRightEdge) {
    // Both widths are tried, because the amount has to keep to the card's edge however wide the
    // card is.
    for (const QSize size : {QSize(900, 700), QSize(380, 640)}) {
        test::StoreWorld world;
        world.ordersAnswer = test::orderPage(json::array({json{{"trade_no", "A1"},
                                                               {"status", 3},
                                                               {"total_amount", 3000},
                                                               {"period", "month_price"},
                                                               {"plan", {{"name", "Premium"}}}}}));
        StorePageServices::Override installed(world.services());
        test::QmlUi ui;
        ASSERT_NE(ui.openDocument(test::storeDocument("pages/store/OrderHistoryPage.qml", size)), nullptr)
            << ui.report();
        test::processEvents(20);
        QQuickItem *card = ui.item(QStringLiteral("orderCard"));
        QQuickItem *amount = ui.item(QStringLiteral("orderAmount"));
        ASSERT_TRUE(card && amount);
        // The two items sit at different depths of the tree, so both are brought into scene
        // coordinates before their edges are compared.
        const QRectF c = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        const QRectF a = amount->mapRectToScene(QRectF(0, 0, amount->width(), amount->height()));
        // The card's column keeps 16 from each side.
        EXPECT_NEAR(a.right(), c.right() - 16, 1) << size.width();
    }
}

TEST(StoreSmoke, ThePlanSheetsNamesStartAtOneEdge) {
    test::StoreWorld world;
    StoreServices services = world.services();
    // Asks for the classic look; with no stored value the page would take the modern one.
    services.readString = [](QString) -> std::optional<QString> { return QStringLiteral("classic"); };
    StorePageServices::Override installed(services);
    test::QmlUi ui;
    ASSERT_NE(ui.openDocument(test::storeDocument("pages/store/PlanStorePage.qml", {390, 760})), nullptr)
        << ui.report();
    test::processEvents(10);
    // Found among the window's child objects and not through the item tree, since the sheet itself
    // is a popup.
    QObject *sheet = ui.window->findChild<QObject *>(QStringLiteral("planSheet"));
    ASSERT_NE(sheet, nullptr);
    QMetaObject::invokeMethod(sheet, "open");
    test::processEvents(40);
    // The rows are the sheet's delegates: found through the items it draws.
    QList<qreal> lefts;
    // Walks what is drawn from the window's content down and keeps the left edge of each visible
    // name.
    const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        if (item->objectName() == QLatin1String("planSheetName") && item->isVisible())
            lefts << item->mapToScene(QPointF(0, 0)).x();
        for (QQuickItem *child : item->childItems())
            collect(child);
    };
    // Waits for at least two names, because a single one would just be compared with itself.
    ASSERT_TRUE(test::waitUntil([&] {
        // Cleared on each try, or one row counted twice would pass for two.
        lefts.clear();
        collect(ui.window->contentItem());
        return lefts.size() >= 2;
    }));
    // Each edge is held against the first, with half a pixel of slack for rounding.
    for (const qreal left : lefts)
        EXPECT_NEAR(left, lefts.first(), 0.5);
}

// The confirmation answers the trimmed code of its field; its two buttons
// share the row, 8 apart.
TEST(StoreSmoke, TheConfirmationAnswersItsTrimmedCouponFromTwoEqualButtons) {
    for (const QSize size : {QSize(900, 700), QSize(380, 640)}) {
        test::StoreWorld world;
        StorePageServices::Override installed(world.services());
        test::QmlUi ui;
        // A plain page that only supplies the window; the dialog is shown over it through Dialogs,
        // as the application does.
        ASSERT_NE(ui.openPage(QStringLiteral("shell/PagePlaceholder.qml"), size), nullptr) << ui.report();
        // The task is kept and not awaited yet. It ends when the dialog is answered, so waiting
        // here would keep the test from pressing the button.
        QCoro::Task<QVariant> shown = Dialogs::instance()->showCommonDialog(
            QStringLiteral("pages/store/PurchaseConfirmDialog.qml"), {{QStringLiteral("total"), "CN¥96"}});
        test::renderFrames(300);
        QQuickItem *field = ui.item(QStringLiteral("confirmCoupon"));
        QQuickItem *cancel = ui.item(QStringLiteral("confirmCancel"));
        QQuickItem *buy = ui.item(QStringLiteral("confirmBuy"));
        ASSERT_TRUE(field && cancel && buy) << ui.report();
        // No coupon was passed in, so the field has to start empty.
        EXPECT_TRUE(field->property("text").toString().isEmpty());
        // Measured in the scene, so that the gap between the two buttons can be read as the left
        // edge of one less the right edge of the other.
        const QRectF c = cancel->mapRectToScene(QRectF(0, 0, cancel->width(), cancel->height()));
        const QRectF b = buy->mapRectToScene(QRectF(0, 0, buy->width(), buy->height()));
        EXPECT_NEAR(c.width(), b.width(), 1) << size.width();
        EXPECT_NEAR(b.left() - c.right(), 8, 1) << size.width();
        EXPECT_NEAR(c.top(), b.top(), 1) << size.width();
        // Blanks on both sides show that the answer is trimmed, not the text in the field.
        field->setProperty("text", QStringLiteral("  WELCOME "));
        QMetaObject::invokeMethod(buy, "clicked");
        test::renderFrames(200);
        // The task is moved in, as it cannot be copied. The limit keeps a dialog that does not
        // answer from holding up the test run.
        const std::optional<QVariant> answer = test::runTask(std::move(shown), 3000);
        ASSERT_TRUE(answer.has_value());
        // The whole map is compared, so an extra key in the answer would fail as well.
        EXPECT_EQ(answer->toMap(), (QVariantMap{{QStringLiteral("coupon"), QStringLiteral("WELCOME")}}));
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

// A picture address that does not load leaves the grey load-failure box in
// the code's place.
TEST(StoreSmoke, AQrPictureThatDoesNotLoadShowsTheFailureBox) {
    test::StoreWorld world;
    StorePageServices::Override installed(world.services());
    test::QmlUi ui;
    ASSERT_NE(ui.openPage(QStringLiteral("shell/PagePlaceholder.qml"), {800, 700}), nullptr) << ui.report();
    // The address points at the local machine, so the load fails without any outside host being
    // needed.
    QCoro::Task<QVariant> shown = Dialogs::instance()->showCommonDialog(
        QStringLiteral("widgets/QrPayDialog.qml"),
        {{QStringLiteral("payload"), QStringLiteral("http://127.0.0.1:9/qr/image/missing")}});
    QQuickItem *failed = nullptr;
    // The failure arrives some time after the dialog opens, so it is polled for up to 50 rounds.
    // The item is looked up again in each round because it may not exist in the first ones.
    for (int i = 0; i < 50 && !(failed && failed->isVisible()); ++i) {
        test::renderFrames(100);
        failed = ui.item(QStringLiteral("qrLoadFailed"));
    }
    // Fatal, because the loop also ends when its rounds run out with nothing found.
    ASSERT_NE(failed, nullptr) << ui.report();
    EXPECT_TRUE(failed->isVisible());
    EXPECT_EQ(failed->width(), 200);
    // The code's item still exists but is hidden, so the box and the code are not shown together.
    EXPECT_FALSE(ui.item(QStringLiteral("qrCode"))->isVisible());
    // Closes the dialog, which lets the pending task finish before the test ends.
    QMetaObject::invokeMethod(ui.item(QStringLiteral("qrCancel")), "clicked");
    test::renderFrames(200);
    const std::optional<QVariant> answer = test::runTask(std::move(shown), 3000);
    ASSERT_TRUE(answer.has_value());
    // Cancelling answers a plain false.
    EXPECT_EQ(*answer, QVariant(false));
}
