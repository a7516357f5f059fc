/*
 * Runs the core as its own program and calls its methods by name over a link, with a local origin
 * server as the target of traffic. SetUp skips the test when a reference server is not installed,
 * and otherwise starts the core. Events from the core gather in core.events, which logsWith
 * searches from the first one on.
 */
#pragma once

#include "core_driver.h"
#include "protocol_peers.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace kerravo::test {

// Record parameters travel as JSON texts inside "data".
inline nlohmann::json text(const nlohmann::json &object) {
    return nlohmann::json(object.dump());
}

// The real core program driven over its link, as the client drives it.
struct CoreWithNodes : ::testing::Test {
    QTemporaryDir work;
    OriginServer origin;
    CoreDriver core;

    void SetUp() override {
        if (!havePrograms({"ss-server", "trojan", "v2ray", "openssl"}))
            GTEST_SKIP() << "the reference servers are not installed (scripts/setup-deps)";
        ASSERT_TRUE(core.start(binDir() + "/KerravoCore"));
    }
    // The task gets 1000 ms more than the call, 11000 for the default of 10000, so the call's own
    // limit ends first.
    std::optional<nlohmann::json> call(const char *method, nlohmann::json data = nullptr,
                                       int limitMs = 10000) {
        auto answer = runTask(core.call(method, std::move(data), limitMs), limitMs + 1000);
        return answer ? *answer : std::nullopt;
    }
    int logsWith(const QString &part) const {
        int n = 0;
        for (const auto &[type, data] : core.events)
            n += type == "log" && QString::fromStdString(data.value("Payload", "")).contains(part) ? 1 : 0;
        return n;
    }
};

} // namespace kerravo::test
