#pragma once

#include <QByteArray>
#include <QList>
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

// The status code of an answer's status line ("HTTP/1.1 204 No Content"); 0 when it has none.
inline int statusOf(const QByteArray &head) {
    const QList<QByteArray> parts = head.left(head.indexOf('\n')).split(' ');
    return parts.size() > 1 ? parts[1].trimmed().toInt() : 0;
}

} // namespace kerravo::corepeer
