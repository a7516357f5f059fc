#include "l10n/currency_sign.h"

namespace kerravo {

QString currencySign() {
    return QStringLiteral("¥");
}

} // namespace kerravo
