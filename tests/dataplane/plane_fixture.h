#pragma once

#include "dataplane/data_plane.h"
#include "models/json.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace kerravo::test {

// Time moves only by hand in these tests; installed before the plane exists
// and removed after it is gone.
struct ManualTime {
    ManualClock clock;
    ManualTime() { Clock::setInstance(&clock); }
    ~ManualTime() {
        // Work a test left on the worker threads (a provider being parsed)
        // still wakes its waiter, which disarms its timer on this clock: that
        // happens now, not in the next test after the clock is gone. Twice:
        // the watcher's finish arrives as an event and posts the wake.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        Clock::setInstance(nullptr);
    }
};

// A data plane in this process with a web server beside it, logging on, its
// events recorded.
struct PlaneFixture : ::testing::Test {
    ManualTime time;
    QTemporaryDir home;
    OriginServer origin;
    std::unique_ptr<corepeer::DataPlane> plane = std::make_unique<corepeer::DataPlane>();
    // The mixed port is configured as 0, so the system chooses a free one;
    // this reads where the plane listens.
    struct PlanePort {
        const corepeer::DataPlane *plane;
        operator quint16() const { return plane->listeningPort(); }
    } port{plane.get()};
    std::vector<std::pair<QString, nlohmann::json>> events;

    PlaneFixture() {
        QObject::connect(
            plane.get(), &corepeer::DataPlane::event,
            [this](const QString &type, const nlohmann::json &data) { events.emplace_back(type, data); });
        plane->startLog();
    }
    // What the plane left under way (a download it cut short, a document still
    // parsed on a worker thread) ends and wakes its waiter while the manual
    // clock still exists: their waiters cancel their time limits on it.
    ~PlaneFixture() override {
        plane.reset();
        QThreadPool::globalInstance()->waitForDone();
        // A worker's result arrives as a posted event whose handler posts the
        // waiter's wake-up: two rounds.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    void apply(nlohmann::json config) {
        config["mixed-port"] = 0;
        if (!config.contains("log-level"))
            config["log-level"] = "debug";
        plane->applyConfig(config, home.path());
    }
    QString originUrl(const QString &host, const QString &path) const {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(origin.port()).arg(path);
    }
    std::vector<nlohmann::json> eventsOf(const char *type) const {
        std::vector<nlohmann::json> out;
        for (const auto &[t, d] : events)
            if (t == QLatin1String(type))
                out.push_back(d);
        return out;
    }
    // Waits for `done` while this clock moves through the moments in which
    // planes gather the rows of ended requests before sending them.
    template <typename Done> bool whileRowsGo(Done done) {
        return waitUntil([&] {
            if (done())
                return true;
            time.clock.advance(corepeer::DataPlane::endedReportDelay);
            return false;
        });
    }
    // The rows of the requests that ended, once `count` of them arrived.
    std::vector<nlohmann::json> endedRequests(std::size_t count) {
        whileRowsGo([&] { return eventsOf("request").size() >= count; });
        return eventsOf("request");
    }
    int logsContaining(const QString &text) const {
        int n = 0;
        for (const auto &log : eventsOf("log"))
            n += QString::fromStdString(log["Payload"].get<std::string>()).contains(text) ? 1 : 0;
        return n;
    }
};

} // namespace kerravo::test
