// Drives the real KerravoPanel over 127.0.0.1 in each dialect, as the client and
// hostile peers would.

#include "dataplane/yaml_json.h"
#include "support/panel_process.h"
#include "support/run_task.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using kerravo::test::PanelProcess;
using kerravo::test::waitUntil;
using nlohmann::json;

namespace {

// Seed state for the panels started below, as one JSON text. A test that needs other settings
// parses it, alters its own copy and passes the dump. Many assertions repeat its numbers (balance
// 100000, month_price 1990, traffic 1024 and 2048), so a changed value here must be followed
// through the tests. Amounts are whole cents: a price of 1990 stands for 19.90.
const char *fixture = R"({
  "app_name": "Test Panel",
  "email_verify": false,
  "commission_rate": 10,
  "version": {"windows_version": "2.0.0", "windows_download_url": "https://example.invalid/k.exe"},
  "users": [
    {"id": 1, "email": "active@example.com", "password": "password123", "balance": 100000,
     "commission_balance": 30000, "plan_id": 1, "expired_at": 4102444800,
     "transfer_enable": 10737418240, "u": 1024, "d": 2048,
     "traffic_log": [{"u": 10, "d": 20, "record_at": 1765670400, "server_rate": "1.00"}]}
  ],
  "plans": [
    {"id": 1, "name": "Basic", "show": 1, "transfer_enable": 10, "month_price": 1990, "year_price": 19900,
     "reset_price": 300, "onetime_price": null},
    {"id": 2, "name": "Hidden", "show": 0, "transfer_enable": 10, "month_price": 100}
  ],
  "nodes": [
    {"name": "Local A", "type": "socks5", "server": "127.0.0.1", "port": 1080, "tags": ["fast"], "rate": 1.5},
    {"name": "Local \"B\"", "type": "http", "server": "127.0.0.1", "port": 8080}
  ],
  "payment_methods": [{"id": 1, "name": "Card", "payment": "Demo", "type": 1, "handling_fee_percent": 10}],
  "coupons": [{"id": 1, "code": "HALF", "name": "Half", "type": 2, "value": 50, "limit_plan_ids": ["1"]}],
  "gift_cards": [{"id": 1, "code": "GIFT", "type": 1, "value": 700}],
  "notices": [{"id": 1, "title": "Hello", "content": "<p>x</p>", "show": 1, "created_at": 1, "updated_at": 1},
              {"id": 2, "title": "Hidden", "content": "y", "show": 0, "created_at": 2, "updated_at": 2}],
  "knowledge": [
    {"id": 1, "language": "en", "category": "Start", "title": "First", "body": "Body one", "show": 1,
     "updated_at": 5},
    {"id": 2, "language": "zh-CN", "category": "入门", "title": "第一", "body": "内容", "show": 1, "updated_at": 6}
  ]
})";

// What is left of a finished request. Status, error, body and headers are copied out of the reply,
// so an Answer outlives the QNetworkReply and can be returned and kept by value.
struct Answer {
    // Stays 0 when no HTTP response arrived, for instance after a failed TLS handshake; a test can
    // tell that from any real status code.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QNetworkReply *headersFrom = nullptr;
    // Keys are lower-cased on insertion, so look-ups must use lower-case names such as
    // "content-type".
    QHash<QByteArray, QByteArray> headers;
    // Parses with exceptions off: a body that is not JSON gives a discarded value, for which
    // is_object() is false, instead of a throw. The body is parsed anew on each call, so callers
    // that read several fields mostly keep the result.
    json doc() const { return json::parse(body.toStdString(), nullptr, false); }
};

// Blocking HTTP client for one panel address. The public authorization and language fields act as
// session state: once set they go out with each later request until they are changed or cleared.
class Client {
public:
    // An empty caPath leaves Qt's default trust settings in force, so a panel whose certificate
    // comes from its own CA is refused. The TLS test relies on that for its negative case.
    explicit Client(QString base, QString caPath = {}) : base_(std::move(base)) {
        if (!caPath.isEmpty()) {
            // Starts from the default configuration and adds the CA to it, so only the set of
            // accepted issuers changes.
            tls_ = QSslConfiguration::defaultConfiguration();
            tls_->addCaCertificates(caPath);
        }
    }

    // The single point where requests are built; get, postJson, postForm and post all end here.
    // Tests call it directly for an odd method, a broken body or a body without a content type.
    Answer send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                const QByteArray &contentType = {}) {
        // The path is simply appended to the base, so callers holding an absolute URL from an
        // answer must first cut the base off it.
        QNetworkRequest request(QUrl(base_ + path));
        if (tls_)
            request.setSslConfiguration(*tls_);
        request.setRawHeader("Accept", "application/json");
        if (!contentType.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        // Sent exactly as stored, with no "Bearer " added. The dialects differ in whether the
        // token they hand out already has that prefix, and the client has to return what it was
        // given.
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        if (!language.isEmpty())
            request.setRawHeader("Content-Language", language);
        // sendCustomRequest takes any method name together with a body, so GET and POST share one
        // path. The call only starts the request; the result is there once the reply has finished.
        QNetworkReply *reply = nam_.sendCustomRequest(request, method, body);
        Answer a;
        waitUntil([&] { return reply->isFinished(); }, 20000);
        // Without a response the attribute is an invalid QVariant, and toInt() makes 0 of it.
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt also sets an error for 4xx and 5xx answers, so tests of refusals look at the status;
        // the error matters where no HTTP exchange took place.
        a.error = reply->error();
        a.body = reply->readAll();
        for (const auto &[name, value] : reply->rawHeaderPairs())
            a.headers.insert(name.toLower(), value);
        // Must come after the last read from the reply. Deletion waits for the event loop, which
        // is the way Qt wants a reply released once it has finished.
        reply->deleteLater();
        return a;
    }
    Answer get(const QString &path) { return send("GET", path); }
    // dump() throws on strings that are not valid UTF-8, so bodies with broken encodings must go
    // through send as raw bytes.
    Answer postJson(const QString &path, const json &body) {
        return send("POST", path, QByteArray::fromStdString(body.dump()), "application/json");
    }
    // The form text is passed on untouched, so the caller does the percent-encoding. That also
    // lets a test send malformed escapes such as "%ZZ%".
    Answer postForm(const QString &path, const QByteArray &form) {
        return send("POST", path, form, "application/x-www-form-urlencoded");
    }
    // The body the way the dialect's client sends it: form text for xiao, JSON otherwise.
    Answer post(const QString &dialect, const QString &path, const json &body) {
        if (dialect != QLatin1String("xiao"))
            return postJson(path, body);
        // Each member of the object becomes one key=value pair. Strings go in as they are and
        // other values as their JSON text: {"plan_id": 1, "use_balance": true} becomes
        // plan_id=1&use_balance=true. The panel must therefore accept numbers and booleans that
        // arrive as text.
        QUrlQuery form;
        for (auto it = body.begin(); it != body.end(); ++it)
            form.addQueryItem(QString::fromStdString(it.key()),
                              QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump()));
        // Full encoding keeps separators inside values apart from those of the form: the password
        // "s3cret pass&x" travels as s3cret%20pass%26x. Unencoded, the & would end the field
        // early.
        return postForm(path, form.toString(QUrl::FullyEncoded).toUtf8());
    }

    // Token from auth_data, or a forged one; empty means the header is not sent and the client
    // counts as signed out.
    QByteArray authorization;
    // Sent as Content-Language when set.
    QByteArray language;

