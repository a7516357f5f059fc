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

} // namespace kerravo::corepeer
