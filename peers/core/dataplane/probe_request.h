#pragma once

#include <QByteArray>
#include <QUrl>

namespace kerravo::corepeer {

// The GET a delay test sends for `url`, whether straight to the server or through a node.
inline QByteArray probeRequest(const QUrl &url) {
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (url.port() > 0)
        host += ':' + QByteArray::number(url.port());
    return "GET " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: KerravoCore\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

// The status of an answer's head ("HTTP/1.1 204 No Content" gives 204); 0
// for anything else.
inline int statusOfHead(const QByteArray &head) {
    if (!head.startsWith("HTTP/"))
        return 0;
    const qsizetype space = head.indexOf(' ');
    bool ok = false;
    const int status = space > 0 ? head.mid(space + 1, 3).toInt(&ok) : 0;
    return ok && status >= 100 && status <= 999 ? status : 0;
}

} // namespace kerravo::corepeer
