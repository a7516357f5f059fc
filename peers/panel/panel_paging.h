#pragma once

// One page of a list, as the panels' paged list endpoints answer it.

#include "panel_values.h"

#include <vector>

namespace kerravo::panel {

// {"data": the page, "total": all items}: the request's "current" (from 1)
// and "pageSize" (1 to 100; `defaultSize` when absent) pick the page.
Json pageOf(const std::vector<Json> &items, const Json &params, int64_t defaultSize);

} // namespace kerravo::panel
