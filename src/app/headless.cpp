// The headless entry: the proxy from the stored configuration, without a
// window, until SIGINT or SIGTERM.

#include "app/headless.h"

#include "app/app_init.h"

#include "app/platform_startup.h"
#include "core/core_controller.h"
#include "core/core_service.h"
#include "platform/platform_services.h"
#include "platform/secret_store.h"
#include "runtime/log.h"
#include "state/app_controller.h"
#include "state/app_controller_setup.h"
#include "state/app_path.h"
#include "state/controller_secret.h"
#include "state/global_state.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/profile_store.h"

#include <QCoreApplication>
#include <QOperatingSystemVersion>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>

namespace kerravo {

namespace {

void say(const QString &line) {
    consoleLine(line);
}

class HeadlessRun {
public:
    HeadlessRun() : core_(coreOptions()), store_(storeOptions()), generator_(generatorOptions()) {
        CoreController::setInstance(&core_);
        // The desktop's system proxy is the window's business: the headless
        // run leaves it as it is.
        AppControllerCollaborators c{.platform = platformSeams(DesktopProxy::leave)};
        c.core = &core_;
        c.isService = [] { return true; };
        controller_ = std::make_unique<AppController>(std::move(c));
    }
    ~HeadlessRun() { CoreController::setInstance(nullptr); }

    QCoro::Task<> start() {
        GlobalState &gs = GlobalState::instance();
        gs.isService = true;
        co_await openSecretStore();
        co_await gs.initConfig();

        const QString preload = co_await core_.preload();
        if (!preload.isEmpty()) {
            fail(QStringLiteral("the core could not be started: ") + preload);
            co_return;
        }
        co_await core_.init(platformMajorVersion());

        // TUN stays off here: the stored configuration itself is not changed.
        std::function<void(std::optional<QString>)> noRuleTarget;
        const QString answer = co_await setupCoreFromConfig(gs, generator_, core_, false, noRuleTarget);
        if (!answer.isEmpty()) {
            fail(QStringLiteral("the core refused the configuration: ") + answer);
            co_return;
        }
        // Without a profile the core holds an empty configuration: there is
        // no port to open, and the run waits for its signal like any other.
        if (!gs.config().currentProfile()) {
            say(QStringLiteral("[HEADLESS] no current profile: the core runs without a configuration and "
                               "no port listens"));
            co_return;
        }
        // The listeners open once the core holds the configured port, so a
        // port taken by another program fails the start instead of the core
        // listening elsewhere first.
        // On a slow machine the core may answer the listener's start after
        // its time limit: the start is asked again (a core already listening
        // says so at once), and a port another program holds is named.
        const int port = gs.config().patchClashConfig.mixedPort;
        bool started = false;
        for (int attempt = 1; attempt <= listenAttempts && !started; ++attempt) {
            started = co_await controller_->handleStart();
            if (!started && attempt < listenAttempts)
                say(QStringLiteral(
                        "[HEADLESS] the core did not open the mixed port %1 yet (attempt %2 of %3)")
                        .arg(port)
                        .arg(attempt)
                        .arg(listenAttempts));
        }
        if (!started) {
            fail(QStringLiteral("the core did not open the mixed port %1").arg(port) +
                 (portIsFree(port) ? QString() : QStringLiteral(": the port is in use")));
            co_return;
        }
        const ClashConfig &patch = gs.config().patchClashConfig;
        say(QStringLiteral("[HEADLESS] mixed port listening at %1:%2")
                .arg(patch.allowLan ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1"))
                .arg(patch.mixedPort));
    }

    // The exit's last step: the listeners closed and the core torn down.
    QCoro::Task<> stopCore() {
        if (stopping_)
            co_return;
        stopping_ = true;
        say(QStringLiteral("[HEADLESS] stopping"));
        co_await controller_->handleStop();
        co_await core_.destroy();
        co_await core_.closeServerSocket();
        say(QStringLiteral("[HEADLESS] stopped"));
    }

private:
    static constexpr int listenAttempts = 3;

    // Whether nothing listens on the port (on any address).
    static bool portIsFree(int port) {
        QTcpServer probe;
        return probe.listen(QHostAddress::Any, static_cast<quint16>(port));
    }
    static CoreControllerOptions coreOptions() {
        CoreControllerOptions o;
        o.homeDir = [] { return AppPath::instance().homeDirPath(); };
        // No geosite list is shipped: the core downloads it when its rules need it.
        o.skipMissingGeoAssets = true;
        return o;
    }
    ProfileStoreOptions storeOptions() {
        ProfileStoreOptions o;
        o.core = &core_;
        return o;
    }
    ConfigGeneratorOptions generatorOptions() {
        ConfigGeneratorOptions o{.controllerSecret = [] { return controllerSecret(); }};
        o.store = &store_;
        return o;
    }
    void fail(const QString &why) {
        std::fprintf(stderr, "[HEADLESS] %s\n", qPrintable(why));
        [](HeadlessRun *self) -> QCoro::Task<> {
            co_await platform::systemProxyManager().stop();
            co_await self->stopCore();
            QCoreApplication::exit(1);
        }(this);
    }

    CoreController core_;
    ProfileStore store_;
    ConfigGenerator generator_;
    std::unique_ptr<AppController> controller_;
    bool stopping_ = false;
};

} // namespace

int runHeadless(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    holdTerminationSignals();
    QCoreApplication::setApplicationName(QStringLiteral("Kerravo"));
    QCoreApplication::setApplicationVersion(kerravo::appVersion);
    QCoreApplication::setOrganizationName(QStringLiteral("Kerravo"));
    if (const std::optional<int> end = claimPlatform(QCoreApplication::arguments()))
        return *end;
    HeadlessRun run;
    // Each exit step has its own time limit, so whatever hangs the process ends.
    installExitPath({{}, [&run] { return run.stopCore(); }});
    QTimer::singleShot(0, [&run] {
        [](HeadlessRun &r) -> QCoro::Task<> {
            try {
                co_await r.start();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "[HEADLESS] start-up failed: %s\n", e.what());
                QCoreApplication::exit(1);
            }
        }(run);
    });
    enterEventLoop();
    return app.exec();
}

int platformMajorVersion() {
    // What the core receives as "version"; on this platform the OS major version.
    const int major = QOperatingSystemVersion::current().majorVersion();
    return major > 0 ? major : 10;
}

} // namespace kerravo
