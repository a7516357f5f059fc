#pragma once

#include "models/json.h"
#include "runtime/background/background_output.h"
#include "runtime/background/lifecycle_state.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace kerravo {

class ImageCache;
class MemoryChannel;
class PlanCacheManager;
class TimerCoordinator;

enum class MemoryLevel { normal, warning, critical, emergency };
enum class DeviceMemoryLevel { low, medium, high };
QString memoryLevelText(MemoryLevel level);             // "MemoryLevel.warning"
QString deviceMemoryLevelText(DeviceMemoryLevel level); // "DeviceMemoryLevel.medium"

// The mobile memory manager: follows the lifecycle and the device's memory as
// the host reports it, and shrinks or clears the caches in four escalating
// clean-ups. On the desktop it is created but never attached, so it idles.
class AndroidMemoryManager {
public:
    using Listener = std::function<void()>;

    struct Options {
        Clock *clock = nullptr;                        // nullptr: the process-wide clock at each use
        TimerCoordinator *coordinator = nullptr;       // nullptr: the process-wide coordinator
        ImageCache *images = nullptr;                  // nullptr: the process-wide image cache
        MemoryChannel *channel = nullptr;              // nullptr: no host, every call fails
        std::function<PlanCacheManager &()> planCache; // empty: the process-wide one, made on first use
        BackgroundOutput out;
    };

    static constexpr qint64 kMiB = 1'048'576;

    explicit AndroidMemoryManager(Options options);
    ~AndroidMemoryManager();
    AndroidMemoryManager(const AndroidMemoryManager &) = delete;
    AndroidMemoryManager &operator=(const AndroidMemoryManager &) = delete;

    static AndroidMemoryManager &instance();

    void onLifecycleChanged(AppLifecycleState state);
    void onBackground();
    void onResume();
    void startMonitoring();
    QCoro::Task<ordered_json> getMemoryInfo();
    QCoro::Task<> checkMemory();
    QCoro::Task<> handleLowMemory(MemoryLevel level);
    void lightCleanup();
    QCoro::Task<> moderateCleanup();
    QCoro::Task<> aggressiveCleanup();
    void deepMemoryCheck();
    ordered_json statistics() const;
    static MemoryLevel levelFor(int usedMB, int availableMB);

    void addLowMemoryListener(Listener listener) { listeners_.push_back(std::move(listener)); }
    void cacheData(const QString &key, QVariant value);
    void recordHistory(const QString &entry);
    int dataCacheSize() const { return int(dataCache_.size()); }
    int historySize() const { return int(history_.size()); }
    bool isInBackground() const { return inBackground_; }

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    TimerCoordinator &coordinator() const;
    ImageCache &images() const;
    PlanCacheManager &planCache() const;
    void print(const QString &text) const {
        out_.printLine(QStringLiteral("[Android Memory Manager] ") + text);
    }
    void trimDataCache(std::size_t keep);

    Clock *clock_ = nullptr;
    TimerCoordinator *coordinator_ = nullptr;
    ImageCache *images_ = nullptr;
    MemoryChannel *channel_ = nullptr;
    std::function<PlanCacheManager &()> planCache_;
    BackgroundOutput out_;
    int thresholdMB_ = 300;
    DeviceMemoryLevel deviceLevel_ = DeviceMemoryLevel::medium;
    int currentUsageMB_ = 0;
    int availableMB_ = 0;
    int totalMB_ = 2048;
    std::vector<std::pair<QString, QVariant>> dataCache_; // insertion order
    std::deque<QString> history_;
    int activityCount_ = 0;
    bool inBackground_ = false;
    std::vector<Listener> listeners_;
    Lifetime lifetime_;
};

} // namespace kerravo
