/*
 * Pairs the window's size and its optional position with the JSON keys they are stored under.
 */
#include "models/window_props.h"

#include "models/record.h"

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(WindowProps, field("width", &WindowProps::width), field("height", &WindowProps::height),
                      field("top", &WindowProps::top), field("left", &WindowProps::left));
KERRAVO_DEFINE_JSON_RECORD(WindowProps)

} // namespace kerravo
