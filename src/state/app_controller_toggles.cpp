// The switches the pages, the tray and the hot keys flip: TUN, the system
// proxy, start at login, the proxy itself and the outbound mode.

#include "state/app_controller.h"

#include "state/providers/provider_container.h"

namespace kerravo {

// Changes single settings in the providers, working on a copy of the current value so that the
// other fields are kept. The TUN switch and changeMode schedule their follow-up themselves, while
// the system proxy and auto-launch switches only store the value and leave the effect to the
// reactions that listen. Without providers nothing is stored, but the start switch still works.
void AppController::toggleTun() {
    if (!c_.providers)
        return;
    c_.providers->patchClashConfigProvider().updateState([](const ClashConfig &config) {
        ClashConfig next = config;
        next.tun.enable = !config.tun.enable;
        return std::optional<ClashConfig>(std::move(next));
    });
    setupClashConfigDebounce();
}

void AppController::toggleSystemProxy() {
    if (!c_.providers)
        return;
    c_.providers->networkSettingProvider().updateState([](const NetworkProps &props) {
        NetworkProps next = props;
        next.systemProxy = !props.systemProxy;
        return next;
    });
}

void AppController::toggleAutoLaunch() {
    if (!c_.providers)
        return;
    c_.providers->appSettingProvider().updateState([](const AppSettingProps &props) {
        AppSettingProps next = props;
        next.autoLaunch = !props.autoLaunch;
        return next;
    });
}

void AppController::toggleStart() {
    // Without providers the controller's own isStarted() decides. The task from updateStatus is
    // not awaited; it queues behind a run still in progress.
    const bool started = c_.providers ? c_.providers->isStartProvider().state() : isStarted();
    updateStatus(!started);
}

void AppController::changeMode(Mode mode) {
    if (!c_.providers)
        return;
    c_.providers->patchClashConfigProvider().updateState([mode](const ClashConfig &config) {
        ClashConfig next = config;
        next.mode = mode;
        return std::optional<ClashConfig>(std::move(next));
    });
    // Only the global mode moves the current group; other modes keep the name stored in the
    // profile. With no current profile this call changes nothing.
    if (mode == Mode::global)
        updateCurrentGroupName(QStringLiteral("GLOBAL"));
    addCheckIpNumDebounce();
}

void AppController::cycleMode() {
    if (!c_.providers)
        return;
    c_.providers->patchClashConfigProvider().updateState([](const ClashConfig &config) {
        std::optional<ClashConfig> next;
        // Goes round from rule to global to direct and back to rule. A mode outside these three
        // has no successor, so the result stays empty.
        const std::optional<Mode> following = config.mode == Mode::rule     ? std::optional(Mode::global)
                                              : config.mode == Mode::global ? std::optional(Mode::direct)
                                              : config.mode == Mode::direct ? std::optional(Mode::rule)
                                                                            : std::nullopt;
        if (following) {
            next = config;
            next->mode = *following;
        }
        return next;
    });
}

} // namespace kerravo
