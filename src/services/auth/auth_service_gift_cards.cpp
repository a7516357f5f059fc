// Redeeming a gift card on the panel.

#include "services/auth/auth_service.h"

#include "services/auth/auth_service_state.h"
#include "services/panel/panel_values.h"

#include "l10n/app_messages.h"
#include "models/json_values.h"

namespace kerravo {

using auth_service_detail::firstText;
using auth_service_detail::textIs;

namespace {

GiftCardAnswer refused(const QString &reason) {
    return GiftCardAnswer{.reason = reason};
}

// The panel's own message is the reason; a body that is no map, or whose message is missing or
// empty, gets the general failure text, so a refusal does not show up blank.
GiftCardAnswer giftError(const json &body) {
    QString message = body.is_object() ? firstText(body, {"message"}) : QString();
    if (message.isEmpty())
        message = appMessages().redeemFailed();
    return refused(message);
}

GiftCardAnswer redeemed(const json &answer) {
    return GiftCardAnswer{.redeemed = true, .grant = giftGrantOf(answer)};
}

// Sorts an answer into three outcomes: redeemed, refused with a reason, or nothing when it cannot
// be judged. It works on its arguments alone and touches no service state.
std::optional<GiftCardAnswer> judgeGiftCard(PanelType type, const HttpResult &result) {
    if (!result.isOk()) {
        const HttpError &error = result.error();
        // Without a response body, as when the connection failed, nobody has judged the card, so
        // this must not be reported as a refusal.
        if (!error.response || !error.response->hasBody())
            return std::nullopt;
        if (error.response->data.is_object())
            return giftError(error.response->data);
        return refused(appMessages().giftCardCheckCode());
    }
    const HttpResponse &response = result.response();
    if (!response.hasBody())
        return refused(appMessages().serverAnswerAbnormal());
    const json &body = response.data;
    if (!body.is_object())
        return std::nullopt;
    // For this panel type the "status" text alone decides; a "data" beside any other status does
    // not make a redemption.
    if (type == PanelType::xboard) {
        if (textIs(body, "status", {"success"}))
            return redeemed(body);
        return giftError(body);
    }
    // Success only on a granting "data" or an explicit success flag: a
    // refusal answered with status 200 and a message of its own is no
    // redemption, whatever words the message uses.
    const json *data = member(body, "data");
    // Only null and false refuse. An absent "data" is not a refusal, so it can still succeed
    // through the flags below, while {"data": false} cannot, even with "success": true.
    const bool refused = data && (data->is_null() || (data->is_boolean() && !data->get<bool>()));
    if (response.status == 200 && data && !refused) {
        // Rebuilt with "type" and "value" kept, since giftGrantOf needs them when "data" is no
        // map: {"data": true, "type": 3, "value": 5} becomes 5368709120 bytes of traffic.
        json out{{"status", "success"}, {"data", body["data"]}};
        if (body.contains("type"))
            out["type"] = body["type"];
        if (body.contains("value"))
            out["value"] = body["value"];
        return redeemed(std::move(out));
    }
    // With status 200 and no refusal, this point is reached only when "data" is absent, so an
    // explicit success mark has to decide.
    const json *flag = member(body, "success");
    if (response.status == 200 && !refused &&
        (statusIsSuccess(body) || (flag && flag->is_boolean() && flag->get<bool>())))
        return redeemed(json{{"status", "success"}, {"message", body.value("message", json(""))}});
    return giftError(body);
}

} // namespace

json giftGrantOf(const json &answer) {
    if (const json *data = member(answer, "data"); data && data->is_object())
        return *data;
    // Tried only after a "data" map, which wins when an answer carries both forms.
    if (member(answer, "type") && member(answer, "value")) {
        json result{{"message", toStd(appMessages().redeemSuccess())}};
        const qint64 type = truncatedInt(answer["type"]);
        const qint64 value = truncatedInt(answer["value"]);
        // Types 1 and 2 pass the value on unchanged; type 3 turns GiB into bytes, so 10 becomes
        // 10737418240. Any other type leaves the success message without "rewards".
        if (type == 1)
            result["rewards"] = json{{"balance", value}};
        else if (type == 2)
            result["rewards"] = json{{"device_limit", value}};
        else if (type == 3)
            result["rewards"] = json{{"transfer_enable", value * 1073741824LL}};
        return result;
    }
    return answer;
}

QCoro::Task<std::optional<GiftCardAnswer>> AuthService::redeemGiftCard(QString code) {
    std::shared_ptr<State> d = d_;
    PanelConfigService &config =
        d->options.panelConfig ? *d->options.panelConfig : PanelConfigService::instance();
    PanelType type = config.getPanelType();
    // xiaoV2Board is also what an unknown panel counts as: make sure first.
    if (type == PanelType::xiaoV2board) {
        const PanelAddressSource::Answer base = co_await d->source.getBaseUrl();
        // `config` is a reference that may belong to the departing application, so `gone` is
        // tested before it is used again.
        if (base.url.isEmpty() || d->gone)
            co_return std::nullopt;
        type = co_await config.detectPanelType(base.url);
        if (d->gone)
            co_return std::nullopt;
    }
    PanelCall call;
    call.method = "POST";
    // The two dialects differ in both the path and the body's key, and the same `type` must later
    // judge the answer, because their success marks differ too.
    if (type == PanelType::xboard) {
        call.path = QStringLiteral("/api/v1/user/gift-card/redeem");
        call.body = ordered_json{{"code", code.toStdString()}};
    } else {
        call.path = QStringLiteral("/api/v1/user/redeemgiftcard");
        call.body = ordered_json{{"giftcard", code.toStdString()}};
    }
    const HttpResult result = co_await send(std::move(call));
    co_return judgeGiftCard(type, result);
}

} // namespace kerravo
