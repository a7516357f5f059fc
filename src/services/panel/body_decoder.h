#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace kerravo {

// Reads an answer body as it arrives, undoing its Content-Encoding (gzip or
// deflate, which the client asks for itself so that the network layer hands
// over the bytes as sent) and counting what it decodes against a cap: a body
// that inflates past the cap stops being read at that point, so a small
// compressed answer can never expand whole in memory.
class BodyDecoder {
public:
    // `contentEncoding` as the answer names it; `cap` in decoded bytes
    // (0: none).
    BodyDecoder(const QByteArray &contentEncoding, qint64 cap);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;

    // False once the body is refused: too large, or not of its encoding.
    bool feed(QByteArrayView chunk);
    // The end of the body: false when a compressed one stopped before its end.
    bool finish();

    bool tooLarge() const { return tooLarge_; }
    // Why the body was refused, other than its size; empty while it is not.
    const QString &error() const { return error_; }
    QByteArray takeBody() { return std::move(body_); }

private:
    bool append(const char *data, qint64 size);
    bool inflateChunk(QByteArrayView chunk);

    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    QByteArray body_;
    qint64 cap_ = 0;
    bool tooLarge_ = false;
    bool ended_ = false;
    QString error_;
};

} // namespace kerravo