private:
    QString base_;
    // Empty means no per-request TLS settings, not TLS switched off.
    std::optional<QSslConfiguration> tls_;
    // The manager keeps connections open for reuse. Each Client has its own, so a check that must
    // see a new TLS handshake creates a new Client.
    QNetworkAccessManager nam_;
};

// The payload of a successful answer in the dialect's envelope.
json payload(const QString &dialect, const Answer &a) {
    // Reports through EXPECT rather than ASSERT because gtest's fatal assertions only compile in
    // functions that return void. A caller that needs the payload to go on must check its type
    // itself.
    const json d = a.doc();
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
    // Null stands for "no usable answer", so the caller's is_object() or is_string() check fails
    // cleanly.
    if (!d.is_object())
        return nullptr;
    // XBoard wraps its answers with status "success" and a null error. The other dialects send
    // data without a status key, and the absence is checked too, since a client could tell the
    // panels apart by it.
    if (dialect == QLatin1String("xboard")) {
        EXPECT_EQ(d.value("status", ""), "success");
        EXPECT_TRUE(d.contains("error") && d["error"].is_null());
    } else {
        EXPECT_FALSE(d.contains("status"));
    }
    // A missing data key also yields null, so it cannot be told from an explicit null here.
    return d.value("data", json());
}

// A business refusal in the dialect's shape; returns its message.
std::string refusal(const QString &dialect, const Answer &a) {
    const json d = a.doc();
    // The same business refusal is a 400 with status "fail" and null data on XBoard, and a 500
    // without a data key on the others. Refusals with a different status, such as XBoard's 429, do
    // not fit this helper and are checked by hand.
    if (dialect == QLatin1String("xboard")) {
        EXPECT_EQ(a.status, 400) << a.body.toStdString();
        EXPECT_EQ(d.value("status", ""), "fail");
        // contains comes first because operator[] on a const json object must not be given a
        // missing key.
        EXPECT_TRUE(d.contains("data") && d["data"].is_null());
    } else {
        EXPECT_EQ(a.status, 500) << a.body.toStdString();
        EXPECT_FALSE(d.contains("data"));
    }
    // An empty string equals none of the expected messages, so a body without one fails in the
    // caller's comparison.
    return d.is_object() ? d.value("message", "") : "";
}

// Base of the tests that run once per dialect. gtest builds a new instance for each test and
// parameter, so each starts its own panel from the seed, and orders, tickets or balances from one
// test do not show in another.
class PanelDialect : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        dialect = QString::fromLatin1(GetParam());
        // The third argument asks for HTTPS, so these tests run over TLS with the panel's own CA.
        // A fatal failure in SetUp makes gtest skip the test body, which would otherwise use a
        // null client.
        ASSERT_TRUE(panel.start(dialect, fixture, true));
        // Created only after start, because the client needs the address and CA file of the
        // running panel.
        client = std::make_unique<Client>(panel.baseUrl(), panel.caPath());
    }
    // Signs in and stores the token for later requests; calling it again switches accounts, and
    // that login request still carries the previous token. The defaults name the seeded account,
    // which has a plan and a balance.
    void login(const std::string &email = "active@example.com", const std::string &password = "password123") {
        const json data = payload(dialect, client->post(dialect, "/api/v1/passport/auth/login",
                                                        {{"email", email}, {"password", password}}));
        // A fatal failure here leaves only login(), not the calling test, which then goes on with
        // the old authorization.
        ASSERT_TRUE(data.is_object() && data["auth_data"].is_string());
        client->authorization = QByteArray::fromStdString(data["auth_data"].get<std::string>());
    }

    QString dialect;
    PanelProcess panel;
    // Declared after the panel, so it is destroyed first and its connections close before the
    // panel object goes.
    std::unique_ptr<Client> client;
};

// Follows an account from registration to its subscription document, first for a new user without
// a plan and then for the seeded one. The differences between dialects are asserted in place:
// token prefix, subscription address and the answer for a user with no plan.
TEST_P(PanelDialect, RegisterLoginUserInfoAndSubscription) {
    // The space and the & in the password prove that the body encoding survives the round trip,
    // above all in the form dialect; the later login with the same password would fail otherwise.
    Answer reg =
        client->post(dialect, "/api/v1/passport/auth/register",
                     {{"email", "new@example.com"}, {"password", "s3cret pass&x"}, {"email_code", ""}});
    const json regData = payload(dialect, reg);
    ASSERT_TRUE(regData.is_object());
    EXPECT_TRUE(regData["auth_data"].is_string());
    // The same address in other letter case must count as taken, so addresses are compared without
    // regard to case.
    EXPECT_EQ(refusal(dialect, client->post(dialect, "/api/v1/passport/auth/register",
                                            {{"email", "NEW@example.com"}, {"password", "another123"}})),
              "邮箱已在系统中存在");

    EXPECT_EQ(refusal(dialect, client->post(dialect, "/api/v1/passport/auth/login",
                                            {{"email", "new@example.com"}, {"password", "wrong-password"}})),
              "邮箱或密码错误");
    login("new@example.com", "s3cret pass&x");
    const std::string auth = client->authorization.toStdString();
    // rfind with position 0 can match only at the start, so it is a prefix test. Comparing the two
    // booleans checks both directions: XBoard must send the prefix and the others must not.
    EXPECT_EQ(auth.rfind("Bearer ", 0) == 0, dialect == QLatin1String("xboard")) << auth;

    const json info = payload(dialect, client->get("/api/v1/user/info"));
    EXPECT_EQ(info.value("email", ""), "new@example.com");
    // The fallback differs from the expected value on purpose: a missing balance gives -1 and
    // fails, where a fallback of 0 would hide it. Other checks that expect 0 use -1 in the same
    // way.
    EXPECT_EQ(info.value("balance", -1), 0);
    // The stored hash must not leak into what the user is shown.
    EXPECT_FALSE(info.contains("password_hash"));

    // A fresh account has no plan: XBoard refuses its subscription with an
    // empty 403, V2Board answers an empty 200. XBoard's address is a web route.
    const json sub = payload(dialect, client->get("/api/v1/user/getSubscribe"));
    EXPECT_TRUE(sub["plan_id"].is_null());
    const std::string url = sub.value("subscribe_url", "");
    const std::string form = dialect == QLatin1String("xboard") ? "/s/" : "/api/v1/client/subscribe?token=";
    ASSERT_EQ(url.rfind(panel.baseUrl().toStdString() + form, 0), 0u) << url;
    // subscribe_url is absolute, while the client puts the base in front of each path, so the base
    // is cut off first.
    Answer doc = client->get(QString::fromStdString(url).mid(panel.baseUrl().size()));
    EXPECT_EQ(doc.status, dialect == QLatin1String("xboard") ? 403 : 200);
    EXPECT_TRUE(doc.body.isEmpty()) << doc.body.left(200).toStdString();

    // The seeded account has a plan: its document lists its nodes and the headers.
    login();
    // Same endpoint with the seeded account; its token leads to a document with content.
    const json active = payload(dialect, client->get("/api/v1/user/getSubscribe"));
    EXPECT_EQ(active["plan"].value("name", ""), "Basic");
    const QString activeUrl = QString::fromStdString(active.value("subscribe_url", ""));
    doc = client->get(activeUrl.mid(panel.baseUrl().size()));
    ASSERT_EQ(doc.status, 200);
    // Built from the seed: u is the upload, d the download, transfer_enable the total and
    // expired_at the expiry.
    EXPECT_EQ(doc.headers.value("subscription-userinfo"),
              "upload=1024; download=2048; total=10737418240; expire=4102444800");
    EXPECT_EQ(doc.headers.value("profile-update-interval"), "24");
    // The app name is percent-encoded for the filename* form of the header, so "Test Panel"
    // becomes Test%20Panel.
    EXPECT_EQ(doc.headers.value("content-disposition"), "attachment;filename*=UTF-8''Test%20Panel");
    // Compares the raw text of the entry. Tags and rate from the seed must not appear in it, as
    // they are panel data and not proxy settings.
    EXPECT_TRUE(
        doc.body.contains(R"(  - {"name":"Local A","type":"socks5","server":"127.0.0.1","port":1080})"))
        << doc.body.left(400).toStdString();
    // The document is also parsed, because text matches alone would not show that it is valid YAML
    // as a whole. The second node's name contains quotes, which must be escaped on writing and
    // come back unchanged.
    const auto parsed = kerravo::corepeer::yamlToJson(doc.body);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    ASSERT_EQ(parsed.value["proxies"].size(), 2u);
    EXPECT_EQ(parsed.value["proxies"][1].value("name", ""), "Local \"B\"");
    const auto &groups = parsed.value["proxy-groups"];
    // Fatal because groups[0] below may not be read on an empty array.
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups[0].value("name", ""), "Test Panel");
    // Counts the groups with a test URL. Without the count the URL check could pass by never
    // running, if no group had one.
    int tested = 0;
    for (const auto &group : groups) {
        const auto &members = group["proxies"];
        EXPECT_NE(std::find(members.begin(), members.end(), "Local A"), members.end()) << group.dump();
        EXPECT_NE(std::find(members.begin(), members.end(), "Local \"B\""), members.end()) << group.dump();
        // The groups that test their members test against this panel.
        if (group.contains("url")) {
            ++tested;
            EXPECT_EQ(group["url"], panel.baseUrl().toStdString() + "/generate_204") << group.dump();
        }
    }
    EXPECT_GE(tested, 2);
    // The address that the groups test against must really answer, and with an empty 204.
    EXPECT_EQ(client->get("/generate_204").status, 204);
    EXPECT_TRUE(doc.body.contains("MATCH,Test Panel"));
    // The placeholder must have been replaced by the app name, which the MATCH rule above shows in
    // its place.
    EXPECT_FALSE(doc.body.contains("$app_name"));
    EXPECT_FALSE(doc.body.contains("\"tags\""));

    // A wrong token is refused in the panel's error shape.
    const Answer wrong = client->get("/api/v1/client/subscribe?token=nope");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.doc().value("message", ""), "token is error");
    EXPECT_EQ(wrong.doc().contains("status"), dialect == QLatin1String("xboard")) << wrong.body.toStdString();
}

