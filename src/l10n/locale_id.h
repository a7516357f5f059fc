#pragma once

#include <optional>

#include <QList>
#include <QString>

namespace kerravo {

// A locale as the application root and the platform give it: a language code
// with an optional script code and an optional country code. A code that is
// present but empty is kept apart from an absent one (it changes the name a
// load uses).
struct LocaleId {
    QString languageCode;
    std::optional<QString> scriptCode;
    std::optional<QString> countryCode;

    bool operator==(const LocaleId &) const = default;

    // language, then "_script" and "_country" where present and not empty.
    QString toString() const;
};

// The standard replacements of deprecated codes (in -> id, iw -> he, ...;
// BU -> MM, DD -> DE, ...); other codes come back unchanged.
QString replaceDeprecatedLanguageCode(const QString &code);
QString replaceDeprecatedCountryCode(const QString &code);

// The stored language choice split at "_": one part a language, two a language
// and a country, three a language, a script and a country; otherwise none.
std::optional<LocaleId> parseLocale(const std::optional<QString> &stored);

// The supported locales in their fixed order: en, ja, ru, zh_CN.
const QList<LocaleId> &supportedLocales();

// The standard matching of the application's locale (when set) or else the
// platform's preferred locales against the supported list: an equal locale,
// then one of the same language and script, of the same language and country,
// of the same language; failing every language, one of the same country as a
// preferred locale; failing that, the first supported locale (English).
LocaleId resolveSupportedLocale(const std::optional<LocaleId> &appLocale, const QList<LocaleId> &preferred);

} // namespace kerravo
