/*
 * Splits a stored locale tag at its underscores into fields and joins the fields that are set back
 * into a name for QLocale.
 */
#include "ui/shell/theme/parse_locale.h"

#include <QStringList>

namespace kerravo {

QLocale LocaleTag::toLocale() const {
    QString name = languageCode;
    if (!scriptCode.isEmpty())
        name += QLatin1Char('_') + scriptCode;
    if (!countryCode.isEmpty())
        name += QLatin1Char('_') + countryCode;
    return QLocale(name);
}

std::optional<LocaleTag> parseLocaleTag(const std::optional<QString> &tag) {
    if (!tag || tag->isEmpty())
        return std::nullopt;
    const QStringList parts = tag->split(QLatin1Char('_'));
    switch (parts.size()) {
    case 1:
        return LocaleTag{parts[0], {}, {}};
    case 2:
        // With two parts the second is the country, so "en_US" leaves the script empty and
        // toLocale() skips it.
        return LocaleTag{parts[0], {}, parts[1]};
    case 3:
        return LocaleTag{parts[0], parts[1], parts[2]};
    default:
        return std::nullopt;
    }
}

} // namespace kerravo
