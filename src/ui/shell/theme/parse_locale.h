#pragma once

// Locale tags as the settings store them: parts joined by "_" — language;
// language and country; or language, script and country.

#include <QLocale>
#include <QString>

#include <optional>

namespace kerravo {

struct LocaleTag {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    bool operator==(const LocaleTag &) const = default;
    QLocale toLocale() const;
};

// Nothing for no tag, an empty tag, or a tag of more than three parts.
std::optional<LocaleTag> parseLocaleTag(const std::optional<QString> &tag);

} // namespace kerravo
