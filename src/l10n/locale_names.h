#pragma once

#include <functional>
#include <optional>

#include <QString>

namespace kerravo {

// Canonical form of a locale name: "C" gives "en_ISO"; a "-" or "_" as the
// third (else fourth) character becomes "_" and a short tail is upper-cased
// (zh-cn gives zh_CN, es-419 gives es_419; zh_Hans_CN and sr_Latn stay).
QString canonicalLocaleName(const QString &name);

// Language-only form: the part before the separator, lower-cased (zh_TW gives
// zh, EN gives en).
QString shortLocaleName(const QString &name);

// Exchanges the deprecated language codes iw/he, fil/tl, id/in, no/nb.
QString swapDeprecatedLanguage(const QString &name);

// The first of the name, its canonical form, its language-only form and their
// swapped forms that the test accepts; otherwise the fallback of the name.
std::optional<QString>
resolveLocaleName(const QString &name, const std::function<bool(const QString &)> &test,
                  const std::function<std::optional<QString>(const QString &)> &fallback);

} // namespace kerravo
