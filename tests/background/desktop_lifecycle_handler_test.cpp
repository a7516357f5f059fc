/*
 * Checks which actions the desktop handler runs for each lifecycle state, in what order, and how
 * it copes when one throws. Every action is a recorder that adds its name to one list, while the
 * handler's output and its app log share another, so the order within each can be compared as a
 * whole. Work put off to the next frame is held back until the test runs it.
 */
#include "background_fixture.h"
#include "runtime/background/desktop_lifecycle_handler.h"

#include <stdexcept>

using namespace kerravo;
using namespace kerravo::test;

namespace {
class DesktopLifecycleHandlerTest : public BackgroundTest {
protected:
    QStringList calls;
    bool started = true;
    std::function<void()> nextFrame;

    DesktopLifecycleActions actions() {
        // Makes a recorder that adds its name when it is run, not when it is made. Keeping the
        // bare pointer is enough because the names are string literals.
        auto call = [this](const char *name) { return [this, name] { calls << QString::fromLatin1(name); }; };
        DesktopLifecycleActions a;
        a.savePreferences = call("save");
        a.isStarted = [this] { return started; };
        a.runUpdateTasks = call("runUpdates");
        a.stopUpdateTasks = call("stopUpdates");
        a.resumeCoreEvents = call("resumeCore");
        a.pauseCoreEvents = call("pauseCore");
        a.afterNextFrame = [this](std::function<void()> fn) { nextFrame = std::move(fn); };
        a.checkIpIfUnknown = call("checkIp");
        a.resumeRendering = call("render");
        a.clearCurrentBaseUrl = call("clearUrl");
        return a;
    }
    DesktopLifecycleHandler make(DesktopLifecycleActions a) {
        return DesktopLifecycleHandler(
            {std::move(a), out, [this](const QString &t) { lines << "APP " + t; }});
    }
};
} // namespace

TEST_F(DesktopLifecycleHandlerTest, EachStateRunsItsActionsInOrder) {
    struct Case {
        AppLifecycleState state;
        bool started;
        QString line;
        QStringList calls;
    };
    // Resuming while not started leaves out only the update tasks; core events resume either way.
    // Hiding and pausing both stop the updates and the core events, but only pausing also saves,
    // and becoming inactive does nothing but save.
    const std::vector<Case> cases = {
        {AppLifecycleState::resumed,
         true,
         "[DESKTOP] ✅ APP恢复前台",
         {"render", "clearUrl", "runUpdates", "resumeCore"}},
        {AppLifecycleState::resumed, false, "[DESKTOP] ✅ APP恢复前台", {"render", "clearUrl", "resumeCore"}},
        {AppLifecycleState::inactive, true, "[DESKTOP] 📦 APP非活动状态", {"save"}},
        {AppLifecycleState::hidden, true, "[DESKTOP] 👻 APP隐藏", {"stopUpdates", "pauseCore"}},
        {AppLifecycleState::paused, true, "[DESKTOP] 📦 APP进入后台", {"save", "stopUpdates", "pauseCore"}},
        {AppLifecycleState::detached, true, "[DESKTOP] 💀 APP即将销毁", {"stopUpdates"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(lifecycleStateText(c.state).toStdString());
        lines.clear();
        calls.clear();
        // Cleared so that a callback kept from an earlier resumed case cannot pass for one set by
        // this case.
        nextFrame = nullptr;
        started = c.started;
        DesktopLifecycleHandler handler = make(actions());
        handler.onDesktopLifecycleChanged(c.state);
        EXPECT_EQ(calls, c.calls);
        // Guards the two reads below. Resuming logs more than two lines, since it also reports the
        // steps of the restore.
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], "APP " + lifecycleStateText(c.state));
        EXPECT_EQ(lines[1], c.line);
        if (c.state == AppLifecycleState::resumed) {
            ASSERT_TRUE(nextFrame) << "the IP check waits for the next frame";
            nextFrame();
            EXPECT_EQ(calls.last(), QStringLiteral("checkIp"));
        }
    }
}

TEST_F(DesktopLifecycleHandlerTest, RestoringForegroundReportsItsFailuresAndCarriesOn) {
    DesktopLifecycleActions a = actions();
    // A failure in this step is caught on its own: it is logged as a warning and the restore still
    // reaches its closing line.
    a.clearCurrentBaseUrl = [] { throw std::runtime_error("no address service"); };
    // An empty action is skipped without a failure, and the line for the rendering step is logged
    // all the same.
    a.resumeRendering = nullptr; // no render manager yet
    DesktopLifecycleHandler handler = make(std::move(a));
    handler.restoreForeground();
    EXPECT_EQ(lines, (QStringList{"[DESKTOP] 🔄 开始恢复前台处理...", "[DESKTOP] ✅ 渲染已恢复",
                                  "[DESKTOP] 🧹 清理网络连接缓存...",
                                  "[DESKTOP] ⚠️ 清理网络连接缓存失败: no address service",
                                  "[DESKTOP] ✅ 前台恢复处理完成"}));

    lines.clear();
    DesktopLifecycleActions b = actions();
    // Unlike the address step, a throw while rendering resumes ends the whole restore, so the
    // failure is the last line and no completion follows.
    b.resumeRendering = [] { throw std::runtime_error("render gone"); };
    make(std::move(b)).restoreForeground();
    EXPECT_EQ(lines.last(), QStringLiteral("[DESKTOP] ❌ 前台恢复处理失败: render gone"));
}
