/*
 * Looks for three fixed phrases anywhere in the text, ignoring case, so "Unexpected EOF" matches
 * and an empty text does not.
 */
#include "runtime/network_failure.h"

namespace kerravo {

bool isNetworkFailureText(const QString &text) {
    return text.contains(QLatin1String("eof"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("end of file"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("socket done"), Qt::CaseInsensitive);
}

} // namespace kerravo
