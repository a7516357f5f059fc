/*
 * Translates between the JSON lines of the core link and the program's request, answer and event
 * values. A request becomes one object on one line. An incoming line is parsed, decoded field by
 * field and, unless its id is empty, checked against the data its method may carry. Malformed
 * input comes back as the text alternative of the variant, so a caller must test which alternative
 * it holds.
 */
#include "core/core_message.h"

namespace kerravo {

ordered_json Action::toJson() const {
    ordered_json out;
    out["method"] = actionMethodName(method);
    out["data"] = ordered_json(data);
    out["id"] = id;
    return out;
}

// JSON writing escapes a line feed inside a string, so the one appended here is the only raw one
// and marks the end of the request.
QByteArray Action::toLine() const {
    std::string text = compactJson(toJson());
    text += '\n';
    return QByteArray::fromStdString(text);
}

// Works on a copy, because the overload it calls moves the data out of its argument.
std::variant<ActionResult, QString> ActionResult::fromJson(const json &object) {
    json copy = object;
    return fromJson(std::move(copy));
}

std::variant<ActionResult, QString> ActionResult::fromJson(json &&object) {
    if (!object.is_object())
        return QStringLiteral("an answer must be a JSON object");
    ActionResult result;
    const auto method = object.find("method");
    if (method == object.end() || !method->is_string())
        return QStringLiteral("an answer needs a method");
    const auto parsed = actionMethodFromName(fromStd(method->get_ref<const std::string &>()));
    if (!parsed)
        return QStringLiteral("unknown method in an answer: %1")
            .arg(fromStd(method->get_ref<const std::string &>()));
    result.method = *parsed;
    // A missing or null id stays unset, which differs from an empty text: only the empty text
    // marks an event in fromLine().
    if (const auto id = object.find("id"); id != object.end() && !id->is_null()) {
        if (!id->is_string())
            return QStringLiteral("the id of an answer must be a text");
        result.id = fromStd(id->get_ref<const std::string &>());
    }
    // A missing or null code keeps the default, success. A floating-point 0.0 is refused, since it
    // passes neither integer test.
    if (const auto code = object.find("code"); code != object.end() && !code->is_null()) {
        // An unsigned number is read as such: 2^64-1 is no -1.
        const bool zero = code->is_number_unsigned() ? code->get<quint64>() == 0
                                                     : code->is_number_integer() && code->get<qint64>() == 0;
        const bool minusOne =
            code->is_number_integer() && !code->is_number_unsigned() && code->get<qint64>() == -1;
        if (!zero && !minusOne)
            return QStringLiteral("the code of an answer must be 0 or -1");
        result.code = zero ? ResultType::success : ResultType::error;
    }
    if (const auto data = object.find("data"); data != object.end())
        result.data = std::move(*data);
    return result;
}

std::variant<ActionResult, QString> ActionResult::fromLine(QByteArrayView line) {
    const char *begin = line.data();
    const char *end = begin + line.size();
    // With exceptions switched off, a syntax error gives a discarded value instead of throwing.
    json object = json::parse(begin, end, nullptr, false);
    if (object.is_discarded())
        return QStringLiteral("unreadable line from the core: %1")
            .arg(QString::fromUtf8(line.first(std::min<qsizetype>(line.size(), 200))));
    auto decoded = fromJson(std::move(object));
    auto *result = std::get_if<ActionResult>(&decoded);
    // An event's data follows the event's own form, so the method's shape is not applied to it.
    if (!result || (result->id && result->id->isEmpty()))
        return decoded;
    // answerShape() gives "any" for getConfig, so its one rule is checked here: an error must
    // carry a text, while a success may carry any data.
    if (result->method == ActionMethod::getConfig) {
        if (result->code == ResultType::error && !result->data.is_string())
            return QStringLiteral("the error of getConfig must be a text");
        // Read again in the core's key order: only this answer needs it.
        result->orderedData = std::move(ordered_json::parse(begin, end)["data"]);
        // `result` points into `decoded`, so the ordered data set through it is returned too.
        return decoded;
    }
    const AnswerShape shape = answerShape(result->method);
    const json &d = result->data;
    // Null passes for each shape. For getTraffic, a text or null is accepted, while the number 5
    // or an object is refused.
    const bool fits =
        d.is_null() || shape == AnswerShape::any || (shape == AnswerShape::boolean && d.is_boolean()) ||
        (shape == AnswerShape::text && d.is_string()) || (shape == AnswerShape::object && d.is_object());
    if (!fits)
        return QStringLiteral("answer of %1 has data of the wrong kind")
            .arg(actionMethodName(result->method));
    return decoded;
}

std::variant<CoreEvent, QString> CoreEvent::fromJson(const json &object) {
    if (!object.is_object())
        return QStringLiteral("an event must be a JSON object");
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string())
        return QStringLiteral("an event needs a type");
    const auto parsed = coreEventTypeFromName(fromStd(type->get_ref<const std::string &>()));
    if (!parsed)
        return QStringLiteral("unknown event type: %1").arg(fromStd(type->get_ref<const std::string &>()));
    CoreEvent event;
    event.type = *parsed;
    // Missing data stays null here; whether that is acceptable is decided when the event is
    // delivered.
    if (const auto data = object.find("data"); data != object.end())
        event.data = *data;
    return event;
}

ordered_json CoreEvent::toJson() const {
    ordered_json out;
    out["type"] = coreEventTypeName(type);
    out["data"] = ordered_json(data);
    return out;
}

// Tells fromLine() which JSON type a method's data must have. A method without a case falls to
// "any" and goes unchecked, so a new action that needs a check must be added here.
AnswerShape answerShape(ActionMethod method) {
    switch (method) {
    case ActionMethod::initClash:
    case ActionMethod::getIsInit:
    case ActionMethod::forceGc:
    case ActionMethod::closeConnections:
    case ActionMethod::closeConnection:
    case ActionMethod::startListener:
    case ActionMethod::stopListener:
        return AnswerShape::boolean;
    case ActionMethod::validateConfig:
    case ActionMethod::updateConfig:
    case ActionMethod::changeProxy:
    case ActionMethod::getTraffic:
    case ActionMethod::getTotalTraffic:
    case ActionMethod::asyncTestDelay:
    case ActionMethod::getConnections:
    case ActionMethod::getExternalProviders:
    case ActionMethod::getExternalProvider:
    case ActionMethod::updateGeoData:
    case ActionMethod::updateExternalProvider:
    case ActionMethod::sideLoadExternalProvider:
    case ActionMethod::getMemory:
    case ActionMethod::setupConfig:
    case ActionMethod::deleteFile:
        return AnswerShape::text;
    case ActionMethod::getProxies:
        return AnswerShape::object;
    default:
        return AnswerShape::any;
    }
}

} // namespace kerravo
