#pragma once

#include "dataplane/log_level.h"
#include "http_request.h"
#include "runtime/clock.h"
#include "websocket_server.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include <functional>
#include <utility>

namespace kerravo::corepeer {

class ExternalController;

// What a stream sends: its kind (the controller's), and for the log the
// lowest level and whether in the structured form; a periodic stream's
// messages come every `interval`.
struct StreamOptions {
    int kind = -1;
    LogLevel logFloor = LogLevel::info;
    bool structured = false;
    Clock::Duration interval{1000};
};

// One connection to the controller: reads requests one at a time, answers
// them in order, and may turn into a stream (chunked lines or WebSocket
// frames) for the rest of its life.
class ControllerClient : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, reading, busy, streaming, closing };

    ControllerClient(ExternalController &owner, QTcpSocket *socket);

    // An answer with a JSON body (none for 204); `extra` headers are added.
    void answer(int status, const QByteArray &body,
                const QList<std::pair<QByteArray, QByteArray>> &extra = {});
    void answerError(int status, const QString &message);
    // Turns the connection into a stream after its opening answer; a
    // periodic one calls `next` for each message, the first at once.
    void startStream(const QByteArray &head, bool websocket, const StreamOptions &options,
                     std::function<QByteArray()> next = {});
    // One message of the stream; false when the client fell too far behind
    // and was dropped.
    bool streamSend(const QByteArray &json);
    void close();

    bool isStream() const { return phase_ == Phase::streaming; }
    int streamKind() const { return stream_.kind; }
    LogLevel logFloor() const { return stream_.logFloor; }
    bool structuredLog() const { return stream_.structured; }
    QByteArray origin; // the allowed Origin of the request being answered

private:
    void onReadyRead();
    void process();
    void readFrames();
    void armDeadline(Clock::Duration limit);
    void write(const QByteArray &bytes);

    ExternalController &owner_;
    QTcpSocket *socket_;
    QByteArray in_;
    HttpRequestReader reader_;
    websocket::ClientFrames frames_;
    ClockTimer deadline_;
    Phase phase_ = Phase::idle;
    bool keepAlive_ = true;
    bool websocket_ = false;
    bool gone_ = false;
    StreamOptions stream_;
    ClockTimer ticks_; // a periodic stream's
};

} // namespace kerravo::corepeer
