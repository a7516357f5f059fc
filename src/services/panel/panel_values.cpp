/*
 * Reads loosely typed panel answers by testing a JSON value's kind before taking it, and sets up a
 * panel service's client options and token source. What cannot be read comes back as nothing, zero
 * or the caller's fallback. A refusal's text passes from refusalOf through messageOr, and a plan's
 * prices from withCentPrices through centsOf. The functions at the end describe answers for log
 * lines by kind, size and key names.
 */
#include "services/panel/panel_values.h"

#include "runtime/log.h"
#include "services/auth/auth_service.h"

#include <cmath>

namespace kerravo {

// `authorization` stays unset, so a client built from these options adds no stored token by
// itself.
PanelClient::Options PanelServiceEnv::clientOptions(PanelClientLimits limits) const {
    return {.limits = limits,
            .address = address,
            .forgetAddressOnConnectionError = false,
            .panelConfig = panelConfig,
            .clock = clock};
}

std::function<QCoro::Task<std::optional<QString>>()> PanelServiceEnv::tokenOf(AuthService *auth) {
    return [auth]() -> QCoro::Task<std::optional<QString>> {
        // The pointer is handed over as a parameter because a coroutine keeps its parameters in
        // its own frame, while a lambda's captures live in the lambda object, which may be gone
        // when the wait ends. The AuthService is not owned and must outlive the task.
        return [](auto auth) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> token = co_await auth->getToken();
            co_return token;
        }(auth);
    };
}

const json *objectBody(const HttpResponse &response) {
    return response.data.is_object() ? &response.data : nullptr;
}

bool hasKey(const json &object, const char *key) {
    return member(object, key) != nullptr;
}

bool statusIsSuccess(const json &object) {
    const json *status = member(object, "status");
    // The kind is tested first because get_ref throws on a value that is not a string.
    return status && status->is_string() && status->get_ref<const std::string &>() == "success";
}

QString messageOr(const json &body, const QString &fallback) {
    const json *message = member(body, "message");
    if (message && message->is_string() && !message->get_ref<const std::string &>().empty())
        return jsonText(*message);
    return fallback;
}

PanelRefusal refusalOf(const HttpResult &result) {
    const HttpResponse *answer = result.isOk() ? &result.response() : nullptr;
    // An error may still carry the panel's answer, and its "message" is then used. Without one the
    // text stays empty, which makes PanelResult::errorOr choose the caller's fallback.
    if (!answer && result.error().response)
        answer = &*result.error().response;
    return PanelRefusal{answer && answer->data.is_object() ? messageOr(answer->data, QString()) : QString()};
}

std::optional<qint64> centsOf(const json &value) {
    double number = 0;
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        number = jsonText(value).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The bound keeps llround within qint64 and below 2^53, where a double still holds every whole
    // number exactly.
    if (!std::isfinite(number) || std::fabs(number) > 9e15)
        return std::nullopt;
    return static_cast<qint64>(std::llround(number));
}

json withCentPrices(json plan) {
    if (!plan.is_object())
        return plan;
    const auto round = [](json &value) {
        // Only floats are rewritten: 1989.9999999 becomes 1990, while integers, texts and nulls
        // stay as sent, as does a float centsOf rejects. Keys are untouched, so the loops below
        // may assign while iterating.
        if (value.is_number_float())
            if (const std::optional<qint64> cents = centsOf(value))
                value = *cents;
    };
    for (auto it = plan.begin(); it != plan.end(); ++it) {
        const std::string &key = it.key();
        if (key.size() > 6 && key.compare(key.size() - 6, 6, "_price") == 0)
            round(it.value());
    }
    if (json *prices = plan.contains("prices") ? &plan["prices"] : nullptr; prices && prices->is_object())
        for (auto it = prices->begin(); it != prices->end(); ++it)
            round(it.value());
    return plan;
}

double panelNumber(const json *value) {
    if (!value || value->is_null())
        return 0;
    if (value->is_number())
        return value->get<double>();
    const QString text = jsonText(*value).trimmed();
    bool ok = false;
    const qlonglong whole = text.toLongLong(&ok);
    if (ok)
        return static_cast<double>(whole);
    const double real = text.toDouble(&ok);
    return ok && std::isfinite(real) ? real : 0;
}

std::optional<qint64> panelWhole(const json &value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The cast is defined only for values that fit qint64, hence the test before it. The cut
        // is toward zero, so -3.7 gives -3.
        if (std::isfinite(d) && std::fabs(d) < 9e15)
            return static_cast<qint64>(std::trunc(d));
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        // Texts are stricter than numbers: the number 12.5 gives 12, but the text "12.5" gives
        // nothing.
        const qint64 v = jsonText(value).trimmed().toLongLong(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

qint64 truncatedInt(const json &value) {
    // A result of 0 may be a real zero or an unreadable value; use panelWhole where the difference
    // matters.
    return panelWhole(value).value_or(0);
}

QString jsonKind(const json &value) {
    switch (value.type()) {
    case json::value_t::object:
        return QStringLiteral("object");
    case json::value_t::array:
        return QStringLiteral("array");
    case json::value_t::string:
        return QStringLiteral("string");
    case json::value_t::boolean:
        return QStringLiteral("bool");
    case json::value_t::null:
        return QStringLiteral("null");
    // Integer, unsigned and float values share this branch.
    default:
        return QStringLiteral("number");
    }
}

std::size_t entriesToRead(const json &list, std::size_t limit, const QString &tag) {
    const std::size_t size = list.is_array() || list.is_object() ? list.size() : 0;
    // With 1200 entries and a limit of 1000, the result is 1000 and the log line reports 200
    // dropped. A value that is neither array nor object counts as 0 entries.
    if (size <= limit)
        return size;
    // not a catalogue text: a log line
    debugLine(tag + QStringLiteral(" 有 %1 条，只读取前 %2 条，其余 %3 条已丢弃")
                        .arg(size)
                        .arg(limit)
                        .arg(size - limit),
              LogLevel::warning);
    return limit;
}

QString bodySummary(const HttpResponse &response) {
    // not a catalogue text: a log line's part
    return QStringLiteral("<%1, %2 字节>").arg(jsonKind(response.data)).arg(response.body.size());
}

// Gives names without values, such as "[data, status]"; anything but an object gives "[]".
QString keysOf(const json &object) {
    QStringList keys;
    if (object.is_object())
        for (auto it = object.begin(); it != object.end(); ++it)
            keys << fromStd(it.key());
    return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace kerravo
