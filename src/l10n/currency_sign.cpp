/*
 * Finds the table row of the current locale's language and puts its prefix and suffix around an
 * amount. The row is looked up at each call, so a new locale name shows in the next amount.
 */
#include "l10n/currency_sign.h"

#include "l10n/languages.h"
#include "l10n/message_registry.h"

namespace kerravo {

namespace {

// The row of the current locale's language (its language part, "zh" of
// "zh_TW" too); none for another.
const Language *currentLanguage() {
    // With no locale name set, the language is empty and matches no row.
    const QString language = currentLocaleName().value_or(QString()).section(u'_', 0, 0);
    for (const Language &row : kLanguages) {
        const QString code = QString::fromUtf8(row.code.data(), static_cast<qsizetype>(row.code.size()));
        if (code.section(u'_', 0, 0) == language)
            return &row;
    }
    return nullptr;
}

QString utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString currencySign() {
    const Language *language = currentLanguage();
    return language ? utf8(language->currencyPrefix) : QStringLiteral("CN¥");
}

QString currencySuffix() {
    const Language *language = currentLanguage();
    return language ? utf8(language->currencySuffix) : QString();
}

// "12" becomes "12元" in ja and "CN¥12" where no row matches.
QString yuanAmount(const QString &amount) {
    return currencySign() + amount + currencySuffix();
}

} // namespace kerravo
