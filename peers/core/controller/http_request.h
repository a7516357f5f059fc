#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace kerravo::corepeer {

// One HTTP/1.1 request as the controller reads it: the path split into its
// decoded segments, the query decoded into pairs, header names in lower case.
struct HttpRequest {
    QByteArray method;
    QStringList segments; // "/proxies/a%2Fb/delay" gives "proxies", "a/b", "delay"
    QList<std::pair<QString, QString>> query;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool http10 = false;

    // The first header of that (lower-case) name, trimmed; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The first query value of that key; nothing when absent.
    std::optional<QString> queryValue(const QString &key) const;
    // Whether the client keeps the connection open after the answer.
    bool keepAlive() const;
    // Whether a comma-separated header holds `token` (any letter case).
    bool headerHasToken(QByteArrayView name, QByteArrayView token) const;
};

// Decodes %XX escapes (and '+' as a space when `plusIsSpace`); nothing for a
// broken escape or text that is not UTF-8.
std::optional<QString> percentDecode(QByteArrayView text, bool plusIsSpace);

// Reads requests from the bytes of one connection, with limits on what a
// client may send: the request line and headers together, their count, and
// the body (only with Content-Length; chunked bodies are refused).
class HttpRequestReader {
public:
    static constexpr qsizetype maxHeadBytes = 16 * 1024;
    static constexpr int maxHeaders = 64;
    static constexpr qsizetype maxBodyBytes = 1024 * 1024;

    enum class Result { NeedMore, Ready, Failed };

    // Takes bytes from the front of `buffer` as far as one request goes.
    Result read(QByteArray &buffer);
    // After Ready: the request, and the reader is ready for the next one.
    HttpRequest take();
    // After Failed: the status to answer and why.
    int errorStatus() const { return errorStatus_; }
    const QString &errorText() const { return errorText_; }
    // Whether part of a request has come (a started request has a deadline).
    bool started() const { return started_; }

private:
    Result fail(int status, QString text);
    bool refuse(int status, QString text); // fail, for parseHead
    bool parseHead(QByteArrayView head);

    HttpRequest request_;
    bool headDone_ = false;
    bool started_ = false;
    qsizetype bodyLength_ = 0;
    int errorStatus_ = 0;
    QString errorText_;
};

} // namespace kerravo::corepeer
