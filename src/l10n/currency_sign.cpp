#include "l10n/currency_sign.h"

#include "l10n/message_registry.h"

namespace kerravo {

namespace {

QString currentLanguage() {
    const QString name = currentLocaleName().value_or(QString());
    return name.section(u'_', 0, 0);
}

} // namespace

QString currencySign() {
    const QString language = currentLanguage();
    if (language == u"zh")
        return QStringLiteral("¥");
    if (language == u"ja")
        return QString();
    return QStringLiteral("CN¥");
}

QString currencySuffix() {
    return currentLanguage() == u"ja" ? QStringLiteral("元") : QString();
}

QString yuanAmount(const QString &amount) {
    return currencySign() + amount + currencySuffix();
}

} // namespace kerravo
