// The one reading of a checkout answer, over the shapes the three dialects
// answer in (none of them wraps it in an envelope) and the odd ones.

#include "services/panel/checkout.h"

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

Checkout read(const char *text) {
    return readCheckout(json::parse(text));
}

} // namespace

TEST(Checkout, AnswersOfTheThreeDialects) {
    const struct {
        const char *dialect;
        const char *answer;
        CheckoutKind kind;
        const char *payload;
    } cases[] = {
        // Paid from the balance or free.
        {"xboard", R"({"status":"success","message":"操作成功","data":true})", CheckoutKind::settled, ""},
        {"xboard", R"({"status":"success"})", CheckoutKind::settled, ""},
        {"xboard", R"({"type":-1,"data":true})", CheckoutKind::settled, ""},
        {"v2board", R"({"type":-1,"data":true})", CheckoutKind::settled, ""},
        {"xiao", R"({"type":"-1","data":true})", CheckoutKind::settled, ""},
        // The panel's "success" settles before any payment step it names.
        {"xboard", R"({"status":"success","type":1,"data":"https://pay.example/x"})", CheckoutKind::settled,
         ""},
        // A payment address, the type as a number or a text.
        {"xboard", R"({"type":1,"data":"https://pay.example/x"})", CheckoutKind::paymentUrl,
         "https://pay.example/x"},
        {"v2board", R"({"type":"1","data":"https://pay.example/x"})", CheckoutKind::paymentUrl,
         "https://pay.example/x"},
        {"xiao", R"({"type":1.0,"data":"https://pay.example/x"})", CheckoutKind::paymentUrl,
         "https://pay.example/x"},
        // A code to scan: its content or a picture of it.
        {"v2board", R"({"type":0,"data":"weixin://wxpay/x"})", CheckoutKind::qrCode, "weixin://wxpay/x"},
        {"xiao", R"({"type":"0","data":"https://x/qr/image/1"})", CheckoutKind::qrCode,
         "https://x/qr/image/1"},
        {"xboard", R"({"type":0,"data":12345})", CheckoutKind::qrCode, "12345"},
        // A balance payment the panel refused.
        {"v2board", R"({"type":-1,"data":false})", CheckoutKind::failed, ""},
        {"xiao", R"({"type":"-1"})", CheckoutKind::failed, ""},
        // Nothing the client knows: a step without its payload, other types.
        {"xboard", R"({"type":1,"data":""})", CheckoutKind::unrecognised, ""},
        {"v2board", R"({"type":"1","data":true})", CheckoutKind::unrecognised, ""},
        {"xiao", R"({"type":7,"data":"x"})", CheckoutKind::unrecognised, ""},
        {"xboard", R"({"status":"fail","type":"x","data":"x"})", CheckoutKind::unrecognised, ""},
        {"v2board", R"({"type":1e300,"data":"x"})", CheckoutKind::unrecognised, ""},
        {"xiao", R"({})", CheckoutKind::unrecognised, ""},
        {"xiao", R"([1,"x"])", CheckoutKind::unrecognised, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.answer), (Checkout{c.kind, QString::fromUtf8(c.payload)}))
            << c.dialect << " " << c.answer;
}
