/*
 * Checks window events, link hand-over and render pausing by feeding each an input and recording
 * which callbacks ran. Qt events are built by hand and go through QCoreApplication::sendEvent,
 * which delivers them before it returns, so an expectation can follow directly. Links and early
 * queries may be answered later, from another process or a coroutine, so those tests poll with
 * waitUntil. The pause delay runs on a ManualClock, which moves when the test advances it.
 */
#include "platform/app_links.h"
#include "platform/render_manager.h"
#include "platform/window_events.h"

#include "probe_process.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

TEST(WindowEvents, EachEventReachesItsHandlerAndCloseNeverClosesByItself) {
    QWindow window;
    QStringList calls;
    WindowProps stored;
    WindowEventHandlers handlers;
    handlers.closeRequested = [&] { calls << "close"; };
    handlers.focusGained = [&] { calls << "focus"; };
    handlers.windowProps = [&] { return stored; };
    handlers.storeWindowProps = [&](const WindowProps &p) { stored = p; };
    handlers.minimised = [&] { calls << "minimised"; };
    handlers.restored = [&] { calls << "restored"; };
    WindowEventManager manager(&window, handlers);

    // A QCloseEvent starts out accepted, so the false below shows that the manager refused it and
    // left the decision to closeRequested.
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_FALSE(close.isAccepted());
    QMoveEvent move(QPoint(120, 80), QPoint(0, 0));
    QCoreApplication::sendEvent(&window, &move);
    QResizeEvent resize(QSize(900, 700), QSize(800, 600));
    QCoreApplication::sendEvent(&window, &resize);
    // Each event knows half of the geometry. windowProps returns what was last stored, so the
    // resize must keep the 120 and 80 that the move saved.
    EXPECT_EQ(stored.left, 120);
    EXPECT_EQ(stored.top, 80);
    EXPECT_EQ(stored.width, 900);
    EXPECT_EQ(stored.height, 700);

    window.setWindowStates(Qt::WindowMinimized);
    // The event carries the old state alone; the new one is read from the window, which is why
    // setWindowStates comes first.
    QWindowStateChangeEvent minimised(Qt::WindowNoState);
    QCoreApplication::sendEvent(&window, &minimised);
    QCoreApplication::sendEvent(&window, &minimised); // the same state again: nothing
    window.setWindowStates(Qt::WindowNoState);
    QWindowStateChangeEvent restored(Qt::WindowMinimized);
    QCoreApplication::sendEvent(&window, &restored);
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(&window, &focus);
    EXPECT_EQ(calls, (QStringList{"close", "minimised", "restored", "focus"}));
}

TEST(AppLinks, StartLinkAndHandedOverLinksReachTheImport) {
    QTemporaryDir dir;
    SingleInstance instance(dir.filePath(QStringLiteral("Kerravo.lock")));
    // The lock must be held here before a probe starts: the probe finds it taken and its links
    // arrive in this process.
    ASSERT_TRUE(instance.acquire());
    LinkManager links;
    QStringList lines, imports;
    links.log = [&](const QString &line) { lines << line; };
    initAppLinksListen(links, instance,
                       {QStringLiteral("--silent"),
                        QStringLiteral("clash://install-config?url=https%3A%2F%2Fa.example%2Fs")},
                       [&](const QString &url) { imports << url; });
    EXPECT_TRUE(test::waitUntil([&] { return !imports.isEmpty(); }));

    test::ProbeProcess second;
    ASSERT_TRUE(second.start({QStringLiteral("lock"), dir.filePath(QStringLiteral("Kerravo.lock")),
                              QStringLiteral("pelvane://install-config?url=https%3A%2F%2Fb.example%2Fs"),
                              QStringLiteral("pelvane://other")}));
    EXPECT_TRUE(test::waitUntil([&] { return imports.size() == 2; }));
    EXPECT_EQ(imports, (QStringList{"https://a.example/s", "https://b.example/s"}));
    // One line for the start link and one for each of the two that the second process sent;
    // "--silent" adds none.
    EXPECT_EQ(lines.size(), 3); // the other link is only logged

    // A new listen replaces the old subscription: links arrive once.
    initAppLinksListen(links, instance, {}, [&](const QString &url) { imports << url; });
    test::ProbeProcess third;
    ASSERT_TRUE(third.start({QStringLiteral("lock"), dir.filePath(QStringLiteral("Kerravo.lock")),
                             QStringLiteral("clash://install-config?url=https%3A%2F%2Fc.example%2Fs")}));
    ASSERT_TRUE(third.waitForEnd());
    EXPECT_TRUE(test::waitUntil([&] { return imports.size() == 3; }));
    // This wait is expected to run out. It gives a duplicate from the old subscription time to
    // arrive before the count is checked.
    test::waitUntil([&] { return imports.size() > 3; }, 200);
    EXPECT_EQ(imports.size(), 3);
}

} // namespace

