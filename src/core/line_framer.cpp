#include "core/line_framer.h"

#include <simdjson.h>

#include <cstring>

namespace kerravo {

namespace {
// The first CR or LF in [from, end), or end.
const char *lineEnd(const char *from, const char *end) {
    const auto *lf = static_cast<const char *>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
    const char *limit = lf ? lf : end;
    const auto *cr =
        static_cast<const char *>(std::memchr(from, '\r', static_cast<std::size_t>(limit - from)));
    return cr ? cr : limit;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
} // namespace

void LineFramer::feed(QByteArrayView bytes) {
    if (overflowed_)
        return;
    const char *const begin = bytes.data();
    const char *const end = begin + bytes.size();
    const char *start = begin;
    while (start < end) {
        if (skipLf_) {
            skipLf_ = false;
            // The LF of a CR LF whose CR ended the previous line.
            if (*start == '\n') {
                ++start;
                continue;
            }
        }
        const char *stop = lineEnd(start, end);
        if (stop == end)
            break;
        const qsizetype length = stop - start;
        if (buffer_.size() + length > lineLimit_)
            return overflow();
        skipLf_ = *stop == '\r';
        if (buffer_.isEmpty()) {
            // The whole line is in this chunk: handed over without a copy.
            emitLine(QByteArrayView(start, length));
        } else {
            buffer_.append(start, length);
            const QByteArray line = std::exchange(buffer_, QByteArray());
            emitLine(line);
        }
        start = stop + 1;
        // A line's handler may have set a smaller limit or ended the stream.
        if (overflowed_)
            return;
    }
    if (buffer_.size() + (end - start) > lineLimit_)
        return overflow();
    buffer_.append(start, end - start);
}

void LineFramer::overflow() {
    overflowed_ = true;
    buffer_ = QByteArray();
    onError_(QStringLiteral("a line is longer than %1 bytes; the connection is dropped").arg(lineLimit_));
    if (onOverflow_)
        onOverflow_();
}

void LineFramer::emitLine(QByteArrayView bytes) {
    if (!simdjson::validate_utf8(bytes.data(), static_cast<std::size_t>(bytes.size()))) {
        onError_(QStringLiteral("malformed UTF-8 in a line of the core"));
        return;
    }
    qsizetype from = 0, to = bytes.size();
    while (from < to && isSpace(bytes[from]))
        ++from;
    while (to > from && isSpace(bytes[to - 1]))
        --to;
    onLine_(bytes.sliced(from, to - from));
}

} // namespace kerravo
