/*
 * Maps one core link action to a call on the data plane and shapes the result into the reply's
 * json. Queries such as traffic and connections answer with a json string that itself holds
 * serialised json, not a nested object. Plain commands answer true or null, and the awaited
 * updates answer with an error text, which updateGeoData leaves empty on success. Only those
 * provider and geo updates can suspend here.
 */
#include "data_plane_answers.h"

#include "data_plane.h"
#include "json_fields.h"

#include <QPointer>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// Bytes that are not valid UTF-8 become replacement characters; the strict handler would throw
// instead. The indent of -1 keeps the text on one line.
std::string compact(const json &value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

QString textOf(const json &data) {
    return data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString();
}

// Takes true or the exact text "true"; "True", 1 and null all count as false.
bool flagOf(const json &data) {
    if (data.is_boolean())
        return data.get<bool>();
    return data.is_string() && data.get<std::string>() == "true";
}
} // namespace

// The coroutine owns its copy of the data across a wait, while the plane is only referenced, so no
// case touches it after a co_await.
QCoro::Task<std::optional<json>> answerDataPlaneAction(DataPlane &plane, ActionMethod method, json data) {
    switch (method) {
    case ActionMethod::startListener:
        co_return json(plane.startListener());
    case ActionMethod::stopListener: {
        plane.stopListener();
        co_return json(true);
    }
    case ActionMethod::getTraffic:
        co_return json(compact(plane.traffic(flagOf(data))));
    case ActionMethod::getTotalTraffic:
        co_return json(compact(plane.totalTraffic(flagOf(data))));
    case ActionMethod::resetTraffic: {
        plane.resetTraffic();
        co_return json(nullptr);
    }
    case ActionMethod::getConnections:
        co_return json(compact(plane.connections()));
    case ActionMethod::closeConnection: {
        plane.closeConnection(textOf(data));
        co_return json(true);
    }
    case ActionMethod::closeConnections: {
        plane.closeConnections();
        co_return json(true);
    }
    case ActionMethod::startLog: {
        plane.startLog();
        co_return json(nullptr);
    }
    case ActionMethod::stopLog: {
        plane.stopLog();
        co_return json(nullptr);
    }
    case ActionMethod::getExternalProviders:
        co_return json(compact(plane.externalProviders()));
    case ActionMethod::getExternalProvider: {
        const json provider = plane.externalProvider(textOf(data));
        // An unknown provider answers with an empty string, not the text "null".
        co_return json(provider.is_null() ? std::string() : compact(provider));
    }
    // Each wait stands alone, its result in a local: GCC 12 mishandles the
    // temporaries of a co_await nested in a larger expression.
    case ActionMethod::updateExternalProvider: {
        const QString error = co_await plane.updateExternalProvider(textOf(data));
        co_return json(toStd(error));
    }
    case ActionMethod::sideLoadExternalProvider: {
        const json request = objectIn(data).value_or(json::object());
        const QString name = jsonText(request, "providerName");
        if (name.isEmpty())
            co_return json("side-load request must name its provider");
        const QString error =
            co_await plane.sideLoadExternalProvider(name, jsonText(request, "data").toUtf8());
        co_return json(toStd(error));
    }
    case ActionMethod::updateGeoData: {
        const json request = objectIn(data).value_or(json::object());
        const QString error =
            co_await plane.updateGeoData(jsonText(request, "geo-type"), jsonText(request, "geo-name"));
        co_return json(toStd(error));
    }
    case ActionMethod::getCountryCode:
        co_return json("");
    default:
        // No value means the method is not handled here, unlike json(nullptr), which is a real
        // answer.
        co_return std::nullopt;
    }
}

} // namespace kerravo::corepeer