// Checks status and body of failures class by class: no session, invalid fields, wrong method,
// unknown route and business refusals. Clients choose their reaction by these codes, so the exact
// number matters.
TEST_P(PanelDialect, ErrorShapes) {
    // Not signed in: 403 with the panel's message, never 401.
    Answer a = client->get("/api/v1/user/info");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.doc().value("message", ""), "未登录或登陆已过期");
    // A made-up token must be treated like a missing one.
    client->authorization = "Bearer forged";
    EXPECT_EQ(client->get("/api/v1/user/getSubscribe").status, 403);
    client->authorization.clear();

    // Validation: 422 with the field's errors, from JSON and form bodies alike.
    for (const Answer &v :
         {client->postJson("/api/v1/passport/auth/login", {{"email", "not-an-address"}}),
          client->postForm("/api/v1/passport/auth/login", "email=&password=x"),
          client->send("POST", "/api/v1/passport/auth/login", "{\"email\":", "application/json")}) {
        // Three bodies reach this point: a malformed address in JSON, an empty email in a form,
        // and JSON cut off after the key. The last cannot be parsed, yet must be answered as a
        // missing field and not as a server error.
        EXPECT_EQ(v.status, 422) << v.body.toStdString();
        // doc() returns a temporary that is not const, so a missing "errors" key just becomes
        // null; contains() on null is false and the check fails without a crash.
        EXPECT_TRUE(v.doc()["errors"].contains("email")) << v.body.toStdString();
    }

    // A wrong method on a route that exists; an unknown route.
    a = client->send("POST", "/api/v1/guest/comm/config");
    EXPECT_EQ(a.status, 405);
    EXPECT_EQ(a.headers.value("allow"), "GET, HEAD");
    // The route exists only on XBoard, and there only for another method, so a GET gives 405 on
    // XBoard and 404 elsewhere.
    EXPECT_EQ(client->get("/api/v1/user/gift-card/redeem").status,
              dialect == QLatin1String("xboard") ? 405 : 404);
    EXPECT_EQ(client->get("/api/v1/no/such/route").status, 404);

    // Business refusals.
    login();
    // The seed has plans 1 and 2 only, so 99 is unknown.
    EXPECT_EQ(refusal(dialect, client->post(dialect, "/api/v1/user/order/save",
                                            {{"plan_id", 99}, {"period", "month_price"}})),
              "该订阅不存在");
    EXPECT_EQ(refusal(dialect, client->post(dialect, "/api/v1/user/order/cancel", {{"trade_no", "x"}})),
              "订单不存在");
}

// Walks through a purchase as a new user: coupon check, order, checkout, payment page, active
// plan. Each step uses the result of the one before, so the order of the calls is fixed.
TEST_P(PanelDialect, OrderCheckoutPaidActivatesPlan) {
    Answer reg = client->post(dialect, "/api/v1/passport/auth/register",
                              {{"email", "buyer@example.com"}, {"password", "buyer-pass"}});
    ASSERT_EQ(reg.status, 200);
    login("buyer@example.com", "buyer-pass");

    EXPECT_EQ(payload(dialect,
                      client->post(dialect, "/api/v1/user/coupon/check", {{"code", "HALF"}, {"plan_id", 1}}))
                  .value("value", 0),
              50);
    // The coupon's limit_plan_ids holds only "1", so plan 2 is refused. The list has strings while
    // the request sends a number or form text, and both must match.
    EXPECT_EQ(refusal(dialect,
                      client->post(dialect, "/api/v1/user/coupon/check", {{"code", "HALF"}, {"plan_id", 2}})),
              "该订阅无法使用此优惠码");

    // The new order is identified by its trade number, sent as a string; the later steps need it.
    const json tradeNo =
        payload(dialect, client->post(dialect, "/api/v1/user/order/save",
                                      {{"plan_id", 1}, {"period", "month_price"}, {"coupon_code", "HALF"}}));
    ASSERT_TRUE(tradeNo.is_string());
    const QString trade = QString::fromStdString(tradeNo.get<std::string>());
    // One unpaid order at a time.
    EXPECT_EQ(refusal(dialect, client->post(dialect, "/api/v1/user/order/save",
                                            {{"plan_id", 1}, {"period", "year_price"}})),
              "您有未付款或开通中的订单，请稍后再试或将其取消");

    const json detail = payload(dialect, client->get("/api/v1/user/order/detail?trade_no=" + trade));
    // Half off the monthly price: 1990 - 995 = 995.
    EXPECT_EQ(detail.value("total_amount", 0), 995);
    EXPECT_EQ(detail.value("status", -1), 0);
    EXPECT_EQ(detail["plan"].value("name", ""), "Basic");

    const json methods = payload(dialect, client->get("/api/v1/user/order/getPaymentMethod"));
    ASSERT_EQ(methods.size(), 1u);
    // Checkout answers without the envelope in every dialect.
    Answer checkout =
        client->post(dialect, "/api/v1/user/order/checkout", {{"trade_no", tradeNo}, {"method", 1}});
    // Read through doc(), since payload() would look for the XBoard status that this answer must
    // not have.
    ASSERT_EQ(checkout.status, 200) << checkout.body.toStdString();
    const json co = checkout.doc();
    EXPECT_EQ(co.value("type", 0), 1);
    const std::string payUrl = co.value("data", "");
    // The payment address belongs to the panel itself and ends in the trade number, so the test
    // can play the payment provider with a plain GET.
    ASSERT_EQ(payUrl, panel.baseUrl().toStdString() + "/pay/" + trade.toStdString());
    EXPECT_FALSE(co.contains("status"));

    // The payment page pays the order; the plan is then active with its nodes.
    EXPECT_EQ(client->get(QString::fromStdString(payUrl).mid(panel.baseUrl().size())).status, 200);
    // The same address a second time: the order is already paid, so the page is gone and the order
    // cannot be paid twice.
    EXPECT_EQ(client->get(QString::fromStdString(payUrl).mid(panel.baseUrl().size())).status, 404);
    const json paid = payload(dialect, client->get("/api/v1/user/order/fetch"));
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0].value("status", -1), 3);
    EXPECT_EQ(paid[0].value("handling_amount", 0), 100); // 10% of 995, rounded
    const json sub = payload(dialect, client->get("/api/v1/user/getSubscribe"));
    EXPECT_EQ(sub.value("plan_id", 0), 1);
    // The plan's allowance of 10 is in GiB and the account's in bytes: 10 x 1073741824 =
    // 10737418240. That exceeds 32 bits, hence the LL factor and the int64_t fallback; value()
    // returns the type of its fallback, so a plain 0 would cut the number down to int.
    EXPECT_EQ(sub.value("transfer_enable", int64_t{0}), 10LL * 1073741824);
    EXPECT_GT(sub.value("expired_at", int64_t{0}), 0);
    // Both seeded nodes are offered once the plan is active.
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/server/fetch")).size(), 2u);
}

