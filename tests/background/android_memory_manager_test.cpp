/*
 * Checks how the memory manager turns memory figures into a level and a clean-up, how the plan
 * cache ages its entries, and how the Linux channel reads its figures. The manager asks a fake
 * host for the figures, and a test sets them, or leaves them empty to act out a platform without
 * the plug-in. Effects are read back from the shared log lines, the caches and the coordinator's
 * timers. Time moves only by advance(), so delayed steps must be given their time before they are
 * checked.
 */
#include "managers_fixture.h"
#include "runtime/background/android_memory_manager.h"
#include "runtime/background/memory_channel.h"
#include "runtime/background/plan_cache_manager.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {
class FakeMemoryChannel : public MemoryChannel {
public:
    // While this is empty, getMemoryInfo() answers with an error text in place of figures.
    std::optional<Info> info;
    int cleanups = 0;
    QCoro::Task<Answer> getMemoryInfo() override {
        co_return info ? Answer{info, {}} : Answer{std::nullopt, QStringLiteral("MissingPluginException")};
    }
    QCoro::Task<QString> performMemoryCleanup() override {
        ++cleanups;
        co_return QString();
    }
};

constexpr qint64 MiB = 1'048'576;

class AndroidMemoryManagerTest : public ManagersTest {
protected:
    FakeMemoryChannel host;
    PlanCacheManager plans{{&clock, &coordinator, out}};
    AndroidMemoryManager android{
        {&clock, &coordinator, &images, &host, [this]() -> PlanCacheManager & { return plans; }, out}};
};
} // namespace

TEST_F(AndroidMemoryManagerTest, TheLevelFollowsTheAvailableMemory) {
    struct Case {
        qint64 totalMB, availableMB;
        MemoryLevel level;
    };
    // Used memory is the total less the available part, and both count. With 400 MB available of
    // 650 only 250 MB are used, so the level is normal, though 450 MB available of 2048 already
    // gives a warning.
    for (const Case &c : std::vector<Case>{{2048, 100, MemoryLevel::emergency},
                                           {2048, 150, MemoryLevel::critical},
                                           {2048, 450, MemoryLevel::warning},
                                           {650, 400, MemoryLevel::normal},
                                           {2048, 501, MemoryLevel::normal}}) {
        SCOPED_TRACE(c.availableMB);
        EXPECT_EQ(AndroidMemoryManager::levelFor(int(c.totalMB - c.availableMB), int(c.availableMB)),
                  c.level);
    }

    host.info = MemoryChannel::Info{650 * MiB, 400 * MiB, 300 * MiB};
    lines.clear();
    runTask(android.checkMemory());
    EXPECT_TRUE(lines.isEmpty()) << "250 MB used, 400 MB available: normal";

    // Puts something in the data cache, the plan cache and the image cache, so that the critical
    // level has all three to empty.
    android.cacheData(QStringLiteral("k"), 1);
    plans.values().put(QStringLiteral("plan"), 1, clock.nowUs());
    fillImages(3);
    host.info = MemoryChannel::Info{2048 * MiB, 150 * MiB, 300 * MiB};
    int told = 0;
    android.addLowMemoryListener([&] { ++told; });
    // The task is not awaited; the results are looked at after the clock has moved 50 ms. The used
    // figure in the log is 2048 - 150 = 1898 MB.
    android.checkMemory();
    advance(50ms);
    EXPECT_GE(find(QStringLiteral("[Android Memory Manager] Memory: 1898MB used, 150MB available")), 0);
    EXPECT_GE(find(QStringLiteral("[Android Memory Manager] Handling low memory: MemoryLevel.critical")), 0);
    EXPECT_GE(find(QStringLiteral("[Android Memory Manager] Moderate cleanup...")), 0);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(android.dataCacheSize(), 0);
    EXPECT_EQ(images.currentSize(), 0);
    EXPECT_FALSE(plans.values().containsKey(QStringLiteral("plan")));
}

TEST_F(AndroidMemoryManagerTest, WithoutTheHostTheImagesStandInForTheUsedMemory) {
    images.put(QStringLiteral("img"), 30 * MiB);
    const auto info = runTask(android.getMemoryInfo());
    ASSERT_TRUE(info);
    // The image cache's 30 MiB count as used, out of an assumed total of 2048 MB, which leaves
    // 2048 - 30 = 2018 available.
    EXPECT_EQ(info->dump(), R"({"total":2048,"available":2018,"used":30,"threshold":300})");
    EXPECT_GE(find(QStringLiteral("获取内存信息失败，使用默认值: MissingPluginException")), 0);
    EXPECT_EQ(AndroidMemoryManager::levelFor(30, 2018), MemoryLevel::normal);
}