namespace {

class RecordingListener : public WindowStateListener {
public:
    void onWindowEvent(WindowEvent event) override { events << event; }
    QList<WindowEvent> events;
};

TEST(WindowStateSource, WindowEventsReachTheListeners) {
    QWindow window;
    QtWindowStateSource source(&window);
    RecordingListener listener;
    EXPECT_TRUE(source.addListener(&listener));
    EXPECT_FALSE(source.addListener(&listener));
    window.setWindowStates(Qt::WindowMinimized);
    QWindowStateChangeEvent minimised(Qt::WindowNoState);
    QCoreApplication::sendEvent(&window, &minimised);
    EXPECT_EQ(test::runTask(source.isMinimized()), std::optional<bool>(true));
    // Going straight from minimised to maximised is two changes for a listener: restore for
    // leaving the first state, then maximize for entering the second.
    window.setWindowStates(Qt::WindowMaximized);
    QWindowStateChangeEvent maximised(Qt::WindowMinimized);
    QCoreApplication::sendEvent(&window, &maximised);
    QFocusEvent blur(QEvent::FocusOut);
    QCoreApplication::sendEvent(&window, &blur);
    source.removeListener(&listener);
    QCoreApplication::sendEvent(&window, &blur);
    EXPECT_EQ(listener.events, (QList<WindowEvent>{WindowEvent::minimize, WindowEvent::restore,
                                                   WindowEvent::maximize, WindowEvent::blur}));
}

// Installed before the interface loads: a page built while it loads asks at
// once, and is answered once the window is attached, listeners kept.
TEST(WindowStateSource, AQueryBeforeTheWindowExistsIsAnsweredOnceItIsAttached) {
    QtWindowStateSource source(nullptr);
    RecordingListener listener;
    EXPECT_TRUE(source.addListener(&listener));
    // The outer optional says whether the coroutine has finished, the inner one is its answer.
    std::optional<std::optional<bool>> minimised;
    // The coroutine outlives this statement while it waits, but the lambda object does not.
    // References are therefore passed as parameters, which the coroutine frame keeps; captures
    // would dangle.
    [](QtWindowStateSource &s, std::optional<std::optional<bool>> &out) -> QCoro::Task<> {
        out = co_await s.isMinimized();
    }(source, minimised);
    QCoreApplication::processEvents();
    EXPECT_FALSE(minimised);

    QWindow window;
    source.attach(&window);
    ASSERT_TRUE(test::waitUntil([&] { return minimised.has_value(); }));
    // A window not shown yet counts as minimised.
    EXPECT_EQ(*minimised, std::optional<bool>(true));
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(&window, &focus);
    EXPECT_EQ(listener.events, QList<WindowEvent>{WindowEvent::focus});
}

} // namespace

namespace {

TEST(RenderManager, PausesFiveSecondsAfterAHideUnlessTheWindowComesBack) {
    ManualClock clock;
    Throttler throttler(&clock);
    QStringList lines;
    RenderManager render({[&] { lines << "paused"; }, [&] { lines << "resumed"; }, [](const QString &) {}},
                         &throttler);
    // Hidden, shown again after 3 s: never paused.
    render.schedulePause();
    clock.advance(Clock::Duration(3000));
    render.resumeNow();
    clock.advance(Clock::Duration(10000));
    EXPECT_TRUE(lines.isEmpty());
    // Minimised twice within 5 s: one pause, 5 s after the first.
    render.schedulePause();
    // 2000 + 2999 is 4999 after the first request, so the delay is still running; one more makes
    // 5000. Had the second request restarted it, the pause would come at 7000.
    clock.advance(Clock::Duration(2000));
    render.schedulePause();
    clock.advance(Clock::Duration(2999));
    EXPECT_FALSE(render.isPaused());
    clock.advance(Clock::Duration(1));
    EXPECT_TRUE(render.isPaused());
    // Passes 7000 as well, where a second pause from the later request would show up as an extra
    // line.
    clock.advance(Clock::Duration(10000));
    render.resumeNow();
    EXPECT_EQ(lines, (QStringList{"paused", "resumed"}));
}

} // namespace
