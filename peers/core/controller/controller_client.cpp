/*
 * Serves one connection of the controller as a small state machine. Received bytes gather in in_,
 * process moves the phase from idle through reading to busy and hands the request to the owner,
 * which replies through answer or startStream. An answer leads back to idle or on to closing,
 * while a stream stays open until either side ends it. One deadline timer covers waiting, reading
 * and closing, and close is the single final exit that tells the owner.
 */
#include "controller_client.h"
#include "runtime/http_reason.h"

#include "external_controller.h"

#include <nlohmann/json.hpp>

namespace kerravo::corepeer {

namespace {
// What a client may have sent ahead of the request being answered.
constexpr qsizetype maxInput = HttpRequestReader::maxHeadBytes + HttpRequestReader::maxBodyBytes + 64 * 1024;

} // namespace

// The client is a child of its owner and the socket becomes a child of the client, so deleting the
// client deletes the socket too.
ControllerClient::ControllerClient(ExternalController &owner, QTcpSocket *socket)
    : QObject(&owner), owner_(owner), socket_(socket) {
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, &ControllerClient::onReadyRead);
    // process stops while too much output is waiting; this signal resumes it once the client has
    // read some.
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (phase_ == Phase::idle)
            process();
    });
    connect(socket_, &QTcpSocket::disconnected, this, &ControllerClient::close);
    connect(socket_, &QTcpSocket::errorOccurred, this, &ControllerClient::close);
    // A connection that never sends a request is not kept.
    armDeadline(ExternalController::requestLimit);
}

void ControllerClient::armDeadline(Clock::Duration limit) {
    // A request that has begun gets a 408 and then the connection ends, as keepAlive_ is cleared
    // first. With nothing begun there is nothing to answer, so the connection is just closed.
    deadline_.startSingleShot(limit, [this] {
        if (phase_ == Phase::reading && reader_.started()) {
            keepAlive_ = false;
            answerError(408, QStringLiteral("the request did not arrive in time"));
        } else {
            close();
        }
    });
}

// Bytes for a socket that is no longer connected are dropped, so callers need not check the
// connection first.
void ControllerClient::write(const QByteArray &bytes) {
    if (socket_->state() == QAbstractSocket::ConnectedState)
        socket_->write(bytes);
}

void ControllerClient::onReadyRead() {
    in_ += socket_->readAll();
    // The limit holds in every phase. While a request is busy, later ones only gather in in_, and
    // this bounds them.
    if (in_.size() > maxInput) {
        close();
        return;
    }
    if (phase_ == Phase::streaming) {
        if (websocket_)
            readFrames();
        else
            in_.clear(); // a chunked stream takes nothing more from its client
        return;
    }
    if (phase_ == Phase::idle || phase_ == Phase::reading)
        process();
}

void ControllerClient::process() {
    while (phase_ == Phase::idle || phase_ == Phase::reading) {
        // Answers wait while the client does not read what it was sent.
        if (socket_->bytesToWrite() > ExternalController::maxBacklog)
            return;
        if (in_.isEmpty())
            return;
        // The time limit runs from the first bytes of a request. Later pieces do not extend it, so
        // a request sent byte by byte still has to finish in time.
        if (phase_ == Phase::idle) {
            phase_ = Phase::reading;
            armDeadline(ExternalController::requestLimit);
        }
        const HttpRequestReader::Result result = reader_.read(in_);
        if (result == HttpRequestReader::Result::NeedMore) {
            if (!reader_.started()) {
                phase_ = Phase::idle;
                armDeadline(ExternalController::idleLimit);
            }
            return;
        }
        if (result == HttpRequestReader::Result::Failed) {
            keepAlive_ = false;
            answerError(reader_.errorStatus(), reader_.errorText());
            return;
        }
        deadline_.stop();
        // Set before dispatch because the owner may answer at once, and answer ignores calls in
        // most other phases.
        phase_ = Phase::busy;
        HttpRequest request = reader_.take();
        keepAlive_ = request.keepAlive();
        // The origin belongs to one request; left in place, it would appear in the headers of the
        // next answer.
        origin.clear();
        owner_.dispatch(this, std::move(request));
    }
}

