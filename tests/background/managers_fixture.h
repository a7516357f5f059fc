#pragma once

// Every background manager on the test's clock, coordinator, image cache and
// output, wired to one another as the process-wide ones are.

#include "background_fixture.h"
#include "runtime/background/background_resource_manager.h"
#include "runtime/background/boom_manager.h"
#include "runtime/background/image_cache.h"
#include "runtime/background/leak_detector.h"
#include "runtime/background/long_running_optimizer.h"
#include "runtime/background/memory_manager.h"
#include "runtime/background/optimization_manager.h"
#include "runtime/background/pausable_subscription.h"
#include "runtime/background/timer_manager.h"
#include "runtime/diagnostic_logger.h"

#include <QTemporaryDir>

namespace kerravo::test {

// A subscription that only records what was done to it.
class FakeSubscription : public PausableSubscription {
public:
    explicit FakeSubscription(QString name = QStringLiteral("module_config")) : name_(std::move(name)) {}
    QString name() const override { return name_; }
    void pause() override { paused = !cancelled; }
    void resume() override { paused = false; }
    void cancel() override {
        cancelled = true;
        paused = false;
    }
    bool isPaused() const override { return paused; }
    bool isCancelled() const override { return cancelled; }
    bool paused = false;
    bool cancelled = false;

private:
    QString name_;
};

class ManagersTest : public BackgroundTest {
protected:
    QTemporaryDir dir;
    ImageCache images;
    SystemMessageChannel channel;
    DiagnosticLogger diagnostics{{&clock, &coordinator, dir.path()}};
    TimerManager timers{{&clock, &coordinator, out}};
    LeakDetector leaks{{&clock, &coordinator, &images, out}};
    MemoryManager memory{{&clock, &coordinator, &images, &channel, out}};
    BackgroundResourceManager resources{{&clock, &images, out}};
    LongRunningOptimizer optimizer{{&clock, &coordinator, &images, &memory, out}};
    BoomManager boom{{&clock, &memory, &resources, &optimizer, out, /*startWorker=*/false}};
    UltimateOptimizationManager ultimate{
        {&clock, &boom, &resources, &leaks, &timers, &optimizer, &memory, &diagnostics, &images, out}};

    // Fills the image cache with `count` images of `bytes` bytes each.
    void fillImages(int count, qint64 bytes = 1) {
        for (int i = 0; i < count; ++i)
            images.put(QStringLiteral("img%1").arg(i), bytes);
    }
};

} // namespace kerravo::test
