#pragma once

#include "models/record_base.h"

#include <QSet>

#include <optional>

namespace kerravo {

// One global hot key; registered only when complete (a key and a modifier).
struct HotKeyAction {
    HotAction action = HotAction::start; // required in the stored form
    std::optional<qint64> key;
    QSet<KeyboardModifier> modifiers;

    KERRAVO_JSON_RECORD(HotKeyAction);

    bool isComplete() const { return key.has_value() && !modifiers.isEmpty(); }
};

} // namespace kerravo
