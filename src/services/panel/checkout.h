#pragma once

// What the panel's checkout answer asks of the client. The panels send the
// answer without their envelope: {"type", "data"} (type 1: "data" is a
// payment address, 0: the content of a code to scan, -1: the balance paid
// the order when "data" is true), or XBoard's {"status": "success"} for an
// order that needs no payment step. The store's payment page and the
// wallet's recharge page both follow this one reading.

#include "models/json.h"

#include <QString>

namespace kerravo {

enum class CheckoutKind {
    settled,     // paid: by the balance, free, or as the panel says
    paymentUrl,  // `payload` is the address of an outside payment page
    qrCode,      // `payload` is the content (or picture address) of a code to scan
    failed,      // a balance payment the panel did not complete
    unrecognised // no answer the client knows
};

struct Checkout {
    CheckoutKind kind = CheckoutKind::unrecognised;
    QString payload; // set for paymentUrl and qrCode only
    bool operator==(const Checkout &) const = default;
};

// Tested in this order: "status" "success" settles; "type" 1 or 0 with a
// non-empty "data" (a number taken by its text) is a payment step; "type" -1
// settles when "data" is true and fails otherwise; anything else, a type 1
// or 0 without a payload included, is unrecognised. "type" is a number taken
// as an integer, or a text holding one.
Checkout readCheckout(const json &answer);

} // namespace kerravo
