/*
 * Picks the plural category of a number from its written form, and converts categories to and from
 * their names. Working on the text keeps a fraction apart from a whole count and lets counts of
 * any length be judged by their digits. pluralCategoryNamed compares against pluralCategoryName,
 * so both directions share one spelling.
 */
#include "l10n/plural_rules.h"

#include <QRegularExpression>

namespace kerravo {

PluralCategory pluralCategoryOf(CatalogueLocale locale, const QString &number) {
    static const QRegularExpression numeric(QStringLiteral("^[+-]?([0-9]+)(?:\\.([0-9]+))?$"));
    // A sign is accepted but has no effect. Grouped digits such as 1,000 do not match and give
    // Other.
    const auto match = numeric.match(number.trimmed());
    if (!match.hasMatch())
        return PluralCategory::Other;
    // Only the last digits decide; a count too long for a number keeps them.
    const QString digits = match.captured(1);
    const int i = digits.right(2).toInt();
    // 1.0 has a fraction part and is not whole, so in English it gives Other while 1 gives One.
    const bool whole = match.captured(2).isEmpty();
    switch (locale) {
    case CatalogueLocale::En:
        return whole && digits.toULongLong() == 1 && digits.size() < 20 ? PluralCategory::One
                                                                        : PluralCategory::Other;
    case CatalogueLocale::Ru: {
        if (!whole)
            return PluralCategory::Other;
        const int last = i % 10;
        const int lastTwo = i % 100;
        // 21 and 101 give One, but 11 and 111 fall through to Many.
        if (last == 1 && lastTwo != 11)
            return PluralCategory::One;
        // 22 gives Few; 12 to 14 are left out and give Many, as do 0 and 5.
        if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
            return PluralCategory::Few;
        return PluralCategory::Many;
    }
    case CatalogueLocale::Ja:
    case CatalogueLocale::ZhCN:
        break;
    }
    return PluralCategory::Other;
}

const char *pluralCategoryName(PluralCategory category) {
    switch (category) {
    case PluralCategory::One:
        return "one";
    case PluralCategory::Few:
        return "few";
    case PluralCategory::Many:
        return "many";
    case PluralCategory::Other:
        break;
    }
    return "other";
}

std::optional<PluralCategory> pluralCategoryNamed(QStringView name) {
    // A new category must be added to this list too, or its name is not recognised.
    for (const auto category :
         {PluralCategory::One, PluralCategory::Few, PluralCategory::Many, PluralCategory::Other})
        if (name == QLatin1StringView(pluralCategoryName(category)))
            return category;
    return std::nullopt;
}

} // namespace kerravo