// Follows the seeded balance of 100000 through three orders: one that must leave it alone, one
// that takes from it and is cancelled, and one paid from it in full.
TEST_P(PanelDialect, BalancePaysOnlyWhenChosenAndCancelRefunds) {
    login();
    // Without use_balance the order keeps its full price.
    json trade = payload(dialect, client->post(dialect, "/api/v1/user/order/save",
                                               {{"plan_id", 1}, {"period", "year_price"}}));
    json detail = payload(dialect, client->get("/api/v1/user/order/detail?trade_no=" +
                                               QString::fromStdString(trade.get<std::string>())));
    EXPECT_EQ(detail.value("total_amount", 0), 19900);
    // Clears the way for the next order, as a user may have only one unpaid order. The result is
    // dropped; payload() is called for its checks of the answer.
    payload(dialect, client->post(dialect, "/api/v1/user/order/cancel", {{"trade_no", trade}}));

    trade = payload(dialect, client->post(dialect, "/api/v1/user/order/save",
                                          {{"plan_id", 1}, {"period", "year_price"}, {"use_balance", "1"}}));
    // The amount is taken when the order is saved, not at checkout: 100000 - 19900 = 80100.
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/info")).value("balance", 0), 100000 - 19900);
    // A cancel for an unknown order must fail without touching the real one, which is cancelled
    // right after.
    EXPECT_EQ(refusal(dialect, client->post(dialect, "/api/v1/user/order/cancel", {{"trade_no", "missing"}})),
              "订单不存在");
    payload(dialect, client->post(dialect, "/api/v1/user/order/cancel", {{"trade_no", trade}}));
    // Cancelling returns the whole 19900, so the balance is back at its seeded value.
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/info")).value("balance", 0), 100000);

    // Fully paid from the balance: checkout says so with type -1 and the plan is renewed.
    trade =
        payload(dialect, client->post(dialect, "/api/v1/user/order/save",
                                      {{"plan_id", 1}, {"period", "month_price"}, {"use_balance", true}}));
    // The seed has no payment method 0; none is needed, because the balance covers the 1990.
    Answer checkout =
        client->post(dialect, "/api/v1/user/order/checkout", {{"trade_no", trade}, {"method", 0}});
    // Compares the whole body, so an extra envelope key would fail as well.
    EXPECT_EQ(checkout.doc(), json({{"type", -1}, {"data", true}}));
    // The month is added to the existing expiry and not to the current time: 4102444800 + 31 days
    // of 86400 s = 4105123200.
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/getSubscribe")).value("expired_at", int64_t{0}),
              4105123200);
}

// Runs a second panel with email codes switched on, over plain HTTP, next to the one from SetUp.
// It covers registration with a wrong and a right code, then a password reset.
TEST_P(PanelDialect, EmailCodesWhenTheStateTurnsThemOn) {
    PanelProcess coded;
    json state = json::parse(fixture);
    state["email_verify"] = true;
    ASSERT_TRUE(coded.start(dialect, QByteArray::fromStdString(state.dump())));
    Client c(coded.baseUrl());
    EXPECT_EQ(payload(dialect, c.get("/api/v1/guest/comm/config")).value("is_email_verify", 0), 1);
    // The refused attempt must not create the account, since the same address registers
    // successfully below.
    EXPECT_EQ(
        refusal(dialect,
                c.post(dialect, "/api/v1/passport/auth/register",
                       {{"email", "c@example.com"}, {"password", "password123"}, {"email_code", "000000x"}})),
        "邮箱验证码有误");
    payload(dialect, c.post(dialect, "/api/v1/passport/comm/sendEmailVerify", {{"email", "c@example.com"}}));
    // Takes the code that the panel issued for this address, in place of a mailbox.
    const auto code = coded.emailCode(QStringLiteral("c@example.com"));
    // Fatal, because the optional is dereferenced below.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(payload(dialect, c.post(dialect, "/api/v1/passport/auth/register",
                                      {{"email", "c@example.com"},
                                       {"password", "password123"},
                                       {"email_code", code->toStdString()}}))
                  .is_object(),
              true);

    // Password reset needs a fresh code; the new password works, the old one no more.
    payload(dialect, c.post(dialect, "/api/v1/passport/comm/sendEmailVerify", {{"email", "c@example.com"}}));
    const auto resetCode = coded.emailCode(QStringLiteral("c@example.com"));
    // The second code must differ from the first; otherwise the reset could pass with the code
    // already used for registration.
    ASSERT_TRUE(resetCode && *resetCode != *code);
    EXPECT_EQ(payload(dialect, c.post(dialect, "/api/v1/passport/auth/forget",
                                      {{"email", "c@example.com"},
                                       {"password", "brand-new-pass"},
                                       {"email_code", resetCode->toStdString()}})),
              true);
    // Both sides are checked: the old password has to stop working, not merely the new one start.
    EXPECT_EQ(refusal(dialect, c.post(dialect, "/api/v1/passport/auth/login",
                                      {{"email", "c@example.com"}, {"password", "password123"}})),
              "邮箱或密码错误");
    EXPECT_EQ(c.post(dialect, "/api/v1/passport/auth/login",
                     {{"email", "c@example.com"}, {"password", "brand-new-pass"}})
                  .status,
              200);
}

