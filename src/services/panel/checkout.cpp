/*
 * Sorts a checkout answer into what the client does next, with checkoutType reading "type" and
 * readCheckout testing the cases in a fixed order. A "status" of "success" wins even when a
 * payment type is present.
 */
#include "services/panel/checkout.h"

#include "models/json_values.h"

#include <cmath>
#include <optional>

namespace kerravo {

namespace {

std::optional<int> checkoutType(const json &answer) {
    const json *t = member(answer, "type");
    if (!t || t->is_null())
        return std::nullopt;
    if (t->is_number()) {
        const double d = t->get<double>();
        // The bound keeps the cast to int defined; a fraction is cut, so 1.0 and 1.5 both give 1.
        if (std::isfinite(d) && std::abs(d) < 1e6)
            return static_cast<int>(d);
        return std::nullopt;
    }
    if (!t->is_string())
        return std::nullopt;
    bool ok = false;
    const int n = jsonText(*t).trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

} // namespace

Checkout readCheckout(const json &answer) {
    if (const json *status = member(answer, "status");
        status && status->is_string() && jsonText(*status) == QLatin1String("success"))
        return {CheckoutKind::settled, {}};
    const std::optional<int> type = checkoutType(answer);
    const json *data = member(answer, "data");
    // A boolean is no payload, so type 1 with "data" true ends as unrecognised.
    const QString payload = data && !data->is_boolean() ? jsonText(*data) : QString();
    if (type == 1 && !payload.isEmpty())
        return {CheckoutKind::paymentUrl, payload};
    if (type == 0 && !payload.isEmpty())
        return {CheckoutKind::qrCode, payload};
    // Missing or non-boolean "data" counts as a failed balance payment.
    if (type == -1)
        return {data && data->is_boolean() && data->get<bool>() ? CheckoutKind::settled
                                                                : CheckoutKind::failed,
                {}};
    return {CheckoutKind::unrecognised, {}};
}

} // namespace kerravo
