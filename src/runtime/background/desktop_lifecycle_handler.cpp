/*
 * Maps each lifecycle state to a fixed sequence of the actions passed in at construction. A change
 * is logged first, then handled by one switch; the return to the foreground goes through
 * restoreForeground, which calls clearNetworkCache. Those two catch what their actions throw and
 * print it, while an exception from an action run directly in the switch reaches the caller.
 */
#include "runtime/background/desktop_lifecycle_handler.h"

#include "runtime/log.h"

#include <exception>

namespace kerravo {

namespace {
void run(const std::function<void()> &action) {
    if (action)
        action();
}

// Rethrows the exception being handled to read its text, so it may be called only from inside a
// catch block: with no exception active, the bare throw would end the program.
QString errorText() {
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

DesktopLifecycleHandler::DesktopLifecycleHandler(Options options)
    : actions_(std::move(options.actions)), out_(std::move(options.out)), appLog_(std::move(options.appLog)) {
}

void DesktopLifecycleHandler::onDesktopLifecycleChanged(AppLifecycleState state) {
    const QString text = lifecycleStateText(state);
    if (appLog_)
        appLog_(text);
    else
        appLine(text);

    switch (state) {
    case AppLifecycleState::resumed:
        out_.printLine(QStringLiteral("[DESKTOP] ✅ APP恢复前台"));
        // Comes before the update tasks and core events restart; its failures are caught inside,
        // so the steps below run even when rendering could not be resumed.
        restoreForeground();
        if (actions_.isStarted && actions_.isStarted())
            run(actions_.runUpdateTasks);
        // Core events resume whether or not isStarted held; that test guards only the update
        // tasks.
        run(actions_.resumeCoreEvents);
        if (actions_.afterNextFrame && actions_.checkIpIfUnknown)
            actions_.afterNextFrame(actions_.checkIpIfUnknown);
        break;
    case AppLifecycleState::inactive:
        out_.printLine(QStringLiteral("[DESKTOP] 📦 APP非活动状态"));
        run(actions_.savePreferences);
        break;
    case AppLifecycleState::hidden:
        out_.printLine(QStringLiteral("[DESKTOP] 👻 APP隐藏"));
        run(actions_.stopUpdateTasks);
        run(actions_.pauseCoreEvents);
        break;
    case AppLifecycleState::paused:
        out_.printLine(QStringLiteral("[DESKTOP] 📦 APP进入后台"));
        run(actions_.savePreferences);
        run(actions_.stopUpdateTasks);
        run(actions_.pauseCoreEvents);
        break;
    case AppLifecycleState::detached:
        out_.printLine(QStringLiteral("[DESKTOP] 💀 APP即将销毁"));
        run(actions_.stopUpdateTasks);
        break;
    }
}

void DesktopLifecycleHandler::restoreForeground() {
    try {
        out_.printLine(QStringLiteral("[DESKTOP] 🔄 开始恢复前台处理..."));
        run(actions_.resumeRendering);
        out_.printLine(QStringLiteral("[DESKTOP] ✅ 渲染已恢复"));
        // Handles its own errors, so a failed clear still reaches the completion line, whereas a
        // throw from resumeRendering skips the clear.
        clearNetworkCache();
        out_.printLine(QStringLiteral("[DESKTOP] ✅ 前台恢复处理完成"));
    } catch (...) {
        out_.printLine(QStringLiteral("[DESKTOP] ❌ 前台恢复处理失败: ") + errorText());
    }
}

void DesktopLifecycleHandler::clearNetworkCache() {
    try {
        out_.printLine(QStringLiteral("[DESKTOP] 🧹 清理网络连接缓存..."));
        run(actions_.clearCurrentBaseUrl);
        out_.printLine(QStringLiteral("[DESKTOP] ✅ 网络连接缓存已清理"));
    } catch (...) {
        out_.printLine(QStringLiteral("[DESKTOP] ⚠️ 清理网络连接缓存失败: ") + errorText());
    }
}

} // namespace kerravo
