#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace kerravo {

// Splits a byte stream into text lines at LF, CR or CR LF (a CR LF split across
// two chunks still ends one line). Each line is decoded as UTF-8 and trimmed;
// a line with malformed UTF-8 is reported as an error instead.
class LineFramer {
public:
    using LineHandler = std::function<void(const QString &line)>;
    using ErrorHandler = std::function<void(const QString &error)>;

    LineFramer(LineHandler onLine, ErrorHandler onError)
        : onLine_(std::move(onLine)), onError_(std::move(onError)) {}

    void feed(const QByteArray &bytes);
    // Bytes of an unfinished last line, kept for the next chunk.
    const QByteArray &pending() const { return buffer_; }

private:
    void emitLine(QByteArray bytes);

    LineHandler onLine_;
    ErrorHandler onError_;
    QByteArray buffer_;
    bool skipLf_ = false;
};

} // namespace kerravo
