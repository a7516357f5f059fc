#pragma once

// Writes geosite lists in their protocol-buffer form, field by field, for the
// tests to give the core lists of their own.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace kerravo::test {

struct GeoSiteDomain {
    enum Type { plain = 0, regex = 1, rootDomain = 2, full = 3 };
    Type type;
    QString value;
    QStringList attributes;
};

inline QByteArray protoVarint(quint64 value) {
    QByteArray out;
    do {
        char byte = static_cast<char>(value & 0x7f);
        value >>= 7;
        if (value)
            byte = static_cast<char>(byte | 0x80);
        out += byte;
    } while (value);
    return out;
}

inline QByteArray protoBytes(int field, const QByteArray &bytes) {
    return protoVarint(quint64(field) << 3 | 2) + protoVarint(quint64(bytes.size())) + bytes;
}

inline QByteArray protoNumber(int field, quint64 value) {
    return protoVarint(quint64(field) << 3) + protoVarint(value);
}

// GeoSiteList { repeated GeoSite entry = 1 }, GeoSite { country_code = 1;
// repeated Domain domain = 2 }, Domain { type = 1; value = 2; repeated
// Attribute attribute = 3 }, Attribute { key = 1; bool_value = 2 }.
inline QByteArray geoSiteList(const std::vector<std::pair<QString, std::vector<GeoSiteDomain>>> &lists) {
    QByteArray out;
    for (const auto &[code, domains] : lists) {
        QByteArray site = protoBytes(1, code.toUtf8());
        for (const GeoSiteDomain &d : domains) {
            QByteArray domain = protoNumber(1, d.type) + protoBytes(2, d.value.toUtf8());
            for (const QString &attr : d.attributes)
                domain += protoBytes(3, protoBytes(1, attr.toUtf8()) + protoNumber(2, 1));
            site += protoBytes(2, domain);
        }
        out += protoBytes(1, site);
    }
    return out;
}

// A small list: "TESTSITE" with one domain of each type (two with the "ads"
// attribute), and "OTHER".
inline QByteArray sampleGeoSite() {
    using D = GeoSiteDomain;
    return geoSiteList({{"TESTSITE",
                         {{D::plain, "kwsite", {}},
                          {D::regex, "^re[0-9]+\\.site\\.lab$", {}},
                          {D::rootDomain, "root.lab", {"ads"}},
                          {D::full, "full.lab", {"ads", "cn"}}}},
                        {"OTHER", {{D::full, "other.lab", {}}}}});
}

} // namespace kerravo::test
