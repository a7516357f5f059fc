// The real client on the X server of the test (xvfb): a silent start never
// maps its window, not even for a frame; a second start brings it up.

#include "models/config.h"
#include "state/preferences.h"
#include "support/private_desktop.h"
#include "support/run_task.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>

using namespace kerravo;

namespace {

// Every window mapped on the display from the moment it is made.
class MapWatch {
public:
    // With null arguments xcb takes the display from DISPLAY. It returns a connection object even
    // on failure, so the error has to be queried; ok_ then stays false.
    MapWatch() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // Selected on the root window, this mask reports maps of its direct children, which is
        // where top-level windows begin.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        // Requests are buffered, and polling for events does not send them. Without the flush the
        // server might never learn of the selection.
        xcb_flush(connection_);
        ok_ = true;
    }
    // A connection in error still has to be disconnected to free it.
    ~MapWatch() { xcb_disconnect(connection_); }
    bool ok() const { return ok_; }
    // The maps seen since the last call.
    int maps() {
        int n = 0;
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
            // The top bit marks an event sent by another client. Masking it off makes 19 and 147
            // both count as a map notification.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                ++n;
            // xcb allocates each event and leaves freeing it to the caller.
            std::free(event);
        }
        return n;
    }

private:
    xcb_connection_t *connection_;
    bool ok_ = false;
};

TEST(WindowMap, ASilentStartNeverMapsTheWindowAndASecondStartShowsIt) {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server (xvfb-run)";
    // Watching begins before the client starts, so even a very short map stays in the queue until
    // it is counted.
    MapWatch watch;
    ASSERT_TRUE(watch.ok());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString appHome = home.filePath(QStringLiteral(".local/share/Kerravo"));
    ASSERT_TRUE(QDir().mkpath(appHome));
    {
        Config config;
        // Stored before the launch, because the client has to find the setting during its
        // start-up.
        config.appSetting.silentLaunch = true;
        ASSERT_TRUE(Preferences(QDir(appHome).filePath(QStringLiteral("shared_preferences.json")))
                        .saveConfig(config));
    }
    QProcessEnvironment env = test::privateDesktopEnvironment(home.path());
    env.insert(QStringLiteral("KERRAVO_PANEL_URL"), QStringLiteral("https://127.0.0.1:1"));
    const QString program = QDir(test::binDir()).filePath(QStringLiteral("kerravo"));

    EXPECT_EQ(watch.maps(), 0);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(5000));
    QByteArray output;
    ASSERT_TRUE(test::waitForOutput(app, output, "[MAIN] 窗口尺寸", 60000)) << output.constData();
    // The start-up sequence, which decides on the window, runs on.
    test::waitForOutput(app, output, "no output expected", 5000);
    EXPECT_EQ(watch.maps(), 0) << "the silent start mapped a window\n" << output.constData();

    QProcess second;
    // The same environment means the same private home as the running client.
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    int maps = 0;
    // Each poll uses up the events it counts, so the sum is kept across polls.
    EXPECT_TRUE(test::waitUntil([&] { return (maps += watch.maps()) > 0; }, 10000))
        << "the second start did not bring the window up";

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    EXPECT_TRUE(test::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 30000));
}

} // namespace
