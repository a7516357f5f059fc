#include "models/hot_key_action.h"

namespace kerravo {

using namespace settings_json;

ReadResult<HotKeyAction> HotKeyAction::fromJson(const ordered_json &o) {
    return guarded<HotKeyAction>([&] {
        HotKeyAction r;
        r.action = requireEnum<HotAction>(o, "action");
        r.key = readOptionalInt(o, "key");
        if (const auto *modifiers = readOptionalArray(o, "modifiers"))
            for (const auto &m : *modifiers)
                r.modifiers.insert(enumFromJson<KeyboardModifier>(m, "modifiers"));
        return ReadResult<HotKeyAction>(std::move(r));
    });
}

ordered_json HotKeyAction::toJson() const {
    ordered_json names = ordered_json::array();
    for (const auto m : modifiers)
        names.push_back(enumName(m));
    return ordered_json{
        {"action", enumName(action)}, {"key", optionalJson(key)}, {"modifiers", std::move(names)}};
}

QString HotKeyAction::toString() const {
    return TextForm("HotKeyAction")
        .field("action", action)
        .field("key", key)
        .field("modifiers", modifiers)
        .done();
}

} // namespace kerravo
