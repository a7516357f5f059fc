/*
 * Turns an answer body that arrives in chunks into plain bytes, held to a size cap. The
 * constructor picks the zlib mode from the encoding, feed passes each chunk on or inflates it, and
 * finish checks that a compressed stream reached its end. The first refusal sticks: once tooLarge_
 * or error_ is set, feed and finish return false.
 */
#include "services/panel/body_decoder.h"

#include <zlib.h>

#include <algorithm>

namespace kerravo {

struct BodyDecoder::Inflater {
    z_stream stream{};
    bool open = false;
    // "deflate" is meant as a zlib stream; some servers send it raw.
    bool rawFallback = false;
    bool produced = false;
    ~Inflater() {
        if (open)
            inflateEnd(&stream);
    }
    // Can be called again to change the format: the old zlib state is released first, and open
    // records whether there is one to release.
    bool start(int windowBits) {
        if (open)
            inflateEnd(&stream);
        stream = z_stream{};
        open = inflateInit2(&stream, windowBits) == Z_OK;
        return open;
    }
};

BodyDecoder::BodyDecoder(const QByteArray &contentEncoding, qint64 cap) : cap_(cap) {
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return;
    inflater_ = std::make_unique<Inflater>();
    if (encoding == "gzip" || encoding == "x-gzip") {
        // 15 is zlib's largest window (32 KB); adding 16 makes it expect a gzip wrapper, plain 15
        // a zlib one, and -15 raw deflate.
        inflater_->start(15 + 16);
    } else if (encoding == "deflate") {
        inflater_->start(15);
        inflater_->rawFallback = true;
    } else {
        error_ = QStringLiteral("The answer's encoding ") + QString::fromLatin1(encoding) +
                 QStringLiteral(" is not one the request accepts");
        return;
    }
    if (!inflater_->open)
        error_ = QStringLiteral("The answer's encoding cannot be read");
}

BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::append(const char *data, qint64 size) {
    // Checked before the bytes are added, so with a cap of 100 and 90 bytes held, a piece of 20 is
    // refused whole and the body stays at 90.
    if (cap_ > 0 && body_.size() + size > cap_) {
        tooLarge_ = true;
        return false;
    }
    body_.append(data, size);
    return true;
}

bool BodyDecoder::inflateChunk(QByteArrayView chunk) {
    Inflater &in = *inflater_;
    const QByteArrayView whole = chunk;
    in.stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.data()));
    in.stream.avail_in = static_cast<uInt>(chunk.size());
    char out[16 * 1024];
    // The loop also runs with no input left after a round that filled the whole 16 KB buffer,
    // since zlib may still hold output for bytes it has already taken.
    while (!ended_ && (in.stream.avail_in > 0 || in.produced)) {
        in.stream.next_out = reinterpret_cast<Bytef *>(out);
        in.stream.avail_out = sizeof out;
        const int rc = inflate(&in.stream, Z_NO_FLUSH);
        const qint64 made = qint64(sizeof out) - in.stream.avail_out;
        if (rc == Z_DATA_ERROR && in.rawFallback && !in.produced && body_.isEmpty()) {
            // Not a zlib stream: the same bytes once more as raw deflate.
            in.rawFallback = false;
            if (!in.start(-15))
                break;
            return inflateChunk(whole);
        }
        // Z_BUF_ERROR only means that no progress was possible for now, so it ends the loop below
        // without refusing the body.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            error_ = QStringLiteral("The answer's compressed body is damaged");
            return false;
        }
        in.produced = made == qint64(sizeof out); // more may be waiting in the inflater
        if (made > 0 && !append(out, made))
            return false;
        if (rc == Z_STREAM_END)
            ended_ = true; // what follows the stream's end is not part of it
        else if (rc == Z_BUF_ERROR || (made == 0 && in.stream.avail_in == 0))
            break;
    }
    return true;
}

bool BodyDecoder::feed(QByteArrayView chunk) {
    if (tooLarge_ || !error_.isEmpty())
        return false;
    if (chunk.isEmpty())
        return true;
    if (!inflater_)
        return append(chunk.data(), chunk.size());
    return inflateChunk(chunk);
}

bool BodyDecoder::finish() {
    if (tooLarge_ || !error_.isEmpty())
        return false;
    // A compressed body of no bytes at all passes; only one that began and did not reach its end
    // is refused.
    if (inflater_ && !ended_ && (inflater_->stream.total_in > 0)) {
        error_ = QStringLiteral("The answer's compressed body ends before its end");
        return false;
    }
    return true;
}

} // namespace kerravo
