#include "link_client.h"

#include "dataplane/thread_handoff.h"
#include "models/json_values.h"

#include <QHostAddress>

#include <utility>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;
constexpr int maxActionDepth = 256;

// Events the client has not read yet are kept up to this much. Past it the
// log and request events, which come as fast as connections do, are dropped
// (their number is told once the client reads again), so a client that stops
// reading does not make the core grow without end. Answers and the other
// events always go.
constexpr qint64 eventBacklogLimit = 4 * 1024 * 1024;

std::string quote(const std::string &s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

LinkClient::LinkClient(CorePeer &peer, QByteArray secret, QObject *parent)
    : QObject(parent), peer_(peer), secret_(std::move(secret)),
      framer_([this](QByteArrayView line) { onLine(line); },
              [](const QString &error) { qWarning("[CORE] %s", qPrintable(error)); }) {
    // An endless line from the client ends the link rather than the core's memory.
    framer_.setOverflowHandler([this] {
        runOnThreadOf(
            this, [this] { socket_.abort(); }, Qt::QueuedConnection);
    });
    connect(&socket_, &QTcpSocket::connected, this, [this] {
        // One small line answers another: nothing waits for more to send.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket_.write(secret_ + '\n');
    });
    connect(&socket_, &QTcpSocket::readyRead, this, [this] { framer_.feed(socket_.readAll()); });
    connect(&socket_, &QTcpSocket::disconnected, this, &LinkClient::finished);
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            qWarning("[CORE] link error: %s", qPrintable(socket_.errorString()));
        if (socket_.state() != QAbstractSocket::ConnectedState)
            emit finished();
    });
    connect(&peer_, &CorePeer::event, this, [this](const QString &type, const json &data) {
        if (socket_.bytesToWrite() > eventBacklogLimit &&
            (type == QLatin1String("log") || type == QLatin1String("request"))) {
            ++droppedEvents_;
            return;
        }
        if (droppedEvents_ > 0) {
            qWarning("[CORE] %lld log and request events dropped while the client did not read the link",
                     static_cast<long long>(std::exchange(droppedEvents_, 0)));
        }
        // As json{{"type", type}, {"data", data}}.dump() would give it (keys in
        // order), without copying the data into a message first.
        writeLine("message",
                  R"({"data":)" + data.dump(-1, ' ', false, json::error_handler_t::replace) + R"(,"type":)" +
                      quote(type.toStdString()) + "}",
                  "", 0);
    });
}

void LinkClient::connectTo(quint16 port) {
    socket_.connectToHost(QHostAddress::LocalHost, port);
}

void LinkClient::reportCrash(const QString &message) {
    writeLine("message", json{{"type", "crash"}, {"data", message.toStdString()}}.dump(), "", 0);
    socket_.waitForBytesWritten(500);
}

void LinkClient::onLine(QByteArrayView line) {
    if (line.isEmpty())
        return;
    // Nothing nested deeper than this is kept: action data is copied
    // recursively later, and a line may be nested a hundred thousand deep.
    if (jsonNestedDeeperThan(line, maxActionDepth)) {
        qWarning("[CORE] action line nested deeper than %d levels dropped", maxActionDepth);
        return;
    }
    json action = json::parse(line.data(), line.data() + line.size(), nullptr, false);
    if (action.is_discarded() || !action.is_object() || !action.contains("method") ||
        !action["method"].is_string()) {
        qWarning("[CORE] unreadable action line dropped");
        return;
    }
    const std::string id =
        action.contains("id") && action["id"].is_string() ? action["id"].get<std::string>() : "";
    json data;
    if (const auto it = action.find("data"); it != action.end())
        data = std::move(*it);
    answer(QString::fromStdString(action["method"].get<std::string>()), std::move(data), id);
}

QCoro::Task<> LinkClient::answer(QString method, json data, std::string id) {
    QPointer<LinkClient> self(this);
    const CorePeer::Answer result = co_await peer_.handle(method, std::move(data));
    if (self)
        writeLine(method.toStdString(), result.data, id, result.code);
}

void LinkClient::writeLine(const std::string &method, const std::string &data, const std::string &id,
                           int code) {
    if (socket_.state() != QAbstractSocket::ConnectedState)
        return;
    // Built once as the bytes the socket keeps: a big answer is not copied again.
    const std::string quotedMethod = quote(method);
    const std::string quotedId = quote(id);
    const std::string codeText = std::to_string(code);
    QByteArray line;
    line.reserve(static_cast<qsizetype>(data.size() + quotedMethod.size() + quotedId.size() + 48));
    line += R"({"method":)";
    line.append(quotedMethod.data(), static_cast<qsizetype>(quotedMethod.size()));
    line += R"(,"data":)";
    line.append(data.data(), static_cast<qsizetype>(data.size()));
    line += R"(,"id":)";
    line.append(quotedId.data(), static_cast<qsizetype>(quotedId.size()));
    line += R"(,"code":)";
    line.append(codeText.data(), static_cast<qsizetype>(codeText.size()));
    line += "}\n";
    // The client ends a link that sends a line past its limit: an answer that
    // long goes as an error instead (an event is dropped).
    if (line.size() > LineFramer::defaultLineLimit) {
        qWarning("[CORE] %s answer of %lld bytes is too long for the link", method.c_str(),
                 static_cast<long long>(line.size()));
        if (method == "message")
            return;
        line.clear();
        writeLine(method,
                  quote(QStringLiteral("the answer is too large for the link (%1 bytes)")
                            .arg(data.size())
                            .toStdString()),
                  id, -1);
        return;
    }
    socket_.write(line);
    // An answer leaves now rather than on the loop's next turn: the caller is
    // waiting for it. Events may gather and go out together.
    if (method != "message")
        socket_.flush();
}

} // namespace kerravo::corepeer
