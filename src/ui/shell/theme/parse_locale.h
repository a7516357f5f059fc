#pragma once

// Locale tags as the settings store them: parts joined by "_" — language;
// language and country; or language, script and country.

#include <QLocale>
#include <QString>

#include <optional>

// In the colour namespace: the message catalogue has a parseLocale of its
// own with the same parameters, and the two must not collide at link time.
namespace kerravo::color {

struct LocaleTag {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    bool operator==(const LocaleTag &) const = default;
    QLocale toLocale() const;
};

// Nothing for no tag, an empty tag, or a tag of more than three parts.
std::optional<LocaleTag> parseLocaleTag(const std::optional<QString> &tag);

} // namespace kerravo::color
