/*
 * Defines the JSON form of a hot key, in which the action is the one field that must be present.
 */
#include "models/hot_key_action.h"

#include "models/record.h"

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(HotKeyAction, field("action", &HotKeyAction::action, record::required),
                      field("key", &HotKeyAction::key), field("modifiers", &HotKeyAction::modifiers));
KERRAVO_DEFINE_JSON_RECORD(HotKeyAction)

} // namespace kerravo
