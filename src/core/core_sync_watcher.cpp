#include "core/core_sync_watcher.h"

#include <QDateTime>

#include <stdexcept>

namespace kerravo {

namespace {
QString textField(const json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::runtime_error(std::string("the event's ") + key + " must be a text");
    return fromStd(it->get_ref<const std::string &>());
}
} // namespace

CoreSyncWatcher::CoreSyncWatcher(CoreSyncHooks hooks, CoreController *controller, Clock *clock)
    : hooks_(std::move(hooks)), controller_(controller), delayRefresh_(clock ? *clock : Clock::instance()) {}

bool CoreSyncWatcher::isNetworkError(const QString &text) {
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("eof")) || lower.contains(QLatin1String("socket done")) ||
           lower.contains(QLatin1String("end of file"));
}

void CoreSyncWatcher::print(const QString &text) const {
    if (hooks_.console)
        hooks_.console(text);
    else
        qInfo("%s", qPrintable(text));
}

void CoreSyncWatcher::onLog(const json &log) {
    static const QStringList levels{"debug", "info", "warning", "error", "silent"};
    QString level = textField(log, "LogLevel");
    if (level.isEmpty() && !(log.contains("LogLevel") && log["LogLevel"].is_string()))
        level = QStringLiteral("info");
    if (!levels.contains(level))
        throw std::runtime_error("`" + level.toStdString() +
                                 "` is not one of the supported values: " + levels.join(", ").toStdString());
    const QString payload = textField(log, "Payload");
    // The core's own "dateTime" is ignored: the line carries the time of reading.
    const QString time =
        QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs()).toString("yyyy-MM-dd HH:mm:ss");
    if (hooks_.addLog)
        hooks_.addLog(level, payload, time);
    if (level != QLatin1String("error"))
        return;
    if (!isNetworkError(payload)) {
        if (hooks_.showMessage)
            hooks_.showMessage(payload);
    } else {
        print(QStringLiteral("[CORE_MANAGER] 检测到网络错误日志，静默处理: ") + payload);
    }
}

void CoreSyncWatcher::onDelay(const json &delay) {
    const QString name = textField(delay, "name");
    const QString url = textField(delay, "url");
    if (!delay.contains("name") || !delay.contains("url"))
        throw std::runtime_error("a delay needs a name and a url");
    std::optional<int> value;
    if (const auto v = delay.find("value"); v != delay.end() && !v->is_null()) {
        if (!v->is_number())
            throw std::runtime_error("the value of a delay must be a number");
        value = static_cast<int>(v->get<double>());
    }
    if (hooks_.setDelay)
        hooks_.setDelay(name, url, value);
    // A steady flow of delays refreshes the groups once, after it settles.
    delayRefresh_.startSingleShot(delayRefreshQuiet, [this] {
        if (hooks_.updateGroupsDebounce)
            hooks_.updateGroupsDebounce();
    });
}

void CoreSyncWatcher::onRequest(const json &tracker) {
    if (hooks_.addRequest)
        hooks_.addRequest(tracker);
}

void CoreSyncWatcher::onLoaded(const QString &providerName) {
    refreshProvider(providerName);
}

QCoro::Task<> CoreSyncWatcher::refreshProvider(QString name) {
    try {
        const auto provider = co_await controller().getExternalProvider(name);
        if (provider && hooks_.setProvider)
            hooks_.setProvider(*provider);
    } catch (const std::exception &e) {
        qWarning("[CORE_MANAGER] %s", e.what());
    }
    if (hooks_.updateGroupsDebounce)
        hooks_.updateGroupsDebounce();
}

void CoreSyncWatcher::onCrash(const QString &message) {
    if (!isNetworkError(message)) {
        const bool restarting = hooks_.coreRestarting && hooks_.coreRestarting();
        if (!restarting && hooks_.showAppMessage)
            hooks_.showAppMessage(message);
    } else {
        print(QStringLiteral("[CORE_MANAGER] 检测到网络崩溃错误，静默处理: ") + message);
    }
    if (hooks_.clearCoreRestarting)
        hooks_.clearCoreRestarting();
    if (hooks_.coreStatus && hooks_.coreStatus() == CoreStatus::connected) {
        if (hooks_.setCoreStatus)
            hooks_.setCoreStatus(CoreStatus::disconnected);
        tearDown();
    }
}

QCoro::Task<> CoreSyncWatcher::tearDown() {
    co_await controller().destroy();
}

} // namespace kerravo
