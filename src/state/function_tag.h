#pragma once

namespace kerravo {

// The keys of the Debouncer and the Throttler: one per kind of delayed or
// repeated operation.
enum class FunctionTag {
    addCheckIpNum,
    applyProfile,
    autoLaunch,
    changeProxy,
    checkIp,
    logs,
    renderPause,
    requests,
    savePreferences,
    setupClashConfig,
    updateClashConfig,
    updateDelay,
    updateGroups,
    updateStatus,
};

} // namespace kerravo
