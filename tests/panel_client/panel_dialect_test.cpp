/*
 * Checks how failures become user texts, how the panel dialect is stored, detected and turned into
 * request bodies, and how answers become result maps. The classification tables feed hand-built
 * errors straight into the classifiers, while the detection and client tests talk to loopback
 * servers through drive, which moves a ManualClock as the event loop runs. Services that read or
 * save the dialect work on a fresh StoreFixture, so one case's stored value cannot reach the next.
 * The last test joins these parts in one PanelClient and looks at both the bytes the server
 * received and the map the caller gets.
 */
#include "test_servers.h"

#include "l10n/app_messages.h"
#include "l10n/message_registry.h"
#include "services/panel/network_error.h"
#include "services/panel/panel_client.h"
#include "services/panel/panel_dialect.h"
#include "state/preferences_store.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::drive;
using kerravo::test::RawAction;
using kerravo::test::RawHttpServer;
using kerravo::test::RawRequest;

namespace {

// Builds an error with just the parts a case needs. The response is attached only when a status is
// given, so a body passed without a status is dropped.
HttpError httpError(HttpErrorKind kind, QString message = {},
                    std::optional<UnderlyingError> underlying = std::nullopt,
                    std::optional<int> status = std::nullopt, json body = json()) {
    HttpError e;
    e.kind = kind;
    e.message = std::move(message);
    e.underlying = std::move(underlying);
    if (status) {
        HttpResponse r;
        r.status = *status;
        r.data = std::move(body);
        e.response = r;
    }
    return e;
}

// Kind and type name are fixed here, so rows built with it differ only in the text the classifier
// has to match.
UnderlyingError socket(QString text) {
    return {UnderlyingError::Kind::socket, QStringLiteral("SocketException"), text};
}

// Member order matters: the store's path comes from dir, so dir is built first, and it is
// destroyed last, after the store has gone.
struct StoreFixture {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> store =
        PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("Kerravo.")).store;
};

} // namespace

// The classified texts read in zh_CN, whose rows keep the panel's own wording.
class NetworkErrorTest : public ::testing::Test {
protected:
    // The parsed locale is dereferenced unchecked, so the name must be one parseLocale knows.
    void SetUp() override { AppMessages::load(*parseLocale(QStringLiteral("zh_CN"))); }
    // The registry is shared by the whole process. Without the reset the Chinese rows would stay
    // loaded for later tests, and the client test at the end expects English text.
    void TearDown() override { MessageRegistry::instance().reset(); }
};

