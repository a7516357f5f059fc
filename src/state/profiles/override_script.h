#pragma once

// The user's override script: its `main` gets the profile's configuration and
// returns the configuration to go on with.

#include "models/json.h"
#include "models/script_props.h"
#include "runtime/clock.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace kerravo {

inline constexpr Clock::Duration overrideScriptLimit{5000};

struct ScriptOutcome {
    ordered_json config;
    // The script ran past its limit and was stopped: `config` is the
    // configuration as it was given, without the script's changes.
    bool interrupted = false;
};

// The text shown to the user when a script was stopped.
QString overrideScriptInterruptedText(Clock::Duration limit = overrideScriptLimit);

// Runs `script` (none: the configuration passes unchanged, no engine is
// started) on a worker in a fresh engine that has no file, network or process
// bindings. Throws ProfileError with the engine's text when the script fails,
// or when its answer is not an object.
QCoro::Task<ScriptOutcome> evaluateOverrideScript(ordered_json config, std::optional<Script> script,
                                                  Clock *clock = nullptr,
                                                  Clock::Duration limit = overrideScriptLimit);

} // namespace kerravo
