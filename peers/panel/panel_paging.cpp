/*
 * Cuts one page out of a list and reports the full count beside it, first forcing the requested
 * page number and size into range.
 */
#include "panel_paging.h"

#include <algorithm>

namespace kerravo::panel {

Json pageOf(const std::vector<Json> &items, const Json &params, int64_t defaultSize) {
    const int64_t current = std::max<int64_t>(1, integer(params, "current").value_or(1));
    const int64_t pageSize = std::clamp<int64_t>(integer(params, "pageSize").value_or(defaultSize), 1, 100);
    Json page = Json::array();
    // Page 2 of size 10 covers indexes 10 to 19; a page past the end comes back empty.
    for (int64_t i = (current - 1) * pageSize;
         i < static_cast<int64_t>(items.size()) && i < current * pageSize; ++i)
        page.push_back(items[static_cast<size_t>(i)]);
    return Json{{"data", page}, {"total", items.size()}};
}

} // namespace kerravo::panel
