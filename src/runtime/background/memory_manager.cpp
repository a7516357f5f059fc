/*
 * Limits the image cache, holds two in-memory caches and frees them on a timer or on a
 * memory-pressure message. Initialization sets the limits, registers the routine job and installs
 * the message handler, which starts the emergency pass. That pass empties the caches first and
 * then releases heap pages in spaced steps, checking after each wait that the manager still
 * exists.
 */
#include "runtime/background/memory_manager.h"

#include "runtime/background/image_cache.h"
#include "runtime/timer_coordinator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kerravo {

namespace {
// Hands the heap's free pages back to the system: what a release step can do
// for a program without a garbage collector.
void releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
} // namespace

// A linear search, short because the list is capped. Splicing moves the node to the back without
// copying it, which marks it as the most recent.
std::optional<QVariant> DataCache::get(const QString &key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key != key)
            continue;
        entries_.splice(entries_.end(), entries_, it);
        return entries_.back().value;
    }
    return std::nullopt;
}

void DataCache::put(const QString &key, QVariant value) {
    // Removing the old entry first keeps keys unique and makes an update count as a use. With 100
    // entries, a new key makes 101 and the front one is dropped.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key == key) {
            entries_.erase(it);
            break;
        }
    }
    entries_.push_back({key, std::move(value)});
    if (int(entries_.size()) > kCapacity)
        entries_.pop_front();
}

QStringList DataCache::keys() const {
    QStringList out;
    for (const Entry &entry : entries_)
        out << entry.key;
    return out;
}

void DataCache::trim(int keep) {
    if (keep == 0) {
        clear();
        return;
    }
    if (keep < 0 || keep >= length())
        return;
    // Ordered by recency, most recent first; the first `keep` are stored again
    // in that order.
    std::list<Entry> kept;
    // The guard above ensures keep is below the length, so stepping back cannot pass the
    // beginning. From a, b, c, d with keep 2 the list becomes d, c.
    auto it = entries_.end();
    for (int i = 0; i < keep; ++i)
        kept.push_back(std::move(*--it));
    entries_ = std::move(kept);
}

SystemMessageChannel &SystemMessageChannel::instance() {
    static SystemMessageChannel *channel = new SystemMessageChannel;
    return *channel;
}

MemoryManager::MemoryManager() : MemoryManager(Options{}) {}

MemoryManager::MemoryManager(Options options)
    : clock_(options.clock), coordinator_(options.coordinator), images_(options.images),
      channel_(options.channel), out_(std::move(options.out)) {}

MemoryManager::~MemoryManager() {
    // Suspended cleanups hold a token of this lifetime and return without touching members once it
    // has ended.
    lifetime_.end();
}

MemoryManager &MemoryManager::instance() {
    static MemoryManager *manager = new MemoryManager;
    return *manager;
}

TimerCoordinator &MemoryManager::coordinator() const {
    return coordinator_ ? *coordinator_ : TimerCoordinator::instance();
}

ImageCache &MemoryManager::images() const {
    return images_ ? *images_ : ImageCache::instance();
}

SystemMessageChannel &MemoryManager::channel() const {
    return channel_ ? *channel_ : SystemMessageChannel::instance();
}

void MemoryManager::initialize() {
    images().setMaximumSize(kImageCountLimit);
    images().setMaximumSizeBytes(kImageBytesLimit);
    coordinator().registerTimer(
        QStringLiteral("MemoryManager"), QStringLiteral("cleanup"), std::chrono::seconds(300),
        [this] { routineCleanup(); }, false, 12);
    channel().setHandler([this](const QVariant &message) {
        // Other message types and texts are ignored. The task is not awaited, so delivery returns
        // while the cleanup is still waiting.
        if (message.typeId() == QMetaType::QString &&
            message.toString().contains(QStringLiteral("memoryPressure")))
            onPressure();
    });
}

void MemoryManager::routineCleanup() {
    print(QStringLiteral("[MemoryManager] 执行常规内存清理"));
    if (images().currentSizeBytes() > kRoutineImageBytes) {
        images().clear();
        images().clearLiveImages();
    }
    // Runs from the clock after this call returns; the callback captures nothing, so it does not
    // depend on the manager.
    clock().singleShot(Clock::Duration(0), [] { releaseFreeMemory(); });
}

QCoro::Task<> MemoryManager::emergencyCleanup() {
    // Taken before the first wait, since the manager may be destroyed during any of them; no
    // member may be used after a wait until the token is checked.
    const LifetimeToken alive = lifetime_.token();
    print(QStringLiteral("[MemoryManager] ⚠️ 执行紧急内存清理"));
    images().clear();
    images().clearLiveImages();
    objectCache_.clear();
    dataCache_.clear();

    Clock &c = clock();
    co_await c.sleep(Clock::Duration(0));
    if (!alive)
        co_return;
    for (int step = 0; step < 3; ++step) {
        releaseFreeMemory();
        co_await c.sleep(std::chrono::milliseconds(100));
        if (!alive)
            co_return;
    }
    // Cleared only after all three steps, so isUnderPressure stays true for about 300 ms after a
    // notice.
    pressure_ = false;
}

QCoro::Task<> MemoryManager::onPressure() {
    const LifetimeToken alive = lifetime_.token();
    print(QStringLiteral("[MemoryManager] 收到内存压力警告"));
    pressure_ = true;
    co_await emergencyCleanup();
    if (!alive)
        co_return;
}

void MemoryManager::dispose() {
    objectCache_.clear();
    dataCache_.clear();
    // The handler captures this object, so it must not stay installed after disposal.
    channel().setHandler(nullptr);
}

} // namespace kerravo
