#pragma once

#include "models/json.h"

#include <QString>

namespace kerravo {

// What the panel made of a gift card: redeemed, with the panel's answer
// (its "data", or its "type" and "value"; the result dialog reads what was
// granted from it), or refused with the panel's reason.
struct GiftCardAnswer {
    bool redeemed = false;
    QString reason; // a refusal's
    json grant;     // a redemption's
};

} // namespace kerravo
