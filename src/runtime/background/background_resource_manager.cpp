/*
 * Quiets registered timers, subscriptions and animations when the application leaves the
 * foreground, and resumes the subscriptions on return. enterBackground() does the first round and
 * arms a timeout, whose handler lets go of the timers and animations if the application is still
 * away. restore() is a coroutine that spreads the return over several short waits. deepCleanup()
 * can be called from outside in either state, as BoomManager does. The inBackground_ flag ties
 * these together: it makes repeated calls harmless and decides whether a clean-up may pause
 * subscriptions.
 */
#include "runtime/background/background_resource_manager.h"

#include "runtime/background/animation_control.h"
#include "runtime/background/image_cache.h"
#include "runtime/background/pausable_subscription.h"
#include "runtime/local_time_text.h"

namespace kerravo {

namespace {
constexpr int kNarrow = 46;

// Title and lines go in as they are, without padding or a right border, so callers supply the "║ "
// themselves.
QString narrowBanner(const QString &title, const QStringList &lines) {
    QString text = boxTop(kNarrow) + QLatin1Char('\n') + title + QLatin1Char('\n') + boxMiddle(kNarrow) +
                   QLatin1Char('\n');
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return text + boxBottom(kNarrow) + QLatin1Char('\n');
}
} // namespace

BackgroundResourceManager::BackgroundResourceManager() : BackgroundResourceManager(Options{}) {}

BackgroundResourceManager::BackgroundResourceManager(Options options)
    : clock_(options.clock), images_(options.images), out_(std::move(options.out)),
      backgroundTimeout_(options.clock) {}

BackgroundResourceManager::~BackgroundResourceManager() {
    lifetime_.end();
}

BackgroundResourceManager &BackgroundResourceManager::instance() {
    // Never deleted, so the timeout member is not destroyed during the program's static clean-up.
    static BackgroundResourceManager *manager = new BackgroundResourceManager;
    return *manager;
}

ImageCache &BackgroundResourceManager::images() const {
    return images_ ? *images_ : ImageCache::instance();
}

void BackgroundResourceManager::registerSubscription(std::shared_ptr<PausableSubscription> subscription) {
    // The loops over subscriptions_ call through each pointer untested, so a null must not get
    // into the list.
    if (!subscription)
        return;
    print(QStringLiteral("[BackgroundResource] 注册订阅: ") + subscription->name());
    subscriptions_.push_back(std::move(subscription));
}

QStringList BackgroundResourceManager::pausableTaskNames() const {
    QStringList names;
    for (const auto &[name, task] : pausableTasks_)
        names << name;
    return names;
}

void BackgroundResourceManager::enterBackground() {
    // A second call while away would overwrite the entry time that restore() measures from.
    if (inBackground_)
        return;
    inBackground_ = true;
    backgroundEntryUs_ = clock().nowUs();
    keepProxy_ = true;
    print(narrowBanner(
        QStringLiteral("║         进入后台模式 - 资源管理               ║"),
        {QStringLiteral("║ 时间: ") + localDateTimeText(*backgroundEntryUs_, QLatin1Char(' ')),
         QStringLiteral("║ 保留代理: ") + (keepProxy_ ? QStringLiteral("true") : QStringLiteral("false")),
         QStringLiteral("║ 活动定时器: %1").arg(timers_.size()),
         QStringLiteral("║ 活动订阅: %1").arg(subscriptions_.size()),
         QStringLiteral("║ 活动动画: %1").arg(animations_.size())}));

    print(QStringLiteral("[BackgroundResource] 暂停 %1 个定时器").arg(timers_.size()));
    // The stopped timers stay in the list; only the timeout or deepCleanup() drops them.
    for (const auto &timer : timers_)
        if (timer->isActive())
            timer->stop();
    print(QStringLiteral("[BackgroundResource] 暂停 %1 个订阅").arg(subscriptions_.size()));
    for (const auto &subscription : subscriptions_)
        subscription->pause();
    print(QStringLiteral("[BackgroundResource] 停止 %1 个动画").arg(animations_.size()));
    stopAnimations();

    const std::pair<const char *, const char *> tasks[] = {
        {"traffic_update", "[BackgroundResource] 暂停流量更新"},
        {"delay_test", "[BackgroundResource] 暂停延迟测试"},
        {"ip_check", "[BackgroundResource] 暂停IP检查"},
        {"notice_check", "[BackgroundResource] 暂停公告检查"},
    };
    for (const auto &[name, line] : tasks) {
        const QString key = QString::fromLatin1(name);
        auto task = [this, text = QString::fromUtf8(line)] { print(text); };
        // Replaces an entry of the same name instead of adding a second one, so going to the
        // background repeatedly still leaves four names. After deepCleanup() has emptied the list
        // they are added anew.
        auto it = std::find_if(pausableTasks_.begin(), pausableTasks_.end(),
                               [&](const auto &entry) { return entry.first == key; });
        if (it != pausableTasks_.end())
            it->second = task;
        else
            pausableTasks_.emplace_back(key, task);
    }
    for (const auto &[name, task] : pausableTasks_)
        task();

    clearNonEssentialCaches();
    // restore() does not stop this timer; the handler tests the state instead.
    backgroundTimeout_.startSingleShot(kBackgroundTimeout, [this] { onBackgroundTimeout(); });
}

void BackgroundResourceManager::stopAnimations() {
    for (const auto &animation : animations_) {
        // The try stands inside the loop, so that one released animation does not keep the ones
        // after it from being stopped.
        try {
            if (animation->isAnimating())
                animation->stop(true);
        } catch (...) {
            // Released by its owner: nothing left to stop.
        }
    }
}

void BackgroundResourceManager::pauseSubscriptions() {
    for (const auto &subscription : subscriptions_)
        subscription->pause();
}

void BackgroundResourceManager::clearNonEssentialCaches() {
    print(QStringLiteral("[BackgroundResource] 清理非必要缓存"));
    // Up to 10 images are left alone along with the current limit. With 11 the cache is emptied
    // and its limit lowered to 10, until restore() raises it.
    if (images().currentSize() > 10) {
        images().clear();
        images().setMaximumSize(10);
    }
}

void BackgroundResourceManager::onBackgroundTimeout() {
    // The application may have returned since the timeout was armed, and the timers and animations
    // in use must then be left alone.
    if (!inBackground_)
        return;
    print(QStringLiteral("[BackgroundResource] 后台超时，执行深度清理"));
    for (const auto &timer : timers_)
        timer->stop();
    timers_.clear();
    // The subscriptions belong to their pages: held, not ended, so that the
    // return to the foreground brings them back.
    pauseSubscriptions();
    // Gives up this manager's share of the animations, which enterBackground() has already asked
    // to stop.
    animations_.clear();
}

void BackgroundResourceManager::deepCleanup() {
    print(QStringLiteral("[BackgroundResource] 执行深度清理"));
    for (const auto &timer : timers_)
        timer->stop();
    timers_.clear();
    // Subscriptions are their pages' own: held while away (the restore resumes
    // them) and left running in the foreground, where a page is using them.
    if (inBackground_)
        pauseSubscriptions();
    stopAnimations();
    clearNonEssentialCaches();
    // Removes the names as well, so pausableTaskNames() is empty until the next enterBackground().
    pausableTasks_.clear();
}

QCoro::Task<> BackgroundResourceManager::restore() {
    if (!inBackground_)
        co_return;
    const LifetimeToken alive = lifetime_.token();
    // Cleared before the first wait, so a second restore() during the waits returns at once
    // instead of resuming everything twice.
    inBackground_ = false;
    const qint64 durationUs = backgroundEntryUs_ ? clock().nowUs() - *backgroundEntryUs_ : 0;
    print(narrowBanner(
        QStringLiteral("║         恢复前台模式 - 资源恢复               ║"),
        {QStringLiteral("║ 后台时长: %1秒").arg(durationUs / 1'000'000),
         QStringLiteral("║ 代理状态: ") + (keepProxy_ ? QStringLiteral("运行中") : QStringLiteral("已停止")),
         QStringLiteral("║ 待恢复定时器: %1").arg(timers_.size()),
         QStringLiteral("║ 待恢复订阅: %1").arg(subscriptions_.size()),
         QStringLiteral("║ 待恢复动画: %1").arg(animations_.size())}));

    Clock &c = clock();
    // The waits add up to 1000 ms plus 50 ms for each subscription resumed: three paused ones make
    // 1150 ms. Each wait is followed by the token test, since the manager may have been destroyed
    // meanwhile.
    co_await c.sleep(std::chrono::milliseconds(100));
    if (!alive)
        co_return;
    // A fixed limit, not the one from before the application went away.
    images().setMaximumSize(100);

    co_await c.sleep(std::chrono::milliseconds(200));
    if (!alive)
        co_return;
    // A copy: a page may register or a clean-up empty the list meanwhile.
    const auto subscriptions = subscriptions_;
    for (const auto &subscription : subscriptions) {
        // Subscriptions that are already running cost no wait.
        if (!subscription->isPaused())
            continue;
        subscription->resume();
        co_await c.sleep(std::chrono::milliseconds(50));
        if (!alive)
            co_return;
    }

    co_await c.sleep(std::chrono::milliseconds(300));
    if (!alive)
        co_return;
    co_await c.sleep(std::chrono::milliseconds(400));
    if (!alive)
        co_return;
    print(QStringLiteral("[BackgroundResource] 前台恢复完成"));
}

} // namespace kerravo