// Goes through the smaller account endpoints in one session. Several steps depend on earlier ones:
// the ticket must be open for the replies, closed for the late reply, and the transfer decides
// what can be withdrawn.
TEST_P(PanelDialect, SupportAndAccountEndpoints) {
    login();
    // Notices and invite details come without the envelope.
    const json notices = client->get("/api/v1/user/notice/fetch").doc();
    // The seed has two notices, one with show 0; neither the total nor the list may count the
    // hidden one.
    EXPECT_EQ(notices.value("total", 0), 1);
    EXPECT_EQ(notices["data"][0].value("title", ""), "Hello");
    EXPECT_FALSE(notices.contains("status"));

    const json kb = payload(dialect, client->get("/api/v1/user/knowledge/fetch?language=en&t=1"));
    // Articles come grouped by category, so the key is the seed's category "Start".
    ASSERT_TRUE(kb.contains("Start"));
    // XBoard's list items carry their body; V2Board's only the article does.
    EXPECT_EQ(kb["Start"][0].contains("body"), dialect == QLatin1String("xboard"));
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/knowledge/fetch?id=1")).value("body", ""),
              "Body one");
    // With no article in the language the answer is an empty list, not an empty object; a client
    // has to accept both types.
    EXPECT_TRUE(payload(dialect, client->get("/api/v1/user/knowledge/fetch?language=ja")).is_array());
    EXPECT_EQ(refusal(dialect, client->get("/api/v1/user/knowledge/fetch?id=99")), "文章不存在");

    EXPECT_EQ(payload(dialect, client->post(dialect, "/api/v1/user/ticket/save",
                                            {{"subject", "Help"}, {"level", 1}, {"message", "first"}})),
              true);
    // A user may have only one open ticket, even with another subject and level.
    EXPECT_EQ(refusal(dialect, client->post(dialect, "/api/v1/user/ticket/save",
                                            {{"subject", "Again"}, {"level", 0}, {"message", "x"}})),
              "存在未关闭的工单");
    const json tickets = payload(dialect, client->get("/api/v1/user/ticket/fetch"));
    ASSERT_EQ(tickets.size(), 1u);
    const int id = tickets[0].value("id", 0);
    // Kept without a check for now, because the dialects disagree on whether this reply is
    // allowed.
    const Answer second =
        client->post(dialect, "/api/v1/user/ticket/reply", {{"id", id}, {"message", "second"}});
    const json one = payload(dialect, client->get("/api/v1/user/ticket/fetch?id=" + QString::number(id)));
    if (dialect == QLatin1String("xboard")) {
        // XBoard takes two replies in a row, so both messages are stored, and the second is marked
        // as the user's own.
        payload(dialect, second);
        ASSERT_EQ(one["message"].size(), 2u);
        EXPECT_EQ(one["message"][1].value("is_me", false), true);
    } else {
        // V2Board waits for support before a user's second reply in a row.
        EXPECT_EQ(refusal(dialect, second), "请等待技术支持回复");
        // The refused reply must not have been stored.
        ASSERT_EQ(one["message"].size(), 1u);
    }
    payload(dialect, client->post(dialect, "/api/v1/user/ticket/close", {{"id", id}}));
    EXPECT_EQ(refusal(dialect,
                      client->post(dialect, "/api/v1/user/ticket/reply", {{"id", id}, {"message", "late"}})),
              "工单已关闭，无法回复");

    // Invitations, commission and transfer.
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/invite/save")), true);
    const json invites = payload(dialect, client->get("/api/v1/user/invite/fetch"));
    EXPECT_EQ(invites["codes"].size(), 1u);
    EXPECT_EQ(invites["stat"].size(), 5u);
    const json details = client->get("/api/v1/user/invite/details?current=1&pageSize=10").doc();
    EXPECT_TRUE(details["data"].is_array() && details.contains("total") && !details.contains("status"));
    // One more than the seeded commission of 30000, so the transfer must be refused as a whole.
    EXPECT_EQ(refusal(dialect, client->postJson("/api/v1/user/transfer", {{"transfer_amount", 30001}})),
              "推广佣金余额不足");
    payload(dialect, client->postJson("/api/v1/user/transfer", {{"transfer_amount", 10000}}));
    const json info = payload(dialect, client->get("/api/v1/user/info"));
    // 10000 moves from one account to the other: 100000 + 10000 = 110000 in the balance, 30000 -
    // 10000 = 20000 left as commission.
    EXPECT_EQ(info.value("balance", 0), 110000);
    EXPECT_EQ(info.value("commission_balance", 0), 20000);
    // Asks for exactly the 20000 that the transfer left, so the full amount may be withdrawn.
    payload(dialect, client->postJson("/api/v1/user/ticket/withdraw", {{"withdraw_method", "支付宝"},
                                                                       {"withdraw_account", "a@b.c"},
                                                                       {"withdraw_amount", 20000}}));

    // Node tags, traffic log, configuration and version.
    const json servers = payload(dialect, client->get("/api/v1/user/server/fetch?t=1"));
    // The seed's number 1.5 goes out as a string with two decimals.
    EXPECT_EQ(servers[0].value("rate", ""), "1.50");
    EXPECT_EQ(servers[0]["tags"], json::array({"fast"}));
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/stat/getTrafficLog?t=1"))[0].value("d", 0), 20);
    EXPECT_TRUE(payload(dialect, client->get("/api/v1/user/comm/config"))["withdraw_methods"].is_array());
    // The client app routes take the subscription token in the query.
    const std::string token = payload(dialect, client->get("/api/v1/user/getSubscribe")).value("token", "");
    EXPECT_EQ(
        payload(dialect, client->get("/api/v1/client/app/getVersion?token=" + QString::fromStdString(token)))
            .value("windows_version", ""),
        "2.0.0");
    // The login token is still being sent here, so this shows that a session alone does not open
    // the route.
    EXPECT_EQ(client->get("/api/v1/client/app/getVersion").status, 403);
}

// Covers details that clients match on literally: translated messages, the framework's own texts,
// and keys that are absent in one dialect and null in another.
TEST_P(PanelDialect, MessagesInTheRequestsLanguageAndTheFrameworksTexts) {
    // The locale comes from Content-Language (zh-CN without one); only zh-CN
    // has a language file, the rest read the English source texts.
    const struct {
        const char *language;
        const char *wrongPassword;
    } cases[] = {{"", "邮箱或密码错误"},
                 {"zh-CN", "邮箱或密码错误"},
                 {"en-US", "Incorrect email or password"},
                 {"ja-JP", "Incorrect email or password"},
                 {"ru", "Incorrect email or password"}};
    for (const auto &c : cases) {
        // The empty string in the first case makes the client send no Content-Language at all.
        client->language = c.language;
        EXPECT_EQ(
            refusal(dialect, client->post(dialect, "/api/v1/passport/auth/login",
                                          {{"email", "active@example.com"}, {"password", "wrong-pass"}})),
            c.wrongPassword)
            << c.language;
    }
    // Separates plain V2Board from the other two. Unlike in most tests, xiao falls on XBoard's
    // side here, because both use the later framework texts.
    const bool v2board = dialect == QLatin1String("v2board");
    // 422: Laravel 8 (V2Board) sums up in one fixed text; later versions
    // lead with the field's message. The field's own text follows the locale.
    client->language = "en-US";
    // A valid address without a password, so only the password field can be at fault.
    Answer invalid = client->postJson("/api/v1/passport/auth/login", {{"email", "x@y.test"}});
    ASSERT_EQ(invalid.status, 422);
    EXPECT_EQ(invalid.doc().value("message", ""),
              v2board ? "The given data was invalid." : "Password can not be empty");
    EXPECT_EQ(invalid.doc()["errors"]["password"][0], "Password can not be empty");
    // Back to no header, and so to the zh-CN texts. V2Board's summary must stay English even then,
    // while the others follow the locale.
    client->language.clear();
    invalid = client->postJson("/api/v1/passport/auth/login", {{"email", "x@y.test"}});
    EXPECT_EQ(invalid.doc().value("message", ""), v2board ? "The given data was invalid." : "密码不能为空");
    // 405: Laravel 8 does not name the route.
    const Answer wrong = client->send("POST", "/api/v1/guest/comm/config");
    EXPECT_EQ(wrong.doc().value("message", ""),
              v2board ? "The POST method is not supported for this route. Supported methods: GET, HEAD."
                      : "The POST method is not supported for route api/v1/guest/comm/config. Supported "
                        "methods: GET, HEAD.");

    // No "plan" key for a user without a plan; the plan for one with it.
    payload(dialect, client->post(dialect, "/api/v1/passport/auth/register",
                                  {{"email", "fresh@example.com"}, {"password", "password123"}}));
    login("fresh@example.com", "password123");
    const json fresh = payload(dialect, client->get("/api/v1/user/getSubscribe"));
    EXPECT_TRUE(fresh["plan_id"].is_null());
    EXPECT_FALSE(fresh.contains("plan")) << fresh.dump();
    login();
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/getSubscribe"))["plan"].value("name", ""), "Basic");

    // XBoard lists tickets with "message": null; the others without the key.
    // A withdrawal ticket says the amount asked for.
    payload(dialect, client->postJson("/api/v1/user/ticket/withdraw", {{"withdraw_method", "支付宝"},
                                                                       {"withdraw_account", "a@b.c"},
                                                                       {"withdraw_amount", 20050}}));
    const json tickets = payload(dialect, client->get("/api/v1/user/ticket/fetch"));
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].contains("message"), dialect == QLatin1String("xboard")) << tickets.dump();
    if (tickets[0].contains("message"))
        EXPECT_TRUE(tickets[0]["message"].is_null());
    const json ticket = payload(
        dialect, client->get("/api/v1/user/ticket/fetch?id=" + QString::number(tickets[0].value("id", 0))));
    // The amount is sent in cents and written into the message with two decimals: 20050 becomes
    // 200.50.
    EXPECT_NE(ticket["message"][0].value("message", "").find("提现金额：200.50"), std::string::npos)
        << ticket.dump();
    // Only this fork tells its users the withdrawal limit.
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/comm/config")).contains("commission_withdraw_limit"),
              dialect == QLatin1String("xiao"));
}

