#pragma once

#include "models/settings_enums.h"

#include <optional>
#include <set>

namespace kerravo {

// One global hot key; registered only when complete (a key and a modifier).
struct HotKeyAction {
    HotAction action = HotAction::start;
    std::optional<qint64> key;
    std::set<KeyboardModifier> modifiers;

    bool operator==(const HotKeyAction &) const = default;
    bool isComplete() const { return key.has_value() && !modifiers.empty(); }

    static ReadResult<HotKeyAction> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    QString toString() const;
};

} // namespace kerravo
