#pragma once

// The price periods of a plan: the stored price keys, the months each buys
// and XBoard's own names of them.

#include <string>
#include <utility>
#include <vector>

namespace kerravo::panel {

// Price key and the months it buys (0: never expires, -1: the traffic reset).
const std::vector<std::pair<std::string, int>> &pricePeriods();
// XBoard's name of a price key ("month_price" -> "monthly"); others unchanged.
std::string xboardPeriodName(const std::string &priceKey);
// The price key of an XBoard period name; others unchanged.
std::string priceKeyOf(const std::string &period);

} // namespace kerravo::panel
