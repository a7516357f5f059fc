#include "data_plane_actions.h"

#ifdef KERRAVO_HAS_DATAPLANE
#include "dataplane/data_plane.h"
#include "dataplane/data_plane_answers.h"
#endif

namespace kerravo::corepeer {

namespace {
// The answers of a core without traffic handling: nothing listens, nothing is
// counted, no connection or provider exists.
std::optional<nlohmann::json> emptyAnswer(const QString &method) {
    using nlohmann::json;
    if (method == "startListener" || method == "stopListener" || method == "closeConnection" ||
        method == "closeConnections")
        return json(true);
    if (method == "getTraffic" || method == "getTotalTraffic")
        return json(R"({"up":0,"down":0})");
    if (method == "resetTraffic" || method == "startLog" || method == "stopLog")
        return json(nullptr);
    if (method == "getConnections")
        return json(R"({"connections":[]})");
    if (method == "getExternalProviders")
        return json("[]");
    if (method == "getExternalProvider" || method == "updateExternalProvider" ||
        method == "sideLoadExternalProvider" || method == "updateGeoData" || method == "getCountryCode")
        return json("");
    return std::nullopt;
}
} // namespace

QCoro::Task<std::optional<nlohmann::json>> handleDataPlaneAction(DataPlane *plane, QString method,
                                                                 nlohmann::json data) {
    (void)data;
#ifdef KERRAVO_HAS_DATAPLANE
    if (plane)
        if (auto answer = co_await answerDataPlaneAction(*plane, method, std::move(data)))
            co_return answer;
#else
    (void)plane;
#endif
    co_return emptyAnswer(method);
}

} // namespace kerravo::corepeer
