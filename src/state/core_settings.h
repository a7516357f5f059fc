#pragma once

// The settings the running core follows, one row each: the settings page's
// row id (empty for one without a row of its own), the key of the generated
// document, the `ClashConfig` field and the `UpdateParams` field. The
// generation (`patchConfigDocument`) writes them, `updateParamsProvider`
// copies them and the settings page's switches write them (`applyChange`).

#include "core/core_params.h"
#include "models/clash_config.h"

namespace kerravo {

// Where the generation writes a row's key: among the core options, after
// the TUN block, or beside the controller's secret (by hand).
enum class CoreSettingPlace { options, afterTun, byHand };

template <typename T> struct CoreSetting {
    const char *rowId;
    const char *key;
    T ClashConfig::*record;
    T UpdateParams::*update;
    CoreSettingPlace place = CoreSettingPlace::options;
};

// Calls `visit` with each row, in the order the generation writes them.
template <typename Visit> void forEachCoreSetting(Visit &&visit) {
    using C = ClashConfig;
    using U = UpdateParams;
    visit(CoreSetting<bool>{"tcpConcurrent", "tcp-concurrent", &C::tcpConcurrent, &U::tcpConcurrent});
    visit(CoreSetting<bool>{"unifiedDelay", "unified-delay", &C::unifiedDelay, &U::unifiedDelay});
    visit(CoreSetting<bool>{"ipv6", "ipv6", &C::ipv6, &U::ipv6});
    visit(CoreSetting<LogLevel>{"logLevel", "log-level", &C::logLevel, &U::logLevel});
    visit(CoreSetting<qint64>{"keepAliveInterval", "keep-alive-interval", &C::keepAliveInterval,
                              &U::keepAliveInterval});
    // the ports dialog's
    visit(CoreSetting<qint64>{"", "mixed-port", &C::mixedPort, &U::mixedPort});
    visit(CoreSetting<qint64>{"", "port", &C::port, &U::port});
    visit(CoreSetting<qint64>{"", "socks-port", &C::socksPort, &U::socksPort});
    visit(CoreSetting<qint64>{"", "redir-port", &C::redirPort, &U::redirPort});
    visit(CoreSetting<qint64>{"", "tproxy-port", &C::tproxyPort, &U::tproxyPort});
    visit(CoreSetting<FindProcessMode>{"findProcessMode", "find-process-mode", &C::findProcessMode,
                                       &U::findProcessMode});
    visit(CoreSetting<bool>{"allowLan", "allow-lan", &C::allowLan, &U::allowLan});
    // the dashboard's
    visit(CoreSetting<Mode>{"", "mode", &C::mode, &U::mode});
    visit(CoreSetting<GeodataLoader>{"geodataLoader", "geodata-loader", &C::geodataLoader, &U::geodataLoader,
                                     CoreSettingPlace::afterTun});
    visit(CoreSetting<ExternalControllerStatus>{"externalController", "external-controller",
                                                &C::externalController, &U::externalController,
                                                CoreSettingPlace::byHand});
}

} // namespace kerravo