// Checks out one unpaid order repeatedly with different methods. The loop gives each dialect a new
// panel over plain HTTP, so no order is carried from one to the next.
TEST(PanelServer, EachCheckoutStatesItsOwnMethodsFee) {
    json state = json::parse(fixture);
    // A second method without handling_fee_percent, to set beside the seeded one that takes 10
    // percent.
    state["payment_methods"].push_back({{"id", 2}, {"name", "Plain"}, {"payment", "Demo"}, {"type", 1}});
    for (const char *d : {"xboard", "v2board", "xiao"}) {
        const QString dialect = QString::fromLatin1(d);
        PanelProcess panel;
        ASSERT_TRUE(panel.start(dialect, QByteArray::fromStdString(state.dump())));
        Client client(panel.baseUrl());
        const json data =
            payload(dialect, client.post(dialect, "/api/v1/passport/auth/login",
                                         {{"email", "active@example.com"}, {"password", "password123"}}));
        client.authorization = QByteArray::fromStdString(data.value("auth_data", ""));
        const json trade = payload(dialect, client.post(dialect, "/api/v1/user/order/save",
                                                        {{"plan_id", 1}, {"period", "month_price"}}));
        ASSERT_TRUE(trade.is_string()) << d;
        const QString detailPath = QStringLiteral("/api/v1/user/order/detail?trade_no=") +
                                   QString::fromStdString(trade.get<std::string>());
        // 10 % first, then a method without a fee, then 10 % again: the
        // total stays the price, the fee is the last method's.
        const struct {
            int method;
            // A json field, so that one table can hold both a number and null; no fee must be
            // reported as null, not as 0.
            json handling;
        } steps[] = {{1, 199}, {2, nullptr}, {1, 199}};
        for (const auto &step : steps) {
            EXPECT_EQ(client
                          .post(dialect, "/api/v1/user/order/checkout",
                                {{"trade_no", trade}, {"method", step.method}})
                          .status,
                      200);
            const json detail = payload(dialect, client.get(detailPath));
            // The total must leave the fee out, or a second checkout would take its percentage
            // from a sum that is already raised.
            EXPECT_EQ(detail.value("total_amount", 0), 1990) << d << " " << step.method;
            EXPECT_EQ(detail["handling_amount"], step.handling) << d << " " << step.method;
        }
    }
}

// Redeeming a gift card has its own route, field name and answer in XBoard; the effect on the
// balance is the same in all three dialects.
TEST_P(PanelDialect, GiftCards) {
    login();
    const bool xboard = dialect == QLatin1String("xboard");
    const QString path = xboard ? "/api/v1/user/gift-card/redeem" : "/api/v1/user/redeemgiftcard";
    const char *field = xboard ? "code" : "giftcard";
    EXPECT_EQ(refusal(dialect, client->post(dialect, path, {{field, "NOPE"}})), "兑换码无效");
    Answer a = client->post(dialect, path, {{field, "GIFT"}});
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    // gtest's macros can stand in an if/else without braces. XBoard lists the rewards inside its
    // envelope; the others put type and value beside data, which the comparison of the whole body
    // confirms.
    if (xboard)
        EXPECT_EQ(a.doc()["data"]["rewards"], json({{"balance", 700}}));
    else
        EXPECT_EQ(a.doc(), json({{"data", true}, {"type", 1}, {"value", 700}}));
    // 100000 from the seed plus the card's 700.
    EXPECT_EQ(payload(dialect, client->get("/api/v1/user/info")).value("balance", 0), 100700);
    // A card works once per user; the balance check above comes first, so it sees a single credit.
    EXPECT_EQ(refusal(dialect, client->post(dialect, path, {{field, "GIFT"}})), "该兑换码已被使用");
}

