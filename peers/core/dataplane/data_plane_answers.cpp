#include "data_plane_answers.h"

#include "data_plane.h"
#include "json_fields.h"

#include <QPointer>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

std::string compact(const json &value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

QString textOf(const json &data) {
    return data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString();
}

// Most actions carry a JSON text holding an object.
json objectIn(const json &data) {
    if (!data.is_string())
        return json::object();
    json parsed = json::parse(data.get<std::string>(), nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

bool flagOf(const json &data) {
    if (data.is_boolean())
        return data.get<bool>();
    return data.is_string() && data.get<std::string>() == "true";
}
} // namespace

QCoro::Task<std::optional<json>> answerDataPlaneAction(DataPlane &plane, QString method, json data) {
    if (method == QLatin1String("startListener"))
        co_return json(plane.startListener());
    if (method == QLatin1String("stopListener")) {
        plane.stopListener();
        co_return json(true);
    }
    if (method == QLatin1String("getTraffic"))
        co_return json(compact(plane.traffic(flagOf(data))));
    if (method == QLatin1String("getTotalTraffic"))
        co_return json(compact(plane.totalTraffic(flagOf(data))));
    if (method == QLatin1String("resetTraffic")) {
        plane.resetTraffic();
        co_return json(nullptr);
    }
    if (method == QLatin1String("getConnections"))
        co_return json(compact(plane.connections()));
    if (method == QLatin1String("closeConnection")) {
        plane.closeConnection(textOf(data));
        co_return json(true);
    }
    if (method == QLatin1String("closeConnections")) {
        plane.closeConnections();
        co_return json(true);
    }
    if (method == QLatin1String("startLog")) {
        plane.startLog();
        co_return json(nullptr);
    }
    if (method == QLatin1String("stopLog")) {
        plane.stopLog();
        co_return json(nullptr);
    }
    if (method == QLatin1String("getExternalProviders"))
        co_return json(compact(plane.externalProviders()));
    if (method == QLatin1String("getExternalProvider")) {
        const json provider = plane.externalProvider(textOf(data));
        co_return json(provider.is_null() ? std::string() : compact(provider));
    }
    if (method == QLatin1String("updateExternalProvider"))
        co_return json(toStd(co_await plane.updateExternalProvider(textOf(data))));
    if (method == QLatin1String("sideLoadExternalProvider")) {
        const json request = objectIn(data);
        const QString name = jsonText(request, "providerName");
        if (name.isEmpty())
            co_return json("side-load request must name its provider");
        co_return json(
            toStd(co_await plane.sideLoadExternalProvider(name, jsonText(request, "data").toUtf8())));
    }
    if (method == QLatin1String("updateGeoData")) {
        const json request = objectIn(data);
        co_return json(toStd(
            co_await plane.updateGeoData(jsonText(request, "geo-type"), jsonText(request, "geo-name"))));
    }
    if (method == QLatin1String("getCountryCode"))
        co_return json("");
    co_return std::nullopt;
}

} // namespace kerravo::corepeer
