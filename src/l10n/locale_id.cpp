/*
 * Splits and joins locale names at '_' and chooses which supported locale serves a user. The
 * supported list is built once from the language table, and resolveSupportedLocale() searches it
 * for each wanted locale, from an exact match to looser ones.
 */
#include "l10n/locale_id.h"

#include "l10n/languages.h"

#include <span>

#include <QStringList>

namespace kerravo {

namespace {

bool present(const std::optional<QString> &code) {
    return code && !code->isEmpty();
}

using CodePair = std::pair<const char16_t *, const char16_t *>;

// The comparison is exact, case included, and a code that is not in the table comes back
// unchanged.
QString replaced(std::span<const CodePair> table, const QString &code) {
    for (const auto &[from, to] : table) {
        if (code == QStringView(from))
            return QString::fromUtf16(to);
    }
    return code;
}

} // namespace

QString LocaleId::toString() const {
    QString out = languageCode;
    if (present(scriptCode))
        out += u'_' + *scriptCode;
    if (present(countryCode))
        out += u'_' + *countryCode;
    return out;
}

QString replaceDeprecatedLanguageCode(const QString &code) {
    static const CodePair table[] = {
        {u"in", u"id"}, {u"iw", u"he"}, {u"ji", u"yi"}, {u"jw", u"jv"}, {u"mo", u"ro"}};
    return replaced(table, code);
}

QString replaceDeprecatedCountryCode(const QString &code) {
    static const CodePair table[] = {{u"BU", u"MM"}, {u"DD", u"DE"}, {u"FX", u"FR"},
                                     {u"TP", u"TL"}, {u"YD", u"YE"}, {u"ZR", u"CD"}};
    return replaced(table, code);
}

std::optional<LocaleId> parseLocale(const std::optional<QString> &stored) {
    if (!stored)
        return std::nullopt;
    // "zh_CN" gives language and country, "zh_Hant_TW" all three parts, and four parts give
    // nothing. The second of two parts is always taken as the country. An empty text still splits
    // into one part, giving a locale with an empty language.
    const QStringList parts = stored->split(u'_');
    switch (parts.size()) {
    case 1:
        return LocaleId{parts[0], std::nullopt, std::nullopt};
    case 2:
        return LocaleId{parts[0], std::nullopt, parts[1]};
    case 3:
        return LocaleId{parts[0], parts[1], parts[2]};
    default:
        return std::nullopt;
    }
}

const QList<LocaleId> &supportedLocales() {
    // "zh_CN": the language and its country.
    static const QList<LocaleId> locales = [] {
        QList<LocaleId> all;
        for (const Language &language : kLanguages) {
            const QString code =
                QString::fromUtf8(language.code.data(), static_cast<qsizetype>(language.code.size()));
            const QString country = code.section(u'_', 1, 1);
            all.append({code.section(u'_', 0, 0), std::nullopt,
                        country.isEmpty() ? std::nullopt : std::optional<QString>(country)});
        }
        return all;
    }();
    return locales;
}

LocaleId resolveSupportedLocale(const std::optional<LocaleId> &appLocale, const QList<LocaleId> &preferred) {
    const QList<LocaleId> &supported = supportedLocales();
    // A locale chosen in the app replaces the preferred list altogether, so the preferences are
    // not consulted even when that choice has no match.
    const QList<LocaleId> wanted = appLocale ? QList<LocaleId>{*appLocale} : preferred;
    const auto find = [&](auto &&matches) -> const LocaleId * {
        for (const LocaleId &s : supported) {
            if (matches(s))
                return &s;
        }
        return nullptr;
    };
    // Points into the static supported list, so it stays valid across the loop.
    const LocaleId *byCountry = nullptr;
    for (const LocaleId &want : wanted) {
        const auto sameLanguage = [&](const LocaleId &s) { return s.languageCode == want.languageCode; };
        if (const LocaleId *s = find([&](const LocaleId &s) { return s.toString() == want.toString(); }))
            return *s;
        if (present(want.scriptCode)) {
            if (const LocaleId *s = find(
                    [&](const LocaleId &s) { return sameLanguage(s) && s.scriptCode == want.scriptCode; }))
                return *s;
        }
        if (present(want.countryCode)) {
            if (const LocaleId *s = find(
                    [&](const LocaleId &s) { return sameLanguage(s) && s.countryCode == want.countryCode; }))
                return *s;
        }
        // "zh_Hant_TW" ends up here: no exact, script or country match exists, but the language
        // alone finds "zh_CN".
        if (const LocaleId *s = find(sameLanguage))
            return *s;
        // A country match is only remembered, since a later wanted locale may still match by
        // language: "de_CN" then "ja" gives "ja", while "de_CN" alone gives "zh_CN". The first
        // such match is kept.
        if (!byCountry && present(want.countryCode))
            byCountry = find([&](const LocaleId &s) { return s.countryCode == want.countryCode; });
    }
    // With no match at all, or an empty preferred list, the first table row, "en", is the answer.
    return byCountry ? *byCountry : supported.first();
}

} // namespace kerravo
