#pragma once

#include <QString>

namespace kerravo {

// The sign a page writes in front of an amount. Amounts from the panel are
// always yuan and are never converted, so the sign is the yuan sign whatever
// the current language; a dollar, yen or rouble sign would misstate the price.
QString currencySign();

} // namespace kerravo
