/*
 * Checks the IP lookup and the connectivity status with local servers and a fake source in place
 * of real services. A lookup asks its services side by side and takes the first usable answer; the
 * servers here fail, answer with unusable data or stay silent to steer it into each outcome. The
 * cancelling tests wait until the silent server holds the requests before they act, so the lookup
 * is known to be under way. The status test pushes lists of connection kinds through the listener
 * the service has registered.
 */
#include "test_servers.h"

#include "services/panel/network_service.h"
#include "services/panel/request_clients.h"

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::drive;
using kerravo::test::RawAction;
using kerravo::test::RawHttpServer;
using kerravo::test::RawRequest;

TEST(IpLookupTest, FirstUsableAnswerWins) {
    RawHttpServer failing([](const RawRequest &) { return RawAction::respond(500, "{}"); });
    // This is a successful answer in valid JSON, but its country code is a number, so the lookup
    // has to treat it as unusable instead of converting it.
    RawHttpServer numberCc(
        [](const RawRequest &) { return RawAction::respond(200, R"({"ip":"1.1.1.1","cc":7})"); });
    RawHttpServer good([](const RawRequest &) {
        return RawAction::respond(200, R"({"ip":"5.6.7.8","country_code":"JP"})");
    });
    // A held request gets no reply, so a lookup that includes this server ends through its time
    // limit.
    RawHttpServer silent([](const RawRequest &) { return RawAction::hold(); });
    struct Case {
        const char *name;
        QList<IpLookupService> services;
        std::optional<IpInfo> expected;
    };
    // Each service pairs an address with the name of the field that holds its country code. The
    // good one stands last, so a lookup that stopped at the first failure would not find it.
    const Case cases[] = {
        {"one good among failures",
         {{failing.base(), QStringLiteral("country_code")},
          {numberCc.base(), QStringLiteral("cc")},
          {good.base() + QStringLiteral("/json"), QStringLiteral("country_code")}},
         IpInfo{QStringLiteral("5.6.7.8"), QStringLiteral("JP")}},
        {"all fail: success without data",
         {{failing.base(), QStringLiteral("country_code")},
          {numberCc.base(), QStringLiteral("cc")},
          {silent.base(), QStringLiteral("country_code")}},
         std::nullopt},
    };
    for (const Case &c : cases) {
        ManualClock clock;
        Request request(Request::Options{&clock, c.services, Clock::Duration(8000)});
        auto result = drive(request.checkIp(CancelToken(), true), clock);
        ASSERT_TRUE(result) << c.name;
        // Finding nothing still counts as success: in the second case data is empty, and callers
        // have to test it separately from isSuccess().
        EXPECT_TRUE(result->isSuccess()) << c.name;
        EXPECT_EQ(result->data, c.expected) << c.name;
    }
}

TEST(IpLookupTest, CancellingTheLookupAnswersCancelled) {
    RawHttpServer silent([](const RawRequest &) { return RawAction::hold(); });
    ManualClock clock;
    Request request(
        Request::Options{&clock,
                         {{silent.base(), QStringLiteral("cc")}, {silent.base(), QStringLiteral("cc")}},
                         Clock::Duration(8000)});
    CancelToken token;
    std::optional<Result<IpInfo>> result;
    // body stays a named local because the coroutine uses its captures for as long as task runs.
    auto body = [&]() -> QCoro::Task<> { result = co_await request.checkIp(token, false); };
    auto task = body();
    // Two held requests show that both services were asked at once, and that cancel() below meets
    // a lookup in progress.
    ASSERT_TRUE(test::waitUntil([&] { return silent.heldCount() == 2; }));
    token.cancel();
    // The manual clock is not moved here, so the 8 s limit cannot be what ends the lookup.
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    // Cancelling is reported as a failure with a message, unlike a lookup that found nothing.
    EXPECT_FALSE(result->isSuccess());
    EXPECT_EQ(result->message, QStringLiteral("cancelled"));
}

namespace {
class FakeConnectivity final : public ConnectivitySource {
public:
    // The test sets this for current(), and calls the stored listener itself to play a later
    // change.
    QStringList now;
    std::function<void(const QStringList &)> listener;
    QStringList current() override { return now; }
    void subscribe(std::function<void(const QStringList &)> onChange) override {
        listener = std::move(onChange);
    }
};
} // namespace

TEST(NetworkServiceTest, FollowsConnectivityKinds) {
    auto source = std::make_unique<FakeConnectivity>();
    // The raw pointer is taken before ownership moves to the service, and it is valid for as long
    // as the service lives.
    FakeConnectivity *fake = source.get();
    fake->now = {QStringLiteral("wifi")};
    NetworkService service(std::move(source));
    EXPECT_EQ(service.status(), NetworkStatus::checking);
    EXPECT_FALSE(service.isOffline()); // checking does not block a login
    // The source already says wifi, but the status stays at checking until start() reads it.
    service.start();
    EXPECT_EQ(service.status(), NetworkStatus::online);
    struct Step {
        QStringList kinds;
        NetworkStatus expected;
    };
    // One "none" in the list outweighs the wifi beside it, and an empty list also means offline.
    // The final step shows that the status can recover.
    const Step steps[] = {
        {{QStringLiteral("wifi"), QStringLiteral("none")}, NetworkStatus::offline},
        {{}, NetworkStatus::offline},
        {{QStringLiteral("ethernet")}, NetworkStatus::online},
    };
    for (const Step &s : steps) {
        fake->listener(s.kinds);
        EXPECT_EQ(service.status(), s.expected);
    }
    EXPECT_EQ(networkStatusText(NetworkStatus::online), QStringLiteral("NetworkStatus.online"));
}

TEST(IpLookupTest, ANewDetectionLookupCancelsTheOneUnderWay) {
    RawHttpServer silent([](const RawRequest &) { return RawAction::hold(); });
    ManualClock clock;
    Request request(Request::Options{&clock, {{silent.base(), QStringLiteral("cc")}}, Clock::Duration(8000)});
    std::optional<NetworkDetection::Lookup> older;
    auto body = [&]() -> QCoro::Task<> { older = co_await request.networkDetectionLookup(false); };
    auto task = body();
    ASSERT_TRUE(test::waitUntil([&] { return silent.heldCount() == 1; }));
    // Both lookups start at the same clock time, and drive() runs past the 8 s limit. The outcome
    // tells the reasons apart: running out of time gives empty, so failed on the older one shows
    // that it was cancelled.
    auto newer = drive(request.networkDetectionLookup(true), clock);
    ASSERT_TRUE(test::waitUntil([&] { return older.has_value(); }));
    EXPECT_EQ(older->outcome, NetworkDetection::Lookup::Outcome::failed);
    ASSERT_TRUE(newer);
    // The newer one asked the same silent service: it ends empty after 8 s.
    EXPECT_EQ(newer->outcome, NetworkDetection::Lookup::Outcome::empty);
}
