/*
 * Keeps the price keys with their months in one table and XBoard's names in another, and
 * translates between the two. priceKeyOf walks the first table and looks up each key's name in the
 * second, so a new period needs an entry in both.
 */
#include "panel_periods.h"

namespace kerravo::panel {

const std::vector<std::pair<std::string, int>> &pricePeriods() {
    // Price key and the months it buys (0: never expires).
    static const std::vector<std::pair<std::string, int>> periods = {
        {"month_price", 1},     {"quarter_price", 3},     {"half_year_price", 6}, {"year_price", 12},
        {"two_year_price", 24}, {"three_year_price", 36}, {"onetime_price", 0},   {"reset_price", -1}};
    return periods;
}

std::string xboardPeriodName(const std::string &priceKey) {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"month_price", "monthly"},   {"quarter_price", "quarterly"},   {"half_year_price", "half_yearly"},
        {"year_price", "yearly"},     {"two_year_price", "two_yearly"}, {"three_year_price", "three_yearly"},
        {"onetime_price", "onetime"}, {"reset_price", "reset_traffic"}};
    for (const auto &[key, name] : names)
        if (key == priceKey)
            return name;
    return priceKey;
}

std::string priceKeyOf(const std::string &period) {
    for (const auto &[key, months] : pricePeriods()) {
        (void)months;
        if (xboardPeriodName(key) == period)
            return key;
    }
    // Plain price keys end up here, and so does "deposit", which orderSave tests for right after.
    return period;
}

} // namespace kerravo::panel
