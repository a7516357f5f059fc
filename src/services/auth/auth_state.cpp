/*
 * Turns the panel's subscription record into one of four statuses and derives new sign-in states
 * from old ones. The status is computed from the record and a time passed in, so it holds only for
 * that moment and has to be computed again as time passes. Helpers first bring loosely typed JSON
 * numbers and dates into the qint64 range. Copying a state does not recompute the status: whoever
 * changes the record must pass the matching status as well.
 */
#include "services/auth/auth_state.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace kerravo {

QString subscriptionStatusName(SubscriptionStatus status) {
    switch (status) {
    case SubscriptionStatus::none:
        return QStringLiteral("none");
    case SubscriptionStatus::active:
        return QStringLiteral("active");
    case SubscriptionStatus::expired:
        return QStringLiteral("expired");
    case SubscriptionStatus::exhausted:
        return QStringLiteral("exhausted");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("none");
}

QString subscriptionStatusText(SubscriptionStatus status) {
    return QStringLiteral("SubscriptionStatus.") + subscriptionStatusName(status);
}

namespace {

// A counter read as a number and truncated; anything else counts 0.
qint64 counter(const json &info, const char *key) {
    const auto it = info.find(key);
    if (it == info.end() || !it->is_number())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    const double value = std::trunc(it->get<double>());
    // Positive infinity becomes the largest counter; NaN and negative infinity become 0.
    if (!std::isfinite(value))
        return value > 0 ? std::numeric_limits<qint64>::max() : 0;
    // 9.2e18 lies just below the qint64 limit of about 9.223e18; casting a double beyond that
    // limit would be undefined behaviour.
    if (value >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

// The instant of "expired_at" in ms, or nothing when it names none.
std::optional<qint64> expiryMs(const json &value) {
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_integer()) {
        // Seconds whose milliseconds leave the date range stand for a time
        // too far away to have passed (or to come).
        constexpr qint64 maxSeconds = 8'640'000'000'000LL;
        // Unsigned values are compared as unsigned, so one above the qint64 range is not read as
        // negative. 1,700,000,000 seconds become 1,700,000,000,000 ms.
        if (value.is_number_unsigned()) {
            const auto s = value.get<quint64>();
            return s > quint64(maxSeconds) ? std::numeric_limits<qint64>::max() : qint64(s) * 1000;
        }
        const auto s = value.get<qint64>();
        if (s > maxSeconds)
            return std::numeric_limits<qint64>::max();
        if (s < -maxSeconds)
            return std::numeric_limits<qint64>::min();
        return s * 1000;
    }
    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                           : QString::fromStdString(value.dump());
    // Text without a zone or offset is read as local time.
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(text, Qt::ISODate);
    if (!when.isValid())
        return std::nullopt;
    return when.toMSecsSinceEpoch();
}

} // namespace

SubscriptionStatus subscriptionStatusOf(const std::optional<json> &info, qint64 nowMs) {
    if (!info || !info->is_object())
        return SubscriptionStatus::none;
    const auto plan = info->find("plan_id");
    // Only a numeric 0 counts as no plan; the text "0" would count as one.
    if (plan == info->end() || plan->is_null() || (plan->is_number() && plan->get<double>() == 0))
        return SubscriptionStatus::none;
    // Expiry is checked before traffic, so a record both expired and used up is expired. At the
    // exact instant it still runs, and a date that cannot be read never expires it.
    if (const auto expired = info->find("expired_at"); expired != info->end())
        if (const std::optional<qint64> at = expiryMs(*expired); at && nowMs > *at)
            return SubscriptionStatus::expired;
    const qint64 used = counter(*info, "u") + counter(*info, "d");
    const qint64 limit = counter(*info, "transfer_enable");
    // With "u" 3 and "d" 7, a limit of 10 is exhausted and 11 is active; a limit of 0 means no
    // limit.
    if (limit < 1 || used < limit)
        return SubscriptionStatus::active;
    return SubscriptionStatus::exhausted;
}

const AuthState &AuthState::initial() {
    static const AuthState state;
    return state;
}

AuthState AuthState::copyWith(const AuthStateChange &c) const {
    AuthState s = *this;
    if (c.isLoading)
        s.isLoading = *c.isLoading;
    if (c.isLoggedIn)
        s.isLoggedIn = *c.isLoggedIn;
    // An absent value means "keep", so this cannot empty userInfo; going back to initial() does.
    if (c.userInfo)
        s.userInfo = c.userInfo;
    if (c.subscriptionInfo || c.replaceSubscriptionInfo)
        s.subscriptionInfo = c.subscriptionInfo;
    if (c.subscriptionStatus)
        s.subscriptionStatus = *c.subscriptionStatus;
    if (c.errorMessage)
        s.errorMessage = c.errorMessage;
    if (c.errorDetails)
        s.errorDetails = c.errorDetails;
    // Must follow the two assignments above so that clearing wins over values given in the same
    // change; errorTime is left alone.
    if (c.clearError) {
        s.errorMessage.reset();
        s.errorDetails.reset();
    }
    if (c.errorTime)
        s.errorTime = *c.errorTime;
    if (c.isImporting)
        s.isImporting = *c.isImporting;
    if (c.importMessage)
        s.importMessage = c.importMessage;
    if (c.importFailed)
        s.importFailed = *c.importFailed;
    return s;
}

} // namespace kerravo
