#pragma once

// Panel lists read the way the order service reads them, for fakes that
// answer in the services' typed records.

#include "services/panel/order_service.h"

namespace kerravo::test {

inline QList<PaymentMethod> paymentMethods(const json &list) {
    QList<PaymentMethod> out;
    for (const json &m : list)
        if (m.is_object())
            out << PaymentMethod::fromJson(m);
    return out;
}

inline QList<PaymentMethod> paymentMethods(const char *list) {
    return paymentMethods(json::parse(list));
}

inline OrderPage orderPage(const json &list) {
    OrderPage page;
    for (const json &o : list) {
        if (o.is_object())
            page.orders << readOrderRecord(o);
        else
            ++page.skipped;
    }
    return page;
}

} // namespace kerravo::test
