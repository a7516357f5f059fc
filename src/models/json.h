/*
 * Converts Qt texts, byte arrays and text lists to and from nlohmann values through adl_serializer
 * specialisations, which the library picks by type on assignment and on get. The list adaptor
 * reads its items through the text one, so an item that is not a text throws nlohmann's type error
 * there.
 */
#pragma once

// nlohmann::json adaptors for Qt's text and byte types, written once here.
// Text is UTF-8 on the JSON side.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace kerravo {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

inline std::string toStd(const QString &s) {
    const QByteArray utf8 = s.toUtf8();
    // The length is passed along, so a NUL inside the text does not cut it short.
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

inline QString fromStd(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
} // namespace kerravo

namespace nlohmann {

template <> struct adl_serializer<QString> {
    template <typename BasicJson> static void to_json(BasicJson &j, const QString &s) {
        j = kerravo::toStd(s);
    }
    template <typename BasicJson> static void from_json(const BasicJson &j, QString &s) {
        s = kerravo::fromStd(j.template get_ref<const typename BasicJson::string_t &>());
    }
};

template <> struct adl_serializer<QByteArray> {
    template <typename BasicJson> static void to_json(BasicJson &j, const QByteArray &b) {
        // The bytes go in unchecked, and nlohmann's dump throws by default on text that is not
        // valid UTF-8.
        j = std::string(b.constData(), static_cast<std::size_t>(b.size()));
    }
    template <typename BasicJson> static void from_json(const BasicJson &j, QByteArray &b) {
        const auto &s = j.template get_ref<const typename BasicJson::string_t &>();
        b = QByteArray(s.data(), static_cast<qsizetype>(s.size()));
    }
};

template <> struct adl_serializer<QStringList> {
    template <typename BasicJson> static void to_json(BasicJson &j, const QStringList &list) {
        // Makes an empty list "[]" instead of null.
        j = BasicJson::array();
        for (const QString &s : list)
            j.push_back(kerravo::toStd(s));
    }
    template <typename BasicJson> static void from_json(const BasicJson &j, QStringList &list) {
        list.clear();
        list.reserve(static_cast<qsizetype>(j.size()));
        for (const auto &item : j)
            list.append(item.template get<QString>());
    }
};

} // namespace nlohmann
