#pragma once

// The fixture of the TUN tests that need the two namespaces and a TUN run in
// them (`options` as each sets them before SetUp()): skipped where these
// tests cannot run (not root).

#include "tun_world.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kerravo::test {

struct TunNamespace : ::testing::Test {
    std::unique_ptr<TunWorld> world;
    std::unique_ptr<TunRun> run;
    TunRun::Options options;

    void SetUp() override {
        if (const QString why = TunWorld::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        world = std::make_unique<TunWorld>();
        const QString error = world->setUp();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        run = std::make_unique<TunRun>(*world, options);
        const QString failed = run->start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    void TearDown() override {
        run.reset();
        world.reset();
    }

    std::optional<QByteArray> fetch(const QString &url, int seconds = 15) {
        return world->runInClient({"curl", "-sS", "--max-time", QString::number(seconds), url});
    }
};

} // namespace kerravo::test
