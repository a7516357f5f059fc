#include "models/theme_props.h"

namespace kerravo {

using namespace settings_json;

QList<quint32> defaultPrimaryColors() {
    return {0xFF6366F1, 0xFF795548, 0xFF03A9F4, 0xFFFFFF00, 0xFFBBC9CC, 0xFFABD397, 0xFF665390};
}

ReadResult<TextScale> TextScale::fromJson(const ordered_json &o) {
    return guarded<TextScale>([&] {
        TextScale r;
        r.enable = readBool(o, "enable", r.enable);
        r.scale = readOptionalReal(o, "scale").value_or(r.scale);
        return ReadResult<TextScale>(r);
    });
}

ordered_json TextScale::toJson() const {
    return ordered_json{{"enable", enable}, {"scale", scale}};
}

QString TextScale::toString() const {
    return TextForm("TextScale").field("enable", enable).field("scale", scale).done();
}

ReadResult<ThemeProps> ThemeProps::fromJson(const ordered_json &o) {
    return guarded<ThemeProps>([&] {
        ThemeProps r;
        // Colours: any JSON number truncated to an integer, kept as 32 bits.
        const auto color = readOptionalInt(o, "primaryColor");
        r.primaryColor = color ? std::optional<quint32>(static_cast<quint32>(*color)) : std::nullopt;
        if (const auto *colors = readOptionalArray(o, "primaryColors")) {
            r.primaryColors.clear();
            for (const auto &c : *colors)
                r.primaryColors.append(static_cast<quint32>(intFromJson(c, "primaryColors")));
        }
        r.themeMode = readEnum(o, "themeMode", r.themeMode);
        r.schemeVariant = readEnum(o, "schemeVariant", r.schemeVariant);
        r.pureBlack = readBool(o, "pureBlack", r.pureBlack);
        if (const auto *scale = readOptionalObject(o, "textScale"))
            r.textScale = readNested<TextScale>(*scale);
        return ReadResult<ThemeProps>(std::move(r));
    });
}

ThemeProps ThemeProps::fromJsonOrDefault(const ordered_json *object) {
    if (!object || object->is_null())
        return ThemeProps{};
    auto read = fromJson(*object);
    return read ? *read : ThemeProps{};
}

ordered_json ThemeProps::toJson() const {
    ordered_json colors = ordered_json::array();
    for (const quint32 c : primaryColors)
        colors.push_back(c);
    return ordered_json{{"primaryColor", primaryColor ? ordered_json(*primaryColor) : ordered_json(nullptr)},
                        {"primaryColors", std::move(colors)},
                        {"themeMode", enumName(themeMode)},
                        {"schemeVariant", enumName(schemeVariant)},
                        {"pureBlack", pureBlack},
                        {"textScale", textScale.toJson()}};
}

QString ThemeProps::toString() const {
    return TextForm("ThemeProps")
        .field("primaryColor", primaryColor)
        .field("primaryColors", primaryColors)
        .field("themeMode", themeMode)
        .field("schemeVariant", schemeVariant)
        .field("pureBlack", pureBlack)
        .field("textScale", textScale)
        .done();
}

} // namespace kerravo