void ControllerClient::answer(int status, const QByteArray &body,
                              const QList<std::pair<QByteArray, QByteArray>> &extra) {
    // Drops a second answer, or one that comes after a stream or a close has begun. reading is
    // allowed for the 408 and for requests the reader refuses, which never become busy.
    if (phase_ != Phase::busy && phase_ != Phase::reading)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status) + "\r\n";
    // A 204 has no body in HTTP, so it gets no content headers, and a body passed in is left out
    // below.
    if (status != 204) {
        head += "Content-Type: application/json; charset=utf-8\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    // Vary keeps a cache from giving this answer to a page of another origin.
    if (!origin.isEmpty())
        head += "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
    for (const auto &[name, value] : extra)
        head += name + ": " + value + "\r\n";
    if (!keepAlive_)
        head += "Connection: close\r\n";
    head += "\r\n";
    write(head + (status == 204 ? QByteArray() : body));
    if (!keepAlive_) {
        phase_ = Phase::closing;
        in_.clear();
        // disconnectFromHost first waits for unsent bytes to go out; the timer ends that wait if
        // the client does not read them.
        deadline_.startSingleShot(ExternalController::requestLimit, [this] { close(); });
        socket_->disconnectFromHost();
        return;
    }
    phase_ = Phase::idle;
    armDeadline(ExternalController::idleLimit);
    // The next request, if the client sent one ahead, is read on a later turn.
    QMetaObject::invokeMethod(this, &ControllerClient::process, Qt::QueuedConnection);
}

void ControllerClient::answerError(int status, const QString &message) {
    const nlohmann::json body{{"message", message.toStdString()}};
    answer(status, QByteArray::fromStdString(body.dump()));
}

// head is sent exactly as given, so it must be complete. A stream has no deadline, and bytes
// already received are read as frames or discarded.
void ControllerClient::startStream(const QByteArray &head, bool websocket, const StreamOptions &options,
                                   std::function<QByteArray()> next) {
    write(head);
    phase_ = Phase::streaming;
    websocket_ = websocket;
    stream_ = options;
    deadline_.stop();
    if (websocket_ && !in_.isEmpty())
        readFrames();
    else
        in_.clear();
    // The phase is tested again because readFrames may just have met a close frame. The first item
    // goes out at once, later ones at each interval.
    if (next && phase_ == Phase::streaming) {
        streamSend(next());
        ticks_.startRepeating(options.interval, [this, next = std::move(next)] { streamSend(next()); });
    }
}

bool ControllerClient::streamSend(const QByteArray &json) {
    if (phase_ != Phase::streaming)
        return false;
    // A client that reads too slowly is cut off, so unsent stream data cannot pile up.
    if (socket_->bytesToWrite() > ExternalController::maxStreamBacklog) {
        close();
        return false;
    }
    if (websocket_) {
        write(websocket::textFrame(json));
    } else {
        // A chunk is its size in hex, then the data. The newline counts: 15 bytes of JSON make a
        // line of 16 and a size of "10".
        const QByteArray line = json + '\n';
        write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
    }
    return true;
}

void ControllerClient::readFrames() {
    while (phase_ == Phase::streaming) {
        QByteArray payload;
        switch (frames_.read(in_, payload)) {
        case websocket::ClientFrames::Result::NeedMore:
            return;
        case websocket::ClientFrames::Result::Ping:
            write(websocket::pongFrame(payload));
            break;
        case websocket::ClientFrames::Result::Pong:
        case websocket::ClientFrames::Result::Data:
            // break leaves only the switch, so the loop goes on to the next frame in in_.
            break;
        case websocket::ClientFrames::Result::Close:
            // 1000 is the normal closing code of WebSocket. The disconnect is the gentle one, so
            // this reply can still go out.
            write(websocket::closeFrame(1000));
            phase_ = Phase::closing;
            deadline_.startSingleShot(ExternalController::requestLimit, [this] { close(); });
            socket_->disconnectFromHost();
            return;
        case websocket::ClientFrames::Result::Failed:
            write(websocket::closeFrame(1002));
            close();
            return;
        }
    }
}

void ControllerClient::close() {
    // abort can emit disconnected, which is connected to this method; setting gone_ first stops
    // that second entry, and the owner is told only once.
    if (gone_)
        return;
    gone_ = true;
    deadline_.stop();
    ticks_.stop();
    phase_ = Phase::closing;
    socket_->abort();
    owner_.clientGone(this);
}

} // namespace kerravo::corepeer