// Starts its own panel with tight limits and prepared answers, so that throttling and unusual
// replies can be produced on demand.
TEST_P(PanelDialect, ThrottledRequestsAndStagedAnswers) {
    PanelProcess staged;
    json state = json::parse(fixture);
    // Two failed logins are allowed, and a second email code within 60 seconds is not.
    state["password_limit_count"] = 2;
    state["email_code_interval"] = 60;
    // Each entry names a route and what to answer there, as JSON in body or as raw text. The
    // nested braces become objects because each inner list is a pair that begins with a string.
    state["overrides"] =
        json::array({{{"method", "POST"}, {"path", "/api/v1/user/ticket/save"}, {"body", {{"data", false}}}},
                     {{"path", "/api/v1/guest/comm/config"},
                      {"status", 200},
                      {"text", "<!DOCTYPE html><html>blocked</html>"}},
                     {{"method", "POST"},
                      {"path", "/api/v1/user/order/save"},
                      {"status", 500},
                      {"body", {{"data", {{"trade_no", "T1"}}}}}}});
    ASSERT_TRUE(staged.start(dialect, QByteArray::fromStdString(state.dump())));
    Client c(staged.baseUrl());
    const bool xboard = dialect == QLatin1String("xboard");

    const json wrong = {{"email", "active@example.com"}, {"password", "wrong-password"}};
    // Two failures use up the limit of 2. Both still get the ordinary refusal; the lock shows only
    // on the third try.
    EXPECT_EQ(refusal(dialect, c.post(dialect, "/api/v1/passport/auth/login", wrong)), "邮箱或密码错误");
    EXPECT_EQ(refusal(dialect, c.post(dialect, "/api/v1/passport/auth/login", wrong)), "邮箱或密码错误");
    // Locked now, even with the right password.
    Answer locked = c.post(dialect, "/api/v1/passport/auth/login",
                           {{"email", "active@example.com"}, {"password", "password123"}});
    // Checked by hand, because refusal() expects 400 from XBoard and a lock is a 429 there.
    EXPECT_EQ(locked.status, xboard ? 429 : 500);
    EXPECT_EQ(locked.doc().value("message", ""), "密码错误次数过多，请60分钟后再试");

    EXPECT_EQ(c.post(dialect, "/api/v1/passport/comm/sendEmailVerify", {{"email", "t@example.com"}}).status,
              200);
    // Follows the first request directly, well inside the 60 seconds.
    EXPECT_EQ(c.post(dialect, "/api/v1/passport/comm/sendEmailVerify", {{"email", "t@example.com"}}).status,
              xboard ? 429 : 500);

    // Staged answers replace the real ones, before any session check.
    Answer a = c.get("/api/v1/guest/comm/config");
    EXPECT_EQ(a.headers.value("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(a.body.startsWith("<!DOCTYPE html>"));
    // This client never signed in and the body is incomplete, yet the prepared answer comes back,
    // and without an XBoard envelope.
    EXPECT_EQ(c.post(dialect, "/api/v1/user/ticket/save", {{"subject", "s"}}).doc(), json({{"data", false}}));
    a = c.post(dialect, "/api/v1/user/order/save", {{"plan_id", 1}});
    // Status and body are independent: a 500 can still carry a trade number, a mix the ordinary
    // routes do not give.
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.doc()["data"].value("trade_no", ""), "T1");
}

// The fields each panel casts its own way: XBoard booleans and floats,
// V2Board 0/1 and whole cents, and the keys only one of them sends.
TEST_P(PanelDialect, FieldShapesOfEachPanel) {
    const bool xboard = dialect == QLatin1String("xboard");
    const json data =
        payload(dialect, client->post(dialect, "/api/v1/passport/auth/login",
                                      {{"email", "active@example.com"}, {"password", "password123"}}));
    // In nlohmann::json false and 0 are different values, so this tells a boolean from a number.
    // Integers and floats do compare equal, which is why the float fields below need
    // is_number_float().
    EXPECT_EQ(data["is_admin"], xboard ? json(false) : json(0));
    const std::string auth = data.value("auth_data", "");
    client->authorization = QByteArray::fromStdString(auth);
    if (!xboard) {
        // A JWT over the user's id and the session, sent back as it came.
        const QList<QByteArray> parts = QByteArray::fromStdString(auth).split('.');
        // The dot-separated parts are header, claims and signature; the count is fatal because
        // parts[1] is read next.
        ASSERT_EQ(parts.size(), 3) << auth;
        // JWTs use the URL-safe base64 alphabet, which the default decoding option would not
        // handle.
        const json claims = json::parse(
            QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding).toStdString(), nullptr, false);
        EXPECT_EQ(claims.value("id", 0), 1) << claims.dump();
        EXPECT_TRUE(claims["session"].is_string());
    }

    const json info = payload(dialect, client->get("/api/v1/user/info"));
    for (const char *key : {"banned", "remind_expire", "remind_traffic"})
        EXPECT_EQ(info[key], xboard ? json(false) : json(0)) << key;

    const json plans = payload(dialect, client->get("/api/v1/user/plan/fetch"));
    // The hidden plan is left out, so index 0 is the seeded "Basic".
    ASSERT_EQ(plans.size(), 1u);
    for (const char *key : {"show", "sell", "renew"})
        EXPECT_EQ(plans[0][key], xboard ? json(true) : json(1)) << key;
    EXPECT_EQ(plans[0]["month_price"].is_number_float(), xboard) << plans[0].dump();
    // XBoard multiplies the price in whole units by 100, so the result may lie a hair off 1990.
    // EXPECT_DOUBLE_EQ allows for such rounding.
    EXPECT_DOUBLE_EQ(plans[0]["month_price"].get<double>(), xboard ? 19.9 * 100 : 1990.0);

    // The plan inside the subscription record: XBoard's raw plan.
    const json plan = payload(dialect, client->get("/api/v1/user/getSubscribe"))["plan"];
    // XBoard's plan here has a prices map in whole units, 19.9 for a month, in place of the
    // month_price key in cents.
    EXPECT_EQ(plan.contains("month_price"), !xboard) << plan.dump();
    if (xboard)
        EXPECT_DOUBLE_EQ(plan["prices"].value("monthly", 0.0), 19.9);

    const json guest = payload(dialect, client->get("/api/v1/guest/comm/config"));
    for (const char *key : {"is_captcha", "captcha_type", "recaptcha_v3_site_key",
                            "recaptcha_v3_score_threshold", "turnstile_site_key"})
        EXPECT_EQ(guest.contains(key), xboard) << key;

    const json kb = payload(dialect, client->get("/api/v1/user/knowledge/fetch?language=en"));
    ASSERT_TRUE(kb.contains("Start")) << kb.dump();
    EXPECT_EQ(kb["Start"][0].contains("body"), xboard);

    payload(dialect, client->get("/api/v1/user/invite/save"));
    const json invites = payload(dialect, client->get("/api/v1/user/invite/fetch"));
    EXPECT_EQ(invites["codes"][0]["status"], xboard ? json(false) : json(0));
    // Only this check can see the difference, since an integer 0 and a float 0.0 compare equal.
    EXPECT_EQ(invites["stat"][3].is_number_float(), xboard);

    const json trade = payload(dialect, client->post(dialect, "/api/v1/user/order/save",
                                                     {{"plan_id", 1}, {"period", "month_price"}}));
    const json detail = payload(dialect, client->get("/api/v1/user/order/detail?trade_no=" +
                                                     QString::fromStdString(trade.get<std::string>())));
    EXPECT_EQ(detail.contains("payment"), xboard);
    // The short circuit keeps operator[] away from the other dialects, where the key is missing.
    EXPECT_TRUE(!xboard || detail["payment"].is_null());

    // A missing trade number: V2Board's controller answers 500 with a message.
    const Answer cancel = client->post(dialect, "/api/v1/user/order/cancel", json::object());
    EXPECT_EQ(cancel.status, xboard ? 422 : 500) << cancel.body.toStdString();
    EXPECT_FALSE(cancel.doc().value("message", "").empty());
    // The empty fallback doubles as the expected value for dialects without a status key.
    EXPECT_EQ(cancel.doc().value("status", ""), xboard ? "fail" : "");
}

// Runs each TEST_P once per name. The names are also what the tests and Client::post compare
// against, so a new name without branches of its own would be treated as JSON-speaking and not
// XBoard.
INSTANTIATE_TEST_SUITE_P(Dialects, PanelDialect, ::testing::Values("xboard", "v2board", "xiao"));