// Each row fixes the kind, the text for the user and the technical detail of one error, so
// changing a message row or the order of the classifier's checks shows up here.
TEST_F(NetworkErrorTest, HttpClientErrorClassificationTable) {
    using T = NetworkErrorType;
    struct Case {
        const char *name;
        HttpError error;
        T kind;
        const char *user;
        const char *detail;
    };
    // The socket text is looked at before the error kind. A connectionError with "weird" gives
    // serverUnavailable, but with "Connection refused" it gives gfwBlocked; a connectionTimeout
    // gives timeout on its own and gfwBlocked once its text says "Connection timed out". For
    // badResponse the status decides: 502 is serverUnavailable, while 404 falls through to
    // unknown.
    const Case cases[] = {
        {"refused text beats the kind row",
         httpError(HttpErrorKind::connectionError, {}, socket("Connection refused")), T::gfwBlocked,
         "网络连接被阻断", "TLS handshake terminated - possible GFW interference"},
        {"timed-out socket", httpError(HttpErrorKind::connectionTimeout, {}, socket("Connection timed out")),
         T::gfwBlocked, "网络连接被阻断", "Connection timeout with GFW characteristics"},
        {"plain connect time-out", httpError(HttpErrorKind::connectionTimeout), T::timeout,
         "网络连接超时，请检查网络", "Connection timeout"},
        {"receive time-out", httpError(HttpErrorKind::receiveTimeout), T::timeout,
         "服务器响应超时，请稍后再试", "Receive timeout"},
        {"send time-out", httpError(HttpErrorKind::sendTimeout), T::timeout, "数据发送超时，请检查网络",
         "Send timeout"},
        {"502 answer", httpError(HttpErrorKind::badResponse, {}, std::nullopt, 502), T::serverUnavailable,
         "服务器暂时不可用，请稍后再试", "Server error: HTTP 502"},
        {"404 answer", httpError(HttpErrorKind::badResponse, {}, std::nullopt, 404), T::unknown,
         "网络异常，请稍后再试", "Unclassified network error"},
        {"cancelled", httpError(HttpErrorKind::cancel), T::unknown, "网络异常，请稍后再试",
         "Unclassified network error"},
        {"host lookup beats connection error",
         httpError(HttpErrorKind::connectionError, {}, socket("Failed host lookup: 'x'")), T::dnsPollution,
         "域名解析异常", "DNS resolution failed - possible DNS pollution"},
        {"no route", httpError(HttpErrorKind::connectionError, {}, socket("Network is unreachable")),
         T::noConnection, "无网络连接，请检查网络设置", "No network connection available"},
        {"other connection error", httpError(HttpErrorKind::connectionError, {}, socket("weird")),
         T::serverUnavailable, "网络连接失败，请检查网络", "Connection error - server may be unavailable"},
        {"premature close",
         httpError(HttpErrorKind::unknown, {},
                   UnderlyingError{UnderlyingError::Kind::httpProtocol, QStringLiteral("HttpException"),
                                   QStringLiteral("stream ended: unexpected end")}),
         T::gfwInterference, "网络连接被干扰中断",
         "Connection closed prematurely - possible GFW interference"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
    // tells which one failed.
    for (const Case &c : cases) {
        const NetworkErrorInfo info = classifyHttpClientError(c.error);
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(info.userMessage, QString::fromUtf8(c.user)) << c.name;
        EXPECT_EQ(info.detail, QString::fromUtf8(c.detail)) << c.name;
    }
}

// Covers errors that carry only a type name and a text. SocketException is split by its text: a
// reset by the peer gives gfwBlocked, "No route to host" gives noConnection. A type without a rule
// ends as unknown with its name appended to the detail, as FormatException shows.
TEST_F(NetworkErrorTest, OtherErrorClassificationTable) {
    using T = NetworkErrorType;
    struct Case {
        OtherError error;
        T kind;
        const char *detail;
    };
    const Case cases[] = {
        {{QStringLiteral("TimeoutException"), QStringLiteral("TimeoutException after 0:00:08")},
         T::timeout,
         "Timeout exception"},
        {{QStringLiteral("SocketException"), QStringLiteral("SocketException: Connection reset by peer")},
         T::gfwBlocked,
         "SocketException with GFW characteristics"},
        {{QStringLiteral("SocketException"), QStringLiteral("SocketException: No route to host")},
         T::noConnection,
         "SocketException - no route to host"},
        {{QStringLiteral("HttpException"), QStringLiteral("HttpException: bad")},
         T::gfwInterference,
         "HttpException - possible GFW interference"},
        {{QStringLiteral("FormatException"), QStringLiteral("bad number")},
         T::unknown,
         "Unknown error type: FormatException"},
    };
    for (const Case &c : cases) {
        const NetworkErrorInfo info = classifyNetworkError(c.error);
        // These rows have no name of their own, so the expected detail labels a failure.
        EXPECT_EQ(info.kind, c.kind) << c.detail;
        EXPECT_EQ(info.detail, QString::fromUtf8(c.detail));
    }
}

// Covers the three sources of the shown text: the answer's own message, the classified text, and
// the classified text with a hint on a second line.
TEST_F(NetworkErrorTest, DescribeUsesTheAnswersMessageOrAddsTheHint) {
    // A 500 would classify as a server failure, but the panel's message is more precise and wins.
    EXPECT_EQ(describeHttpClientError(
                  httpError(HttpErrorKind::badResponse, {}, std::nullopt, 500, {{"message", "余额不足"}})),
              QStringLiteral("余额不足"));
    // An empty message counts as none, so the text falls back to the one the 502 row of the table
    // has.
    EXPECT_EQ(describeHttpClientError(
                  httpError(HttpErrorKind::badResponse, {}, std::nullopt, 500, {{"message", ""}})),
              QStringLiteral("服务器暂时不可用，请稍后再试"));
    // No answer arrived here, so there is no message to take; the DNS text is followed by a line
    // break and the advice to change networks.
    EXPECT_EQ(describeHttpClientError(
                  httpError(HttpErrorKind::connectionError, {}, socket("Failed host lookup: 'a'"))),
              QStringLiteral("域名解析异常\n建议切换网络（移动数据/其他WiFi）后重试"));
}

// The stored text is matched without regard to case, so "xBOARD" reads as xboard. Empty, unknown
// and absent values end in xiaoV2board instead of an error.
TEST(PanelDialectTest, StoredDialectTextsAndDefaults) {
    struct Case {
        std::optional<QString> stored;
        PanelType expected;
    };
    const Case cases[] = {
        {QStringLiteral("xBOARD"), PanelType::xboard},
        {QStringLiteral("V2Board"), PanelType::v2board},
        {QStringLiteral("xiaoV2Board"), PanelType::xiaoV2board},
        {QStringLiteral(""), PanelType::xiaoV2board},
        {QStringLiteral("nonsense"), PanelType::xiaoV2board},
        {std::nullopt, PanelType::xiaoV2board},
    };
    for (const Case &c : cases) {
        StoreFixture f;
        // The last case must leave the key absent, which is not the same as storing an empty text.
        if (c.stored)
            f.store->setString(PanelConfigService::panelTypeKey, *c.stored);
        PanelConfigService config(f.store.get());
        EXPECT_EQ(config.getPanelType(), c.expected)
            << c.stored.value_or(QStringLiteral("(none)")).toStdString();
        // Reading the default must not write it back, or an unset dialect could no longer be told
        // from a chosen one.
        if (!c.stored) {
            EXPECT_FALSE(f.store->containsKey(PanelConfigService::panelTypeKey));
        }
    }
}

// Follows one builder across a change of dialect: form bytes first, then JSON once the dialect it
// remembers has expired.
TEST(PanelDialectTest, FormEncodingAndBodies) {
    StoreFixture f;
    PanelConfigService config(f.store.get());
    ManualClock clock;
    PanelRequestBuilder builder(config, &clock);
    // An ordered object keeps the keys as inserted, which lets the form bytes be compared as one
    // string.
    ordered_json map = ordered_json::object();
    map["email"] = "a b@x.com";
    map["skip"] = nullptr;
    map["password"] = "p&q=r!*'()~中";
    // An object without fields gives the default body, not an empty form.
    EXPECT_EQ(builder.encodeBody(ordered_json::object()), PanelBody{});
    const PanelBody form = builder.encodeBody(map);
    EXPECT_EQ(form.kind, PanelBody::Kind::form);
    // The null "skip" field is left out altogether. A space becomes %20 and not a plus sign, @
    // becomes %40, and & and = inside a value become %26 and %3D so they cannot split the form.
    // The characters !*'()~ stay as they are, and 中 is written as its three UTF-8 bytes,
    // %E4%B8%AD.
    EXPECT_EQ(form.bytes, QByteArray("email=a%20b%40x.com&password=p%26q%3Dr!*'()~%E4%B8%AD"));

    config.savePanelType(PanelType::xboard);
    // The builder keeps the dialect it read for ten minutes.
    clock.advance(std::chrono::minutes(2));
    // Two minutes after the first read the saved xboard is not seen yet, so the body is still a
    // form.
    EXPECT_EQ(builder.encodeBody(map).kind, PanelBody::Kind::form);
    // 2 + 8 makes exactly ten minutes since the read, so this also pins the boundary: at ten
    // minutes the dialect is read again.
    clock.advance(std::chrono::minutes(8));
    const PanelBody asJson = builder.encodeBody(map);
    EXPECT_EQ(asJson.kind, PanelBody::Kind::json);
    EXPECT_EQ(json::parse(asJson.bytes.toStdString())["email"], "a b@x.com");
    // The store holds the display name, "XBoard", which getPanelType later matches without regard
    // to case.
    EXPECT_EQ(f.store->getString(PanelConfigService::panelTypeKey), QStringLiteral("XBoard"));

    // The builder has switched to xboard by now, hence the JSON content type; the caller's own
    // header is added to the two standard ones.
    const PanelRequestOptions options = builder.buildOptions(true, {{"Authorization", "Bearer t"}});
    EXPECT_EQ(options.headers, (HttpHeaders{{"Accept", "application/json"},
                                            {"Content-Type", "application/json"},
                                            {"Authorization", "Bearer t"}}));
    // The line between answer and error runs at 500. A 4xx passes as an answer, which is how the
    // 422 in the client test reaches its caller.
    EXPECT_TRUE(options.validateStatus(499));
    EXPECT_FALSE(options.validateStatus(500));
}

// Success is judged by the status field where there is one, otherwise by the presence of the data
// key. A null data still counts, and a failed status outweighs any data.
TEST(PanelDialectTest, EnvelopesAndResultMaps) {
    EXPECT_FALSE(isApiSuccess({{"status", "fail"}, {"data", 1}}));
    EXPECT_TRUE(isApiSuccess({{"status", "success"}, {"data", nullptr}}));
    EXPECT_TRUE(isApiSuccess({{"data", nullptr}}));
    EXPECT_FALSE(isApiSuccess({{"message", "x"}}));

    // The raw body is filled only when there is data, so a null argument stands for an answer with
    // nothing in it.
    auto answer = [](int status, json body) {
        HttpResponse r;
        r.status = status;
        r.data = std::move(body);
        if (!r.data.is_null())
            r.body = "x";
        return r;
    };
    const json bad = {{"success", false}, {"message", "Unexpected server response"}};
    // Three different faults share one result: a status other than 200 even with good data, a body
    // that is not an object, and no body at all.
    EXPECT_EQ(parseApiResponse(answer(201, {{"data", 1}})), bad);
    EXPECT_EQ(parseApiResponse(answer(200, "text")), bad);
    EXPECT_EQ(parseApiResponse(answer(200, json())), bad);
    // This body has no message, so the fixed "Operation failed" is used, and the whole body is
    // kept under "error" for the caller.
    const json failBody = {{"status", "fail"}, {"data", nullptr}};
    EXPECT_EQ(parseApiResponse(answer(200, failBody)),
              (json{{"success", false}, {"message", "Operation failed"}, {"error", failBody}}));
    // On success only data is carried over; status and message are dropped.
    EXPECT_EQ(parseApiResponse(answer(200, {{"status", "success"}, {"data", {{"a", 1}}}, {"message", "ok"}})),
              (json{{"success", true}, {"data", {{"a", 1}}}}));
}

// Detection probes a single route and takes 405 as the sign of xboard. A 404, a 500, a refused
// connection and silence all give xiaoV2board, so a failed probe still yields a usable dialect.
TEST(PanelDialectTest, DetectionByTheGiftCardRoute) {
    QHttpServer xboard;
    // A route that exists for POST answers another method with 405.
    xboard.route(QStringLiteral("/api/v1/user/gift-card/redeem"), QHttpServerRequest::Method::Get,
                 [] { return QHttpServerResponse(QHttpServerResponse::StatusCode::MethodNotAllowed); });
    const quint16 xboardPort = xboard.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(xboardPort, 0);
    QHttpServer other;
    // The gift card path is not routed on this server, so it is answered with 404.
    other.route(QStringLiteral("/api/v1/other"), [] { return QString(); });
    const quint16 otherPort = other.listen(QHostAddress::LocalHost, 0);
    RawHttpServer failing([](const RawRequest &) { return RawAction::respond(500, "{}"); });
    // Accepts the request and never answers, so only the time limit on the manual clock can end
    // the probe.
    RawHttpServer silent([](const RawRequest &) { return RawAction::hold(); });

    struct Case {
        QString base;
        PanelType expected;
    };
    const Case cases[] = {
        {QStringLiteral("http://127.0.0.1:%1").arg(xboardPort), PanelType::xboard},
        {QStringLiteral("http://127.0.0.1:%1").arg(otherPort), PanelType::xiaoV2board},
        {failing.base(), PanelType::xiaoV2board},
        {QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()), PanelType::xiaoV2board},
        {silent.base(), PanelType::xiaoV2board}, // 3 s pass without an answer
    };
    for (const Case &c : cases) {
        StoreFixture f;
        ManualClock clock;
        // No row expects V2Board, so a detection that failed to save its result would leave this
        // value behind and be noticed.
        f.store->setString(PanelConfigService::panelTypeKey, QStringLiteral("V2Board"));
        PanelConfigService config(f.store.get(), &clock);
        auto detected = drive(config.detectPanelType(c.base), clock);
        // drive returns an empty optional when its real-time limit runs out, so this must hold
        // before the dereference.
        ASSERT_TRUE(detected) << c.base.toStdString();
        EXPECT_EQ(*detected, c.expected) << c.base.toStdString();
        EXPECT_EQ(f.store->getString(PanelConfigService::panelTypeKey), panelTypeDisplayName(c.expected));
    }
}

// Sends a refused login, a good fetch and a fetch to a closed port, checking what goes over the
// wire and what comes back.
TEST(PanelClientTest, SendsTheDialectsBodyAndTokenAndReadsEnvelopes) {
    QList<RawRequest> seen;
    // The handler runs while drive turns the event loop, and it records each request before
    // choosing the answer.
    RawHttpServer server([&](const RawRequest &r) {
        seen << r;
        if (r.path.startsWith("/api/v1/passport/auth/login"))
            return RawAction::respond(422, R"({"message":"邮箱格式不正确","errors":{"email":["x"]}})");
        return RawAction::respond(200, R"({"status":"success","message":"","data":{"id":7},"error":null})");
    });
    StoreFixture f;
    PanelConfigService config(f.store.get());
    ManualClock clock;
    bool cleared = false;
    PanelClient::Options options;
    options.address = PanelAddressSource::fixed(server.base());
    // Has to follow the line above, which replaces the whole address source and would wipe the
    // callback.
    options.address.clearCurrentBaseUrl = [&] { cleared = true; };
    options.authorization = [] { return QStringLiteral("Bearer secret"); };
    options.panelConfig = &config;
    options.clock = &clock;
    PanelClient client(options);

    ordered_json body = ordered_json::object();
    body["email"] = "a@b.c";
    body["password"] = "p w";
    // With authorized set to false the token must stay at home, although the options supply one;
    // the empty Authorization header below proves it.
    auto login = drive(client.send({.method = "POST",
                                    .path = QStringLiteral("/api/v1/passport/auth/login"),
                                    .body = body,
                                    .authorized = false}),
                       clock);
    ASSERT_TRUE(login && login->isOk());
    EXPECT_EQ(login->response().status, 422); // below 500: an answer, not an error
    ASSERT_EQ(seen.size(), 1);
    // Nothing is stored, so the default xiaoV2board applies and the body is a form, with @ as %40
    // and the space as %20.
    EXPECT_EQ(seen[0].body, QByteArray("email=a%40b.c&password=p%20w"));
    EXPECT_EQ(seen[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_TRUE(seen[0].header("Authorization").isEmpty());

    // Where send hands back the raw answer, fetch already gives the result map, so the empty
    // message and the null error are gone.
    auto info = drive(client.fetch({.path = QStringLiteral("/api/v1/user/info")}), clock);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (json{{"success", true}, {"data", {{"id", 7}}}}));
    EXPECT_EQ(seen[1].header("Authorization"), QByteArray("Bearer secret"));
    // A request without a body carries no content type.
    EXPECT_TRUE(seen[1].header("Content-Type").isEmpty());

    // The copy keeps the same config, clock and token; only the address changes, so the callback
    // has to be set again on the new one.
    PanelClient::Options down = options;
    down.address = PanelAddressSource::fixed(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));
    down.address.clearCurrentBaseUrl = [&] { cleared = true; };
    PanelClient unreachable(down);
    // fetch reports a failed connection inside the map, with success false and the text for the
    // user under "error".
    auto failed = drive(unreachable.fetch({.path = QStringLiteral("/api/v1/user/info")}), clock);
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["success"], false);
    // No locale was loaded in this test, so the text is English. It is the blocked text of a
    // refused connection with the hint on its second line.
    EXPECT_EQ((*failed)["error"],
              "Network connection blocked\nTry again on another network (mobile data or another Wi-Fi)");
    EXPECT_TRUE(cleared);
}
