/*
 * Covers the memory manager's image limits, its small data cache and its reaction to pressure
 * notices. The notices arrive through the fixture's message channel, which has a handler from
 * initialize until dispose, so a test must initialize the manager before delivering one. The data
 * cache keeps its entries in order of use, and both eviction and trimming take them from the least
 * recently used end.
 */
#include "managers_fixture.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {
class MemoryManagerTest : public ManagersTest {};
} // namespace

TEST_F(MemoryManagerTest, InitializeSetsTheLimitsAndTheRoutineJob) {
    memory.initialize();
    EXPECT_EQ(images.maximumSize(), 50);
    EXPECT_EQ(images.maximumSizeBytes(), 100LL << 20);
    EXPECT_TRUE(coordinator.isRegistered(QStringLiteral("MemoryManager.cleanup")));
    EXPECT_TRUE(channel.hasHandler());
    memory.initialize(); // no guard: the same job again, replaced
    EXPECT_GE(find(QStringLiteral("将替换: MemoryManager.cleanup")), 0);
}

TEST_F(MemoryManagerTest, TheRoutineCleanUpClearsTheImagesOnlyAboveFiftyMegabytes) {
    memory.initialize();
    // 52,428,800 bytes is 50 MiB exactly and is kept; one byte more empties the cache. The routine
    // log line comes in both passes, whether or not images are cleared.
    for (qint64 bytes : {qint64(52'428'800), qint64(52'428'801)}) {
        SCOPED_TRACE(bytes);
        images.clear();
        images.put(QStringLiteral("big"), bytes);
        memory.routineCleanup();
        EXPECT_EQ(images.currentSize(), bytes > 52'428'800 ? 0 : 1);
    }
    EXPECT_EQ(count(QStringLiteral("[MemoryManager] 执行常规内存清理")), 2);
    advance(0ms); // the release nudge runs and changes nothing visible
}

TEST_F(MemoryManagerTest, TheDataCacheDropsTheLeastRecentlyUsedEntry) {
    DataCache &cache = memory.dataCache();
    for (int i = 0; i < 100; ++i)
        cache.put(QStringLiteral("k%1").arg(i), i);
    // Reading counts as use: k0 moves to the front and k1 becomes the oldest, so adding k100 to
    // the full cache of 100 evicts k1.
    EXPECT_EQ(cache.get(QStringLiteral("k0")), QVariant(0)); // now the most recent
    EXPECT_FALSE(cache.get(QStringLiteral("absent")));
    EXPECT_EQ(cache.length(), 100);
    cache.put(QStringLiteral("k100"), 100);
    EXPECT_EQ(cache.length(), 100);
    EXPECT_TRUE(cache.get(QStringLiteral("k0")));
    EXPECT_FALSE(cache.get(QStringLiteral("k1"))) << "k1 was the least recently used";
}

TEST_F(MemoryManagerTest, TrimKeepsTheMostRecentEntries) {
    DataCache &cache = memory.dataCache();
    for (int i = 0; i < 10; ++i)
        cache.put(QStringLiteral("k%1").arg(i), i);
    const QStringList ten = cache.keys();
    // A limit equal to the length and a negative one both leave the cache as it was, whereas zero
    // empties it. The keys are listed newest first, hence k9, k8, k7 for a limit of three.
    memory.trimDataCache(10);
    EXPECT_EQ(cache.keys(), ten);
    memory.trimDataCache(-1);
    EXPECT_EQ(cache.keys(), ten);
    memory.trimDataCache(3);
    EXPECT_EQ(cache.keys(), (QStringList{"k9", "k8", "k7"}));
    memory.trimDataCache(0);
    EXPECT_EQ(cache.length(), 0);
}

TEST_F(MemoryManagerTest, APressureNoticeHoldsTheFlagUntilTheThreeReleaseSteps) {
    memory.initialize();
    fillImages(5);
    memory.dataCache().put(QStringLiteral("k"), 1);
    channel.deliver(QVariantMap{{QStringLiteral("type"), QStringLiteral("memoryPressure")}});
    EXPECT_FALSE(memory.isUnderPressure()) << "only a text is a notice";

    channel.deliver(QStringLiteral("{\"type\":\"memoryPressure\"}"));
    EXPECT_TRUE(memory.isUnderPressure());
    EXPECT_EQ(images.currentSize(), 0);
    EXPECT_EQ(memory.dataCache().length(), 0);
    EXPECT_GE(find(QStringLiteral("[MemoryManager] 收到内存压力警告")), 0);
    // The caches are already empty when deliver returns; the flag stays up through 299 ms and
    // falls at 300 ms, when the release steps are done.
    advance(299ms);
    EXPECT_TRUE(memory.isUnderPressure());
    advance(1ms);
    EXPECT_FALSE(memory.isUnderPressure());

    memory.dispose();
    EXPECT_FALSE(channel.hasHandler());
    channel.deliver(QStringLiteral("memoryPressure"));
    EXPECT_FALSE(memory.isUnderPressure());
}
