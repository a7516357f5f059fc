#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace kerravo {

// Splits a byte stream into lines at LF, CR or CR LF (a CR LF split across two
// chunks still ends one line). Each line is handed over as its UTF-8 bytes,
// trimmed of ASCII white space, without decoding it: JSON readers parse the
// bytes themselves. A line with malformed UTF-8 is reported as an error instead.
//
// A line longer than the limit is never buffered whole: the framer reports the
// overflow once, stops reading (everything fed later is ignored) and the owner
// drops the connection.
class LineFramer {
public:
    // The view is valid during the call only.
    using LineHandler = std::function<void(QByteArrayView line)>;
    using ErrorHandler = std::function<void(const QString &error)>;
    using OverflowHandler = std::function<void()>;

    // Big enough for any answer of the core (a configuration, a proxy list).
    static constexpr qsizetype defaultLineLimit = 64 * 1024 * 1024;

    LineFramer(LineHandler onLine, ErrorHandler onError, qsizetype lineLimit = defaultLineLimit)
        : onLine_(std::move(onLine)), onError_(std::move(onError)), lineLimit_(lineLimit) {}

    void feed(QByteArrayView bytes);
    // Bytes of an unfinished last line, kept for the next chunk.
    const QByteArray &pending() const { return buffer_; }

    void setLineLimit(qsizetype limit) { lineLimit_ = limit; }
    qsizetype lineLimit() const { return lineLimit_; }
    void setOverflowHandler(OverflowHandler handler) { onOverflow_ = std::move(handler); }
    // Whether a line went past the limit (the framer reads nothing more).
    bool overflowed() const { return overflowed_; }

private:
    void emitLine(QByteArrayView bytes);
    void overflow();

    LineHandler onLine_;
    ErrorHandler onError_;
    OverflowHandler onOverflow_;
    QByteArray buffer_;
    qsizetype lineLimit_;
    bool skipLf_ = false;
    bool overflowed_ = false;
};

} // namespace kerravo
