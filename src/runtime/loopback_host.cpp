/*
 * Decides whether a Host value means loopback by its text alone, with no name look-up. The value
 * is trimmed, its port is checked and cut off, and what remains must be "localhost" or a full
 * 127.x.x.x address; bracketed values take a path of their own.
 */
#include "loopback_host.h"

#include <QByteArray>
#include <QList>

namespace kerravo {

namespace {

bool isDecimal(QByteArrayView text, int most) {
    if (text.isEmpty() || text.size() > most)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Four decimal parts of 0-255, the first 127; as browsers write an address.
bool isLoopbackV4(QByteArrayView text) {
    const QList<QByteArray> parts = text.toByteArray().split('.');
    if (parts.size() != 4)
        return false;
    for (const QByteArray &part : parts)
        if (!isDecimal(part, 3) || part.toInt() > 255)
            return false;
    return parts.first().toInt() == 127;
}

} // namespace

bool namesLoopback(QByteArrayView host) {
    QByteArrayView name = host.trimmed();
    if (name.startsWith('[')) {
        // "[::1]:8080" has its bracket at 4, so the rest is ":8080" and the inner text is the 3
        // characters "::1".
        const qsizetype close = name.indexOf(']');
        if (close < 0)
            return false;
        const QByteArrayView rest = name.sliced(close + 1);
        if (!rest.isEmpty() && !(rest.startsWith(':') && isDecimal(rest.sliced(1), 5)))
            return false;
        return name.sliced(1, close - 1) == "::1";
    }
    // An unbracketed "::1" fails here: the text after its first colon, ":1", is not decimal.
    const qsizetype colon = name.indexOf(':');
    if (colon >= 0) {
        if (!isDecimal(name.sliced(colon + 1), 5))
            return false;
        name = name.first(colon);
    }
    // A fully qualified name may end in a dot, so "localhost." counts too.
    if (name.endsWith('.'))
        name.chop(1);
    return name.compare("localhost", Qt::CaseInsensitive) == 0 || isLoopbackV4(name);
}

} // namespace kerravo
