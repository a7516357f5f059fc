/*
 * Converts the link's two enums to and from their wire names. Both directions rest on the name
 * lists declared beside the enums, and a name that is not listed gives nothing.
 */
#include "core/core_link_enums.h"

#include <QHash>

namespace kerravo {

namespace {
// Answers name their method on every line: a hashed look-up, not a scan.
template <typename Enum> std::optional<Enum> lookUp(const QString &name) {
    // Each enum type gets its own table, built on the first look-up and kept until the program
    // ends.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> map;
        const auto &names = EnumNames<Enum>::names;
        for (std::size_t i = 0; i < names.size(); ++i)
            map.insert(QString::fromLatin1(names[i]), static_cast<int>(i));
        return map;
    }();
    const auto it = index.find(name);
    if (it == index.end())
        return std::nullopt;
    return static_cast<Enum>(*it);
}
} // namespace

QString actionMethodName(ActionMethod method) {
    return enumName(method);
}

std::optional<ActionMethod> actionMethodFromName(const QString &name) {
    return lookUp<ActionMethod>(name);
}

QString coreEventTypeName(CoreEventType type) {
    return enumName(type);
}

std::optional<CoreEventType> coreEventTypeFromName(const QString &name) {
    return lookUp<CoreEventType>(name);
}

} // namespace kerravo
