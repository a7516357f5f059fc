#pragma once

// The settings records as the providers hold them: read all at once, write a
// change record by record, and follow every change.

#include "runtime/subscription.h"
#include "ui/pages/settings/settings_rules.h"

#include <functional>
#include <vector>

namespace kerravo {

class ProviderContainer;

namespace settings {

SettingsSnapshot snapshotOf(ProviderContainer &providers);
// Each changed record is one update of its provider.
void write(ProviderContainer &providers, const SettingsWrite &change);
// Calls `changed` after any of the records changed.
std::vector<Subscription> followSettings(ProviderContainer &providers, const std::function<void()> &changed);

} // namespace settings
} // namespace kerravo
