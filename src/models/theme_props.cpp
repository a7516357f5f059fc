/*
 * Binds the theme records to their JSON keys and reads them. Both fromJson overloads go through
 * readTheme, which runs the generic field reader and then corrects primaryColor. fromJsonOrDefault
 * sits on top of the ordered_json overload and replaces a failed read with the defaults.
 */
#include "models/theme_props.h"

#include "models/record.h"

namespace kerravo {

QList<quint32> defaultPrimaryColors() {
    return {0xFF6366F1, 0xFF795548, 0xFF03A9F4, 0xFFFFFF00, 0xFFBBC9CC, 0xFFABD397, 0xFF665390};
}

using record::field;

KERRAVO_RECORD_FIELDS(TextScale, field("enable", &TextScale::enable), field("scale", &TextScale::scale));
KERRAVO_DEFINE_JSON_RECORD(TextScale)

KERRAVO_RECORD_FIELDS(ThemeProps, field("primaryColor", &ThemeProps::primaryColor),
                      field("primaryColors", &ThemeProps::primaryColors),
                      field("themeMode", &ThemeProps::themeMode),
                      field("schemeVariant", &ThemeProps::schemeVariant),
                      field("pureBlack", &ThemeProps::pureBlack), field("textScale", &ThemeProps::textScale));

namespace {
template <typename J> ReadResult<ThemeProps> readTheme(const J &object) {
    auto read = record::read<ThemeProps>(object);
    // A missing primary colour reads as none here, not as the default colour.
    if (read) {
        // The source object is searched again because the finished record cannot tell an absent
        // key from one that really holds 0xFF6366F1.
        const auto it = object.find("primaryColor");
        if (it == object.end() || it->is_null())
            (*read).primaryColor = std::nullopt;
    }
    return read;
}
} // namespace

ReadResult<ThemeProps> ThemeProps::fromJson(const json &object) {
    return readTheme(object);
}
ReadResult<ThemeProps> ThemeProps::fromJson(const ordered_json &object) {
    return readTheme(object);
}
KERRAVO_DEFINE_WRITER(ThemeProps)
KERRAVO_DEFINE_VALUE_RECORD(ThemeProps)

ThemeProps ThemeProps::fromJsonOrDefault(const ordered_json *object) {
    if (!object || object->is_null())
        return ThemeProps{};
    // One bad field costs the whole theme: the error text is dropped and no partly read record is
    // returned.
    auto read = fromJson(*object);
    return read ? *read : ThemeProps{};
}

} // namespace kerravo
