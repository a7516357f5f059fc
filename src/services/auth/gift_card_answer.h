#pragma once

#include "models/json.h"

#include <QString>

namespace kerravo {

// What the panel made of a gift card: redeemed, with what was granted, or
// refused with the panel's reason.
struct GiftCardAnswer {
    bool redeemed = false;
    QString reason; // a refusal's
    json grant;     // a redemption's, as giftGrantOf reads it
};

// What a successful redemption answer granted, as the result dialog reads it
// ("message", "template_name", "rewards", "invite_rewards"): XBoard's "data"
// map as it comes; a "type" and "value" as the reward of that type (1 balance,
// 2 devices, 3 traffic in GiB) under the success text; else the answer itself.
json giftGrantOf(const json &answer);

} // namespace kerravo
