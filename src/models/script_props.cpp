#include "models/script_props.h"

namespace kerravo {

using namespace settings_json;

ReadResult<Script> Script::fromJson(const ordered_json &o) {
    return guarded<Script>([&] {
        return ReadResult<Script>(
            Script{requireText(o, "id"), requireText(o, "label"), requireText(o, "content")});
    });
}

ordered_json Script::toJson() const {
    return ordered_json{{"id", id}, {"label", label}, {"content", content}};
}

QString Script::toString() const {
    return TextForm("Script").field("id", id).field("label", label).field("content", content).done();
}

std::optional<Script> ScriptProps::currentScript() const {
    if (!currentId)
        return std::nullopt;
    for (const Script &s : scripts)
        if (s.id == *currentId)
            return s;
    return std::nullopt;
}

ReadResult<ScriptProps> ScriptProps::fromJson(const ordered_json &o) {
    return guarded<ScriptProps>([&] {
        ScriptProps r;
        r.currentId = readOptionalText(o, "currentId");
        if (const auto *scripts = readOptionalArray(o, "scripts"))
            for (const auto &item : *scripts) {
                if (!item.is_object())
                    typeError("scripts", "an array of objects", item);
                r.scripts.append(readNested<Script>(item));
            }
        return ReadResult<ScriptProps>(std::move(r));
    });
}

ordered_json ScriptProps::toJson() const {
    ordered_json list = ordered_json::array();
    for (const Script &s : scripts)
        list.push_back(s.toJson());
    return ordered_json{{"currentId", optionalJson(currentId)}, {"scripts", std::move(list)}};
}

QString ScriptProps::toString() const {
    return TextForm("ScriptProps").field("currentId", currentId).field("scripts", scripts).done();
}

} // namespace kerravo
