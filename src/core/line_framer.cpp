#include "core/line_framer.h"

#include <QStringDecoder>

namespace kerravo {

void LineFramer::feed(const QByteArray &bytes) {
    if (overflowed_)
        return;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') {
            skipLf_ = false;
            continue;
        }
        if (c == '\n' && skipLf_ && i == start && buffer_.isEmpty()) {
            // The LF of a CR LF whose CR ended the previous line.
            skipLf_ = false;
            start = i + 1;
            continue;
        }
        if (buffer_.size() + (i - start) > lineLimit_)
            return overflow();
        buffer_.append(bytes.constData() + start, i - start);
        start = i + 1;
        skipLf_ = c == '\r';
        emitLine(std::exchange(buffer_, QByteArray()));
        // A line's handler may have set a smaller limit or ended the stream.
        if (overflowed_)
            return;
    }
    if (buffer_.size() + (n - start) > lineLimit_)
        return overflow();
    buffer_.append(bytes.constData() + start, n - start);
}

void LineFramer::overflow() {
    overflowed_ = true;
    buffer_ = QByteArray();
    onError_(QStringLiteral("a line is longer than %1 bytes; the connection is dropped").arg(lineLimit_));
    if (onOverflow_)
        onOverflow_();
}

void LineFramer::emitLine(QByteArray bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        onError_(QStringLiteral("malformed UTF-8 in a line of the core"));
        return;
    }
    onLine_(text.trimmed());
}

} // namespace kerravo
