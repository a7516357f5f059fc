/*
 * Ties both script records to their JSON, text and hash code, and looks up the active script by
 * id.
 */
#include "models/script_props.h"

#include "models/record.h"

namespace kerravo {

using record::field;

// Null in any of these fails the read too.
KERRAVO_RECORD_FIELDS(Script, field("id", &Script::id, record::required),
                      field("label", &Script::label, record::required),
                      field("content", &Script::content, record::required));
KERRAVO_DEFINE_JSON_RECORD(Script)

KERRAVO_RECORD_FIELDS(ScriptProps, field("currentId", &ScriptProps::currentId),
                      field("scripts", &ScriptProps::scripts));
KERRAVO_DEFINE_JSON_RECORD(ScriptProps)

std::optional<Script> ScriptProps::currentScript() const {
    if (!currentId)
        return std::nullopt;
    for (const Script &s : scripts)
        if (s.id == *currentId)
            return s;
    // An id that matches no script gives nothing, like an unset one.
    return std::nullopt;
}

} // namespace kerravo
