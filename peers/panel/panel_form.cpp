/*
 * Turns request bodies, JSON or form text, into JSON objects, so that callers get an object even
 * from malformed input.
 */
#include "panel_form.h"

#include "models/json_values.h"

namespace kerravo::panel {

namespace {
// Nesting deeper than any panel request needs is refused before parsing.
constexpr int maxJsonDepth = 64;
} // namespace

Json parseJsonObject(const QByteArray &text) {
    if (jsonNestedDeeperThan(text, maxJsonDepth))
        return Json::object();
    // Exceptions are switched off: bad text gives a discarded value, which is no object and so
    // ends as the empty one.
    Json parsed = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

Json parseForm(const QByteArray &text) {
    Json out = Json::object();
    for (const QByteArray &pair : text.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Blanks are restored before percent-decoding, so an encoded plus survives: "a%2Bb+c"
        // becomes "a+b c". A repeated key keeps its last value.
        key.replace('+', ' ');
        value.replace('+', ' ');
        out[QByteArray::fromPercentEncoding(key).toStdString()] =
            QByteArray::fromPercentEncoding(value).toStdString();
    }
    return out;
}

} // namespace kerravo::panel