// XBoard only: how it writes prices as floats, leaves out hidden plans and translates its own
// period names.
TEST(PanelServer, FloatPricesAndHiddenPlans) {
    PanelProcess panel;
    json state = json::parse(fixture);
    state["float_prices"] = true;
    ASSERT_TRUE(panel.start("xboard", QByteArray::fromStdString(state.dump())));
    Client c(panel.baseUrl());
    const json login = c.postJson("/api/v1/passport/auth/login",
                                  {{"email", "active@example.com"}, {"password", "password123"}})
                           .doc();
    c.authorization = QByteArray::fromStdString(login["data"].value("auth_data", ""));
    const Answer plans = c.get("/api/v1/user/plan/fetch?t=1");
    // XBoard's prices are floats of cents: 19.9 × 100 falls just below 1990.
    EXPECT_TRUE(plans.body.contains("\"month_price\":1989.9999999")) << plans.body.toStdString();
    EXPECT_TRUE(plans.body.contains("\"onetime_price\":null"));
    EXPECT_EQ(plans.doc()["data"].size(), 1u); // the hidden plan is not offered
    // XBoard also sends its own price map, and takes its own period names.
    EXPECT_DOUBLE_EQ(plans.doc()["data"][0]["prices"].value("yearly", 0.0), 19900.0);
    // The seed's onetime_price is null: the flat key is still sent as null, while the map drops
    // the entry.
    EXPECT_FALSE(plans.doc()["data"][0]["prices"].contains("onetime"));
    const json trade =
        c.postJson("/api/v1/user/order/save", {{"plan_id", 1}, {"period", "yearly"}}).doc()["data"];
    ASSERT_TRUE(trade.is_string());
    const json detail =
        c.get("/api/v1/user/order/detail?trade_no=" + QString::fromStdString(trade.get<std::string>())).doc();
    // The order was saved with "yearly" but is reported under the older name, so clients must be
    // ready to read a name they did not send.
    EXPECT_EQ(detail["data"].value("period", ""), "year_price");
    EXPECT_EQ(detail["data"].value("total_amount", 0), 19900);
}

// Shows that the certificate check really decides: the same request passes with the generated CA
// and fails without it.
TEST(PanelServer, TlsIsVerifiedAgainstTheGeneratedCa) {
    PanelProcess panel;
    ASSERT_TRUE(panel.start("v2board", fixture, true));
    ASSERT_TRUE(panel.baseUrl().startsWith("https://127.0.0.1:"));
    QFile ca(panel.caPath());
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ca.readAll().startsWith("-----BEGIN CERTIFICATE-----"));

    // A temporary Client for each request, so none of them can reuse a connection that is already
    // trusted.
    EXPECT_EQ(Client(panel.baseUrl(), panel.caPath()).get("/api/v1/guest/comm/config").status, 200);
    // Without the CA the certificate is refused, and so is localhost under another name.
    const Answer untrusted = Client(panel.baseUrl()).get("/api/v1/guest/comm/config");
    EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);
    // The handshake failed before any HTTP was exchanged, so there is no status at all.
    EXPECT_EQ(untrusted.status, 0);
    // Plain HTTP to the TLS port gets no answer, and the server keeps serving.
    QString plain = panel.baseUrl();
    plain.replace("https://", "http://");
    // Asks only for "not 200", as the exact error of such a mismatch is not the point.
    EXPECT_NE(Client(plain).get("/api/v1/guest/comm/config").status, 200);
    EXPECT_EQ(Client(panel.baseUrl(), panel.caPath()).get("/api/v1/guest/comm/config").status, 200);
}

// Sends oversized, malformed and broken-off requests to one panel and checks that it keeps
// answering. Plain HTTP is used, which the raw socket at the end needs.
TEST(PanelServer, HostileInput) {
    PanelProcess panel;
    ASSERT_TRUE(panel.start("xiao", fixture));
    Client c(panel.baseUrl());
    const QString path = "/api/v1/passport/auth/login";

    // A body past the cap is cut off; the server goes on.
    const Answer huge = c.send("POST", path, QByteArray(3 << 20, 'a'), "application/x-www-form-urlencoded");
    EXPECT_NE(huge.status, 200);
    // Deep nesting, broken encodings and wrong types are plain validation failures.
    const struct {
        QByteArray body, type;
    } bodies[] = {
        {QByteArray(100000, '['), "application/json"},
        {"{\"email\":" + QByteArray(5000, '{'), "application/json"},
        {"{\"email\":\"\xff\xfe@x.com\",\"password\":[1,2]}", "application/json"},
        {"email=%ZZ%&password=%", "application/x-www-form-urlencoded"},
        {"\x00\x01\x02garbage", "text/plain"},
        {"{\"email\":{\"$gt\":\"\"},\"password\":{}}", "application/json"},
    };
    for (const auto &b : bodies) {
        const Answer a = c.send("POST", path, b.body, b.type);
        // A 500 would mean that a parsing or type error got past validation, so the exact 422
        // matters.
        EXPECT_EQ(a.status, 422) << a.body.toStdString();
    }
    // Echoed input with bad UTF-8 still comes back as valid JSON.
    c.authorization.clear();
    const json login = c.postForm(path, "email=active%40example.com&password=password123").doc();
    c.authorization = QByteArray::fromStdString(login["data"].value("auth_data", ""));
    ASSERT_FALSE(c.authorization.isEmpty());
    // %FF%FE is never valid UTF-8 and %C3 is the first half of a two-byte character. The ticket is
    // accepted, and the list below must still be JSON that parses.
    EXPECT_EQ(c.postForm("/api/v1/user/ticket/save", "subject=%FF%FE&level=1&message=%C3").status, 200);
    const Answer tickets = c.get("/api/v1/user/ticket/fetch");
    EXPECT_TRUE(tickets.doc().is_object()) << tickets.body.toStdString();
    // Twenty nines exceed the 64-bit range, so the id cannot be converted; the panel has to answer
    // with an error and not end.
    EXPECT_EQ(c.get("/api/v1/user/ticket/fetch?id=99999999999999999999").status, 500);

    // A peer that hangs up mid-request, or mid-hand-shake, costs only its connection.
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, QUrl(panel.baseUrl()).port());
        ASSERT_TRUE(s.waitForConnected(5000));
        // Announces 100 bytes and sends 4, so the server is left waiting for the rest of the body.
        s.write("POST /api/v1/passport/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"em");
        // Gives the fragment time to leave, because abort() drops whatever is still in the write
        // buffer.
        s.waitForBytesWritten(1000);
        s.abort();
    }
    EXPECT_TRUE(panel.running());
    EXPECT_EQ(c.get("/api/v1/guest/comm/config").status, 200);
}

// Has the panel write its state to disk, checks that no plain password is in it, then starts a
// second panel from that file.
TEST(PanelServer, WrittenBackStateHoldsNoPassword) {
    PanelProcess panel;
    json state = json::parse(fixture);
    state["write_back"] = true;
    ASSERT_TRUE(panel.start("xboard", QByteArray::fromStdString(state.dump())));
    Client c(panel.baseUrl());
    ASSERT_EQ(c.postJson("/api/v1/passport/auth/register",
                         {{"email", "kept@example.com"}, {"password", "kept-password"}})
                  .status,
              200);
    // Read while the panel still runs, so the new account must be in the file by the time the
    // registration has been answered.
    QFile file(panel.statePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_TRUE(saved.contains("kept@example.com"));
    // Covers the password just registered, the seeded one, which came in as plain text, and the
    // key itself.
    EXPECT_FALSE(saved.contains("kept-password"));
    EXPECT_FALSE(saved.contains("password123"));
    EXPECT_FALSE(saved.contains("\"password\""));

    // A restart from the written state still knows both accounts.
    panel.stop();
    PanelProcess again;
    // The bytes read earlier serve as the seed, so this panel knows the accounts only through what
    // was written.
    ASSERT_TRUE(again.start("xboard", saved));
    Client c2(again.baseUrl());
    EXPECT_EQ(c2.postJson("/api/v1/passport/auth/login",
                          {{"email", "kept@example.com"}, {"password", "kept-password"}})
                  .status,
              200);
    // The seeded account must work too, which shows that its plain password was replaced by
    // something the login can still check and not just removed.
    EXPECT_EQ(c2.postJson("/api/v1/passport/auth/login",
                          {{"email", "active@example.com"}, {"password", "password123"}})
                  .status,
              200);
}

} // namespace
