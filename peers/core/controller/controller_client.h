#pragma once

#include "dataplane/log_level.h"
#include "http_request.h"
#include "runtime/clock.h"
#include "websocket_server.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include <utility>

namespace kerravo::corepeer {

class ExternalController;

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
    // Turns the connection into a stream after its opening answer.
    void startStream(const QByteArray &head, bool websocket, int kind, LogLevel logFloor);
    // One message of the stream; false when the client fell too far behind
    // and was dropped.
    bool streamSend(const QByteArray &json);
    void close();

    bool isStream() const { return phase_ == Phase::streaming; }
    int streamKind() const { return kind_; }
    LogLevel logFloor() const { return logFloor_; }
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
    int kind_ = -1;
    LogLevel logFloor_ = LogLevel::info;
};

} // namespace kerravo::corepeer