TEST_F(AndroidMemoryManagerTest, TheLifecycleHalvesTheCacheAwayAndRestoresItStepByStep) {
    images.setMaximumSize(100);
    images.setMaximumSizeBytes(100 * MiB);
    host.info = MemoryChannel::Info{2048 * MiB, 1024 * MiB, 300 * MiB};
    android.onLifecycleChanged(AppLifecycleState::paused);
    EXPECT_EQ(images.maximumSize(), 50);
    EXPECT_EQ(images.maximumSizeBytes(), 50 * MiB);
    android.onLifecycleChanged(AppLifecycleState::resumed);
    advance(100ms);
    EXPECT_EQ(images.maximumSize(), 75);
    // This is 35 MiB, below the 50 MiB of the paused state, while the count limit rises from 50 to
    // 75: the two limits do not move in step.
    EXPECT_EQ(images.maximumSizeBytes(), 36'700'160);
    EXPECT_FALSE(coordinator.isRegistered(QStringLiteral("AndroidMemoryManager.memoryCheck")));
    // The memory checks come back 200 ms after the resume, one step later than the cache limits.
    advance(100ms);
    EXPECT_TRUE(coordinator.isRegistered(QStringLiteral("AndroidMemoryManager.memoryCheck")));
    EXPECT_TRUE(coordinator.isRegistered(QStringLiteral("AndroidMemoryManager.deepMemoryCheck")));

    android.onLifecycleChanged(AppLifecycleState::detached);
    advance(1s);
    EXPECT_EQ(host.cleanups, 1) << "the aggressive clean-up asks the host too";
}

TEST_F(AndroidMemoryManagerTest, ExpiredPlanCacheEntriesAreSweptAndTextsNeverExpire) {
    EXPECT_TRUE(coordinator.isRegistered(QStringLiteral("PlanCacheManager.planCacheCleanup")));
    plans.values().put(QStringLiteral("a"), 1, clock.nowUs());
    plans.texts().put(QStringLiteral("t"), QStringLiteral("x"), clock.nowUs());
    // The age limit is exclusive: an entry put in at 0 s survives a sweep at 300 s and goes at 301
    // s.
    advance(300s);
    plans.sweep();
    EXPECT_TRUE(plans.values().containsKey(QStringLiteral("a"))) << "300 s old is not expired";
    advance(1s);
    plans.sweep();
    EXPECT_FALSE(plans.values().containsKey(QStringLiteral("a")));
    EXPECT_GE(find(QStringLiteral("[Cache] Cleared 1 expired entries")), 0);
    advance(24h);
    plans.sweep();
    EXPECT_TRUE(plans.texts().containsKey(QStringLiteral("t")));
}

TEST_F(AndroidMemoryManagerTest, TheLinuxChannelReadsProcAndRefusesWhatItCannotRead) {
    // ASSERT_TRUE needs a function returning void, which this lambda is. It makes the parent
    // folder first, for self/statm, and the file is closed on return, so the channel reads the
    // full text.
    auto write = [this](const QString &name, const QByteArray &text) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    ProcMemoryChannel channel(dir.path());
    EXPECT_FALSE(channel.read().info) << "no files";

    write(QStringLiteral("meminfo"), "MemTotal:        2048 kB\nMemFree:  10 kB\nMemAvailable:    1024 kB\n");
    write(QStringLiteral("self/statm"), "100 25 3 1 0 20 0\n");
    const auto answer = runTask(channel.getMemoryInfo());
    ASSERT_TRUE(answer && answer->info);
    // The file gives kB and the channel bytes, so 2048 kB becomes 2,097,152.
    EXPECT_EQ(*answer->info, (MemoryChannel::Info{2048 * 1024, 1024 * 1024, ProcMemoryChannel::kThreshold}));
    ASSERT_TRUE(channel.processResidentBytes());
    // The second field of statm counts resident pages, and the page size depends on the machine,
    // so no exact figure is expected.
    EXPECT_GT(*channel.processResidentBytes(), 0);

    // A total that is not a number, more available than the total, and text without the fields are
    // each refused with an error, not answered with partial figures.
    for (const QByteArray &bad :
         {QByteArray("MemTotal: lots kB\nMemAvailable: 1 kB\n"),
          QByteArray("MemTotal: 1 kB\nMemAvailable: 2 kB\n"), QByteArray("\xff\xfe garbage")}) {
        write(QStringLiteral("meminfo"), bad);
        EXPECT_FALSE(channel.read().info);
        EXPECT_FALSE(channel.read().error.isEmpty());
    }

    // Without a folder the channel reads the machine's own figures, so this part needs a readable
    // /proc.
    ProcMemoryChannel real;
    EXPECT_TRUE(real.read().info) << real.read().error.toStdString();
    EXPECT_TRUE(real.processResidentBytes());
}
