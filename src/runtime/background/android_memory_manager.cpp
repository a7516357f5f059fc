/*
 * Watches lifecycle changes and memory figures from a host channel, and frees caches according to
 * how little memory is left. checkMemory() asks getMemoryInfo() for the figures, levelFor() turns
 * them into a level, and handleLowMemory() tells the listeners and picks the matching clean-up;
 * startMonitoring() hands the checks to the timer coordinator. Going to the background halves the
 * image cache's limits and empties it, and onResume() sets fixed limits again after a short delay.
 * The coroutines take a lifetime token before their first wait and test it before they touch a
 * member again, because the manager may be gone by then.
 */
#include "runtime/background/android_memory_manager.h"

#include "runtime/background/image_cache.h"
#include "runtime/background/memory_channel.h"
#include "runtime/background/plan_cache_manager.h"
#include "runtime/timer_coordinator.h"

namespace kerravo {

namespace {
// Joins the fields in insertion order. Strings are written without the quotes dump() would add,
// other values as JSON text, giving "{deviceLevel: DeviceMemoryLevel.medium, currentUsageMB: 0,
// ...}".
QString mapText(const ordered_json &map) {
    QStringList parts;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString value = it.value().is_string() ? QString::fromStdString(it.value().get<std::string>())
                                                     : QString::fromStdString(it.value().dump());
        parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + value;
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// A missing or non-integer field reads as 0; for "available" levelFor() takes that as an
// emergency.
int intField(const ordered_json &map, const char *key) {
    auto it = map.find(key);
    return it != map.end() && it->is_number_integer() ? it->get<int>() : 0;
}
} // namespace

QString memoryLevelText(MemoryLevel level) {
    switch (level) {
    case MemoryLevel::normal:
        return QStringLiteral("MemoryLevel.normal");
    case MemoryLevel::warning:
        return QStringLiteral("MemoryLevel.warning");
    case MemoryLevel::critical:
        return QStringLiteral("MemoryLevel.critical");
    case MemoryLevel::emergency:
        return QStringLiteral("MemoryLevel.emergency");
    }
    // The switch has no default label, so a compiler can warn about an enumerator without a case;
    // this return serves values outside the enum.
    return {};
}

QString deviceMemoryLevelText(DeviceMemoryLevel level) {
    switch (level) {
    case DeviceMemoryLevel::low:
        return QStringLiteral("DeviceMemoryLevel.low");
    case DeviceMemoryLevel::medium:
        return QStringLiteral("DeviceMemoryLevel.medium");
    case DeviceMemoryLevel::high:
        return QStringLiteral("DeviceMemoryLevel.high");
    }
    return {};
}

AndroidMemoryManager::AndroidMemoryManager(Options options)
    : clock_(options.clock), coordinator_(options.coordinator), images_(options.images),
      channel_(options.channel), planCache_(std::move(options.planCache)), out_(std::move(options.out)) {}

AndroidMemoryManager::~AndroidMemoryManager() {
    // Ends the lifetime first, so that a delayed callback or a waiting coroutine that holds a
    // token sees the manager is gone.
    lifetime_.end();
}

AndroidMemoryManager &AndroidMemoryManager::instance() {
    // Allocated once and never deleted, so its destructor does not run at exit while other static
    // objects are being destroyed.
    static AndroidMemoryManager *manager = new AndroidMemoryManager(Options{});
    return *manager;
}

TimerCoordinator &AndroidMemoryManager::coordinator() const {
    return coordinator_ ? *coordinator_ : TimerCoordinator::instance();
}
ImageCache &AndroidMemoryManager::images() const {
    return images_ ? *images_ : ImageCache::instance();
}
PlanCacheManager &AndroidMemoryManager::planCache() const {
    return planCache_ ? planCache_() : PlanCacheManager::instance();
}

void AndroidMemoryManager::cacheData(const QString &key, QVariant value) {
    // Dropping the older entry keeps each key unique and moves a re-cached key to the end, where
    // trimDataCache() counts it among the newest.
    std::erase_if(dataCache_, [&](const auto &entry) { return entry.first == key; });
    dataCache_.emplace_back(key, std::move(value));
    ++activityCount_;
}

void AndroidMemoryManager::recordHistory(const QString &entry) {
    history_.push_back(entry);
    while (history_.size() > 10)
        history_.pop_front();
}

void AndroidMemoryManager::trimDataCache(std::size_t keep) {
    // The oldest entries stand at the front: with keep = 30, 40 entries lose the first 10. The
    // size test also keeps end() - keep from pointing before begin().
    if (dataCache_.size() > keep)
        dataCache_.erase(dataCache_.begin(), dataCache_.end() - std::ptrdiff_t(keep));
}

void AndroidMemoryManager::onLifecycleChanged(AppLifecycleState state) {
    print(QStringLiteral("Lifecycle state: ") + lifecycleStateText(state));
    switch (state) {
    case AppLifecycleState::resumed:
        inBackground_ = false;
        onResume();
        break;
    case AppLifecycleState::paused:
        inBackground_ = true;
        onBackground();
        break;
    case AppLifecycleState::detached:
        // The task is not waited for. It starts at once, so the caches are emptied within this
        // call, while the history and the host's own clean-up follow after the first pause.
        aggressiveCleanup();
        break;
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
        break;
    }
}

void AndroidMemoryManager::onBackground() {
    print(QStringLiteral("应用进入后台，执行内存清理"));
    print(QStringLiteral("Background cleanup..."));
    ImageCache &cache = images();
    // Halves whatever limits are set now, for example 100 images to 50. onResume() does not double
    // them back but sets absolute values.
    cache.setMaximumSize(cache.maximumSize() / 2);
    cache.setMaximumSizeBytes(cache.maximumSizeBytes() / 2);
    cache.clear();
}

void AndroidMemoryManager::onResume() {
    print(QStringLiteral("应用恢复前台，开始渐进式恢复"));
    checkMemory(); // not waited for
    const LifetimeToken alive = lifetime_.token();
    clock().singleShot(std::chrono::milliseconds(100), [this, alive] {
        if (!alive)
            return;
        ImageCache &cache = images();
        // The limits by level are 100 images and 50 MiB, 75 and 35 MiB, or 50 and 20 MiB. They
        // replace the halved ones from onBackground(), whatever those were.
        switch (deviceLevel_) {
        case DeviceMemoryLevel::high:
            cache.setMaximumSize(100);
            cache.setMaximumSizeBytes(52'428'800);
            break;
        case DeviceMemoryLevel::medium:
            cache.setMaximumSize(75);
            cache.setMaximumSizeBytes(36'700'160);
            break;
        case DeviceMemoryLevel::low:
            cache.setMaximumSize(50);
            cache.setMaximumSizeBytes(20'971'520);
            break;
        }
        print(QStringLiteral("缓存配置已恢复"));
    });
    clock().singleShot(std::chrono::milliseconds(200), [this, alive] {
        // The application may have been paused again within these 200 ms; monitoring is then left
        // to the next return.
        if (!alive || inBackground_)
            return;
        startMonitoring();
        print(QStringLiteral("监控已恢复"));
    });
}

void AndroidMemoryManager::startMonitoring() {
    const QString owner = QStringLiteral("AndroidMemoryManager");
    // This check measures and cleans up only if the level calls for it; the deep one below trims
    // without measuring first.
    coordinator().registerTimer(
        owner, QStringLiteral("memoryCheck"), std::chrono::seconds(20), [this] { checkMemory(); }, false,
        180);
    coordinator().registerTimer(
        owner, QStringLiteral("deepMemoryCheck"), std::chrono::seconds(180), [this] { deepMemoryCheck(); },
        true, 20);
}

QCoro::Task<ordered_json> AndroidMemoryManager::getMemoryInfo() {
    const LifetimeToken alive = lifetime_.token();
    // The preset error stays when there is no channel, so a missing host and a failed call both
    // end in the fallback below.
    MemoryChannel::Answer answer{std::nullopt, QStringLiteral("no host channel")};
    if (channel_)
        answer = co_await channel_->getMemoryInfo();
    if (!alive)
        co_return ordered_json::object();
    ordered_json info = ordered_json::object();
    if (answer.info) {
        const MemoryChannel::Info &m = *answer.info;
        info["total"] = m.totalMemory / kMiB;
        info["available"] = m.availableMemory / kMiB;
        info["used"] = (m.totalMemory - m.availableMemory) / kMiB;
        info["threshold"] = m.threshold / kMiB;
        co_return info;
    }
    print(QStringLiteral("获取内存信息失败，使用默认值: ") + answer.error);
    // Without host figures the image cache stands for the used memory, out of an assumed 2048 MB:
    // 48 MB of images give 2000 MB available. The result never falls below 100, which levelFor()
    // already treats as an emergency.
    const qint64 used = images().currentSizeBytes() / kMiB;
    info["total"] = totalMB_;
    info["available"] = std::max<qint64>(100, 2048 - used);
    info["used"] = used;
    info["threshold"] = thresholdMB_;
    co_return info;
}

// The tests run from worst to mildest, and only the warning looks at the used memory as well. With
// 150 MB available the level is critical whatever is used; with 450 MB available it is a warning
// at 350 MB used but normal at 250 MB.
MemoryLevel AndroidMemoryManager::levelFor(int usedMB, int availableMB) {
    if (availableMB <= 100)
        return MemoryLevel::emergency;
    if (availableMB <= 200)
        return MemoryLevel::critical;
    if (availableMB <= 500 && usedMB >= 300)
        return MemoryLevel::warning;
    return MemoryLevel::normal;
}

QCoro::Task<> AndroidMemoryManager::checkMemory() {
    const LifetimeToken alive = lifetime_.token();
    const ordered_json info = co_await getMemoryInfo();
    // Must come before the fields are read: for a manager that is gone getMemoryInfo() returns an
    // empty object, which would read as 0 MB available and start an emergency clean-up.
    if (!alive)
        co_return;
    // Stored even when the level turns out normal, since statistics() reports the figures of the
    // last check.
    currentUsageMB_ = intField(info, "used");
    availableMB_ = intField(info, "available");
    const MemoryLevel level = levelFor(currentUsageMB_, availableMB_);
    if (level == MemoryLevel::normal)
        co_return;
    print(QStringLiteral("Memory: %1MB used, %2MB available").arg(currentUsageMB_).arg(availableMB_));
    co_await handleLowMemory(level);
}

QCoro::Task<> AndroidMemoryManager::handleLowMemory(MemoryLevel level) {
    const LifetimeToken alive = lifetime_.token();
    print(QStringLiteral("Handling low memory: ") + memoryLevelText(level));
    // Runs over a copy, because a listener may add another one and so move the vector's storage.
    // The listeners are called before the clean-up starts.
    const auto listeners = listeners_;
    for (const Listener &listener : listeners)
        listener();
    switch (level) {
    case MemoryLevel::warning:
        lightCleanup();
        break;
    case MemoryLevel::critical:
        co_await moderateCleanup();
        break;
    case MemoryLevel::emergency:
        co_await aggressiveCleanup();
        break;
    case MemoryLevel::normal:
        break;
    }
    if (!alive)
        co_return;
}

void AndroidMemoryManager::lightCleanup() {
    print(QStringLiteral("Light cleanup..."));
    ImageCache &cache = images();
    // A cache at most half full is kept: with a limit of 75 the half is 37, so 37 images stay and
    // 38 are cleared.
    if (cache.currentSize() > cache.maximumSize() / 2)
        cache.clear();
    trimDataCache(15);
}

QCoro::Task<> AndroidMemoryManager::moderateCleanup() {
    const LifetimeToken alive = lifetime_.token();
    print(QStringLiteral("Moderate cleanup..."));
    // Empties the caches whatever their fill, unlike lightCleanup(). All of it happens before the
    // pause, so a caller that does not wait still gets it.
    images().clear();
    images().clearLiveImages();
    dataCache_.clear();
    planCache().clearAll();
    Clock &c = clock();
    co_await c.sleep(std::chrono::milliseconds(50));
    if (!alive)
        co_return;
}

QCoro::Task<> AndroidMemoryManager::aggressiveCleanup() {
    const LifetimeToken alive = lifetime_.token();
    print(QStringLiteral("Aggressive cleanup!"));
    co_await moderateCleanup();
    if (!alive)
        co_return;
    history_.clear();
    // An empty text means the host succeeded. The preset one lets a missing channel be reported in
    // the same way as a failed call.
    QString error = QStringLiteral("no host channel");
    if (channel_)
        error = co_await channel_->performMemoryCleanup();
    if (!alive)
        co_return;
    if (!error.isEmpty())
        print(QStringLiteral("Error calling native cleanup: ") + error);
    Clock &c = clock();
    for (int i = 0; i < 3; ++i) {
        co_await c.sleep(std::chrono::milliseconds(100));
        if (!alive)
            co_return;
    }
}

void AndroidMemoryManager::deepMemoryCheck() {
    print(QStringLiteral("Deep memory check..."));
    // Keeps twice as many entries as lightCleanup(), since this check runs without any sign of low
    // memory.
    trimDataCache(30);
    while (history_.size() > 10)
        history_.pop_front();
    images().clearLiveImages();
    print(QStringLiteral("Stats: ") + mapText(statistics()));
}

// The usage figures are those of the last checkMemory(), 0 before the first one; the image cache
// is read at the time of the call. The order of insertion is the order mapText() prints.
ordered_json AndroidMemoryManager::statistics() const {
    ordered_json stats = ordered_json::object();
    stats["deviceLevel"] = deviceMemoryLevelText(deviceLevel_).toStdString();
    stats["currentUsageMB"] = currentUsageMB_;
    stats["availableMB"] = availableMB_;
    stats["totalMB"] = totalMB_;
    stats["activityCount"] = activityCount_;
    stats["isBackground"] = inBackground_;
    stats["imageCacheSize"] = images().currentSize();
    stats["imageCacheMB"] = images().currentSizeBytes() / kMiB;
    return stats;
}

} // namespace kerravo
