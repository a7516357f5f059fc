#pragma once

#include <QString>

namespace kerravo {

// How the current language writes an amount. Amounts from the panel are always
// yuan and are never converted, so the sign must say yuan to every reader: a
// bare "¥" reads as yen in Japanese (and may to others), so en and ru write
// "CN¥" before the amount, ja writes "元" after it, and zh_CN keeps "¥" before.
// The money texts of the catalogue follow the same rule.

// The sign written before an amount: "CN¥", "¥" in zh_CN, empty in ja.
QString currencySign();

// The sign written after an amount: "元" in ja, empty otherwise.
QString currencySuffix();

// The amount (already written as text) with the signs of the current language.
QString yuanAmount(const QString &amount);

} // namespace kerravo
