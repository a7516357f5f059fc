#pragma once

// What the panel services share: where they reach the panel and the stored
// token, and the small readers of the panels' loosely typed answers.

#include "models/json_values.h"
#include "services/panel/panel_client.h"
#include "services/panel/panel_result.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class AuthService;
class PreferencesStore;

// The collaborators every panel service is built over. Empty members take
// the process-wide ones.
struct PanelServiceEnv {
    PanelAddressSource address;
    PanelConfigService *panelConfig = nullptr;
    Clock *clock = nullptr;
    // The stored session token (nothing when signed out).
    std::function<QCoro::Task<std::optional<QString>>()> token;
    PreferencesStore *preferences = nullptr;

    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }
    // A service's own client of the panel at this address, with this
    // configuration and clock, within `limits`. A failed connection leaves
    // the address as it is: judging it is the sign-in's.
    PanelClient::Options clientOptions(PanelClientLimits limits = {}) const;
    // The stored token through an AuthService.
    static std::function<QCoro::Task<std::optional<QString>>()> tokenOf(AuthService *auth);
};

// The body of an answer when it is a JSON object.
const json *objectBody(const HttpResponse &response);
bool hasKey(const json &object, const char *key);
// "status" equals "success".
bool statusIsSuccess(const json &object);
// The body's "message" as text when it is a non-empty text, else `fallback`.
QString messageOr(const json &body, const QString &fallback);
// A refused or failed answer with the panel's reason: the "message" of its
// body (a refusal's, or an error status's) when it gave one, else none (the
// page says its own failure text).
PanelRefusal refusalOf(const HttpResult &result);

// An amount of money in whole cents. Panels that keep prices as floats send
// them with the error of that arithmetic (1989.9999999): they are rounded to
// the nearest cent, never cut. Texts holding a number are read too.
std::optional<qint64> centsOf(const json &value);
// The plan's prices ("*_price" keys and XBoard's "prices" map) as whole cents.
json withCentPrices(json plan);

// A figure of a record: a missing value is 0, a number is used directly,
// anything else is read as text (an integer, then a real number), else 0.
double panelNumber(const json *value);
// A number cut to its integer part; a text parsed as a decimal integer;
// nothing otherwise (and for numbers beyond 9e15).
std::optional<qint64> panelWhole(const json &value);
// The same, 0 for what is not one.
qint64 truncatedInt(const json &value);

// The most entries of a list a panel answer is read for when the request
// names no page size (tickets, plans, invitation codes, articles): a page is
// far shorter, and each entry read costs memory however small it was sent.
inline constexpr std::size_t panelListCap = 1000;
// How many entries of `list` to read: at most `limit`; the rest are dropped,
// and a line tagged `tag` ("[TICKET] 工单列表") logs how many.
std::size_t entriesToRead(const json &list, std::size_t limit, const QString &tag);

// The kind of a JSON value for log lines ("object", "array", ...).
QString jsonKind(const json &value);
// What log lines say of an answer body instead of its content.
QString bodySummary(const HttpResponse &response);
QString keysOf(const json &object);

} // namespace kerravo
