// The network recovery as the start-up installs it: a panel client's broken
// connection reaches it, and its quick recovery makes the address service
// choose its panel address anew.

#include "app/platform_startup.h"
#include "platform/platform_services.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/panel_client.h"
#include "state/global_state.h"

#include "../panel_client/test_servers.h"

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::test;

namespace {

TEST(NetworkRecoveryWiring, ABrokenPanelConnectionClearsTheChosenAddress) {
    installNetworkRecovery();
    // The panel takes the request and hangs up without an answer.
    RawHttpServer panel([](const RawRequest &) { return RawAction::close(); });
    DynamicBaseUrlService &addresses = DynamicBaseUrlService::instance();
    addresses.forceSwitchBaseUrl(panel.base());
    ASSERT_EQ(addresses.currentBaseUrl(), std::optional<QString>(panel.base()));

    PanelClient::Options options;
    options.address = PanelAddressSource::fixed(panel.base());
    options.forgetAddressOnConnectionError = false;
    PanelClient client(std::move(options));
    const auto result = runTask(client.send({.path = QStringLiteral("/api/v1/user/info")}));
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->isOk());

    // Counted under the panel's address, then the quick recovery forgets the address.
    EXPECT_TRUE(waitUntil([&] { return platform::networkRecovery().errorCount(panel.base()) == 1; }))
        << result->error().toString().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] { return !addresses.currentBaseUrl() && !platform::networkRecovery().isRecovering(); }));

    // A refused connection is no network fault to repair: nothing is counted.
    PanelClient::Options refused;
    refused.address = PanelAddressSource::fixed(QStringLiteral("http://127.0.0.1:1"));
    PanelClient closed(std::move(refused));
    runTask(closed.send({.path = QStringLiteral("/api/v1/user/info")}));
    QCoreApplication::processEvents();
    EXPECT_EQ(platform::networkRecovery().errorCount(QStringLiteral("http://127.0.0.1:1")), 0);
}

// A deep recovery asks nobody: the neighbour cache is flushed where the
// process has the right, and without it the recovery says so and goes on.
TEST(NetworkRecoveryWiring, TheNeighbourCacheIsFlushedOnlyWithTheRightAndNobodyIsAsked) {
    struct Runner : CommandRunner {
        QCoro::Task<CommandResult> run(QString program, QStringList arguments, Clock::Duration) override {
            ran << (QStringList{program} + arguments).join(QLatin1Char(' '));
            CommandResult result;
            result.started = true;
            result.exitCode = 0;
            co_return result;
        }
        QStringList ran;
    } runner;
    int questions = 0;
    GlobalState::instance().hooks().askUser = [&](QString, QString) -> QCoro::Task<bool> {
        ++questions;
        co_return true;
    };
    for (const bool right : {false, true}) {
        SCOPED_TRACE(right);
        QStringList lines;
        NetworkRecoveryOptions base;
        base.runner = &runner;
        base.testConnection = []() -> QCoro::Task<bool> { co_return true; };
        base.hasAdminRight = [right] { return right; };
        base.log = [&lines](const QString &line) { lines << line; };
        installNetworkRecovery(base);
        runner.ran.clear();
        ASSERT_TRUE(runTask(platform::networkRecovery().deepRecovery(), 20000).value_or(false));
        EXPECT_TRUE(runner.ran.contains(QStringLiteral("resolvectl flush-caches")));
        EXPECT_EQ(runner.ran.contains(QStringLiteral("ip neigh flush all")), right);
        EXPECT_EQ(lines.contains(
                      QStringLiteral("[Windows Network Recovery] Winsock reset requires admin privileges")),
                  !right)
            << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("[Windows Network Recovery] Deep recovery completed")));
    }
    EXPECT_EQ(questions, 0);
    GlobalState::instance().hooks().askUser = {};
    installNetworkRecovery();
}

} // namespace
