/*
 * Answers data plane actions by asking the plane first and using fixed idle values when there is
 * no plane or it gives no answer. A method neither side knows yields nothing, which the caller has
 * to turn into its own error.
 */
#include "data_plane_actions.h"

#include "dataplane/data_plane.h"
#include "dataplane/data_plane_answers.h"

namespace kerravo::corepeer {

namespace {
// The answers of a core without traffic handling: nothing listens, nothing is
// counted, no connection or provider exists.
std::optional<nlohmann::json> emptyAnswer(ActionMethod method) {
    using nlohmann::json;
    switch (method) {
    case ActionMethod::startListener:
    case ActionMethod::stopListener:
    case ActionMethod::closeConnection:
    case ActionMethod::closeConnections:
        return json(true);
    case ActionMethod::getTraffic:
    case ActionMethod::getTotalTraffic:
        // This is a JSON string that holds JSON text, not an object, so the client parses it a
        // second time.
        return json(R"({"up":0,"down":0})");
    case ActionMethod::resetTraffic:
    case ActionMethod::startLog:
    case ActionMethod::stopLog:
        return json(nullptr);
    case ActionMethod::getConnections:
        return json(R"({"connections":[]})");
    case ActionMethod::getExternalProviders:
        return json("[]");
    case ActionMethod::getExternalProvider:
    case ActionMethod::updateExternalProvider:
    case ActionMethod::sideLoadExternalProvider:
    case ActionMethod::updateGeoData:
    case ActionMethod::getCountryCode:
        return json("");
    default:
        return std::nullopt;
    }
}
} // namespace

QCoro::Task<std::optional<nlohmann::json>> handleDataPlaneAction(DataPlane *plane, ActionMethod method,
                                                                 nlohmann::json data) {
    if (plane) {
        auto answer = co_await answerDataPlaneAction(*plane, method, std::move(data));
        // Tests whether there is an answer, not its content: a JSON null counts as one and does
        // not fall through to the idle values.
        if (answer)
            co_return answer;
    }
    co_return emptyAnswer(method);
}

} // namespace kerravo::corepeer
