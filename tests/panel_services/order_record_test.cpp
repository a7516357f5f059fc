// The one reading of the panel's order records, over the shapes the three
// dialects send (numbers as numbers, as texts, or null; a date as Unix
// seconds or a date text) and the odd ones.

#include "services/panel/order_record.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

OrderRecord read(const char *text) {
    return readOrderRecord(json::parse(text));
}

} // namespace

TEST(OrderRecord, OrdersOfTheThreeDialects) {
    const qint64 at =
        QDateTime::fromString(QStringLiteral("2026-01-05T08:03:00Z"), Qt::ISODate).toSecsSinceEpoch();
    const struct {
        const char *dialect;
        const char *order;
        OrderRecord want;
    } cases[] = {
        // A plan order after a checkout: the amounts the panel took, nulls for none.
        {"xboard",
         R"({"trade_no":"T1","status":3,"plan_id":2,"period":"month_price","total_amount":1500,
             "discount_amount":500,"balance_amount":null,"handling_amount":30,"coupon_code":" SAVE5 ",
             "plan":{"name":"PRO","month_price":2000},"created_at":1767600180})",
         {"T1", 3, std::nullopt, 2, QStringLiteral("PRO"), "month_price", "SAVE5", 1500, 500, 0, 30, 2000, 0,
          std::nullopt, true, 1767600180}},
        // Numbers as texts, the date as a text of seconds.
        {"v2board",
         R"({"trade_no":"T2","status":"0","plan_id":"3","period":"year_price","total_amount":"19900",
             "balance_amount":"100","created_at":"1767600180"})",
         {"T2", 0, std::nullopt, 3, std::nullopt, "year_price", "", 19900, 0, 100, 0, 0, 0, std::nullopt,
          true, 1767600180}},
        // A deposit with XBoard's "bounus" (read before "bonus") and what it credits.
        {"xboard",
         R"({"trade_no":"D1","type":9,"period":"deposit","total_amount":5000,"bounus":500,
                       "bonus":800,"get_amount":5500,"status":1})",
         {"D1", 1, 9, 0, std::nullopt, "deposit", "", 5000, 0, 0, 0, 0, 500, 5500, false, std::nullopt}},
        // Amounts in yuan-like reals and decimal texts are rounded to the cent;
        // a status real is cut; a date text is read as a date.
        {"xiao",
         R"({"trade_no":"X1","type":"9","status":1.0,"total_amount":19.6,"bonus":"2.5",
                     "get_amount":null,"created_at":"2026-01-05T08:03:00Z"})",
         {"X1", 1, 9, 0, std::nullopt, "", "", 20, 0, 0, 0, 0, 3, std::nullopt, true, at}},
        // Unreadable fields: no status (the panel has not settled it), no
        // date (kept, shown as unknown), no amount.
        {"xiao",
         R"({"trade_no":"X2","status":"paid","total_amount":"lots","plan":{"name":null},
                     "created_at":"soon"})",
         {"X2", std::nullopt, std::nullopt, 0, std::nullopt, "", "", 0, 0, 0, 0, 0, 0, std::nullopt, true,
          std::nullopt}},
        {"v2board", R"({"status":null,"created_at":null,"plan_id":1e300})", {}},
        {"xiao", R"([1,"x"])", {}},
    };
    for (const auto &c : cases) {
        const OrderRecord got = read(c.order);
        EXPECT_EQ(got.tradeNo, c.want.tradeNo) << c.dialect << " " << c.order;
        EXPECT_EQ(got.status, c.want.status) << c.dialect << " " << c.order;
        EXPECT_EQ(got.type, c.want.type) << c.dialect << " " << c.order;
        EXPECT_EQ(got.planName, c.want.planName) << c.dialect << " " << c.order;
        EXPECT_EQ(got.totalAmount, c.want.totalAmount) << c.dialect << " " << c.order;
        EXPECT_EQ(got.bonusAmount, c.want.bonusAmount) << c.dialect << " " << c.order;
        EXPECT_EQ(got.createdAt, c.want.createdAt) << c.dialect << " " << c.order;
        EXPECT_EQ(got, c.want) << c.dialect << " " << c.order;
        // What the payment page is opened with reads back as the same order.
        EXPECT_EQ(readOrderRecord(orderJson(got)), got) << c.dialect << " " << c.order;
    }
}

TEST(OrderRecord, StatusOfTheOrderCheck) {
    // The panel's order/check answers the status alone, in any of the shapes.
    EXPECT_EQ(panelOrderStatus(json(3)), 3);
    EXPECT_EQ(panelOrderStatus(json("1")), 1);
    EXPECT_EQ(panelOrderStatus(json(2.9)), 2);
    EXPECT_EQ(panelOrderStatus(json(1e12)), std::nullopt);
    EXPECT_EQ(panelOrderStatus(json(nullptr)), std::nullopt);
    EXPECT_EQ(panelOrderStatus(json("1.0")), std::nullopt);
}
