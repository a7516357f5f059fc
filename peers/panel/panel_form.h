#pragma once

// Request bodies as the panels take them: JSON objects and browser forms.

#include "panel_values.h"

namespace kerravo::panel {

// The object a JSON text holds; an empty object for anything else, and for
// nesting deeper than any request needs (refused before parsing).
Json parseJsonObject(const QByteArray &text);
// Form text as browsers send it: '+' is a blank, pairs joined by '&'.
Json parseForm(const QByteArray &text);

} // namespace kerravo::panel
