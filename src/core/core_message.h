#pragma once

#include "core/core_link_enums.h"
#include "models/json.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <variant>

namespace kerravo {

// One request to the core.
struct Action {
    ActionMethod method = ActionMethod::message;
    json data; // null when the action takes none
    QString id;

    ordered_json toJson() const;
    // Compact JSON ("method", "data", "id"), non-ASCII as itself, and the line feed.
    QByteArray toLine() const;
    bool operator==(const Action &) const = default;
};

// One answer or event of the core.
struct ActionResult {
    ActionMethod method = ActionMethod::message;
    json data;
    std::optional<QString> id;
    ResultType code = ResultType::success;
    // The data with its keys in the core's order; kept for getConfig only,
    // whose answer becomes a document where order matters.
    std::optional<ordered_json> orderedData;

    // A decoding failure gives its error text.
    static std::variant<ActionResult, QString> fromJson(const json &object);
    // Takes the data out of `object` rather than copying it (an answer may be
    // megabytes).
    static std::variant<ActionResult, QString> fromJson(json &&object);
    // One line of the link as its UTF-8 bytes, parsed in place: the answer with
    // its data checked against the method's shape (an event arrives as an
    // answer with an empty id), or the error text.
    static std::variant<ActionResult, QString> fromLine(QByteArrayView line);
    bool operator==(const ActionResult &) const = default;
};

// An unsolicited report of the core.
struct CoreEvent {
    CoreEventType type = CoreEventType::log;
    json data;

    static std::variant<CoreEvent, QString> fromJson(const json &object);
    ordered_json toJson() const;
    bool operator==(const CoreEvent &) const = default;
};

// Compact JSON text as the link writes it (no white space, non-ASCII as itself).
template <typename Json> std::string compactJson(const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The value of an answer whose data must have a given JSON type; null is
// accepted as "no data" everywhere.
enum class AnswerShape { any, boolean, text, object };
AnswerShape answerShape(ActionMethod method);

} // namespace kerravo
