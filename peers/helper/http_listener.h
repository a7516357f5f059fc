#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace kerravo::helper {

// One HTTP/1.1 request per connection on 127.0.0.1, answered and closed. The
// request is judged from its headers before any body is read: `admit` may
// refuse it at once, and a body longer than `maxBody` is never read.
class HttpListener : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path; // without the query
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // The user of the program that connected, where the kernel says.
        std::optional<uint> peerUser;
        // The value of a header, by name in any case; empty when absent.
        QByteArray header(const QByteArray &name) const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    // A refusal ends the request before its body; nothing lets it go on.
    using Admit = std::function<std::optional<Response>(const Request &)>;
    using Handle = std::function<Response(const Request &)>;

    HttpListener(Admit admit, Handle handle, qint64 maxBody, QObject *parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const { return server_.serverPort(); }

    static constexpr qsizetype maxHeaderBytes = 16 * 1024;
    static constexpr int idleLimitMs = 10'000;

private:
    void serve(QTcpSocket *socket);

    Admit admit_;
    Handle handle_;
    qint64 maxBody_;
    QTcpServer server_;
};

} // namespace kerravo::helper
