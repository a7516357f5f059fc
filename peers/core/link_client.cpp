#include "link_client.h"

#include <QHostAddress>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;
constexpr int maxActionDepth = 256;

std::string quote(const std::string &s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}
} // namespace

LinkClient::LinkClient(CorePeer &peer, QByteArray secret, QObject *parent)
    : QObject(parent), peer_(peer), secret_(std::move(secret)),
      framer_([this](const QString &line) { onLine(line); },
              [](const QString &error) { qWarning("[CORE] %s", qPrintable(error)); }) {
    // An endless line from the client ends the link rather than the core's memory.
    framer_.setOverflowHandler([this] {
        QMetaObject::invokeMethod(
            this, [this] { socket_.abort(); }, Qt::QueuedConnection);
    });
    connect(&socket_, &QTcpSocket::connected, this, [this] { socket_.write(secret_ + '\n'); });
    connect(&socket_, &QTcpSocket::readyRead, this, [this] { framer_.feed(socket_.readAll()); });
    connect(&socket_, &QTcpSocket::disconnected, this, &LinkClient::finished);
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            qWarning("[CORE] link error: %s", qPrintable(socket_.errorString()));
        if (socket_.state() != QAbstractSocket::ConnectedState)
            emit finished();
    });
    connect(&peer_, &CorePeer::event, this, [this](const QString &type, const json &data) {
        writeLine("message", json{{"type", type.toStdString()}, {"data", data}}.dump(), "", 0);
    });
}

void LinkClient::connectTo(quint16 port) {
    socket_.connectToHost(QHostAddress::LocalHost, port);
}

void LinkClient::reportCrash(const QString &message) {
    writeLine("message", json{{"type", "crash"}, {"data", message.toStdString()}}.dump(), "", 0);
    socket_.waitForBytesWritten(500);
}

void LinkClient::onLine(const QString &line) {
    if (line.isEmpty())
        return;
    // Nothing nested deeper than this is kept: action data is copied
    // recursively later, and a line may be nested a hundred thousand deep.
    bool tooDeep = false;
    json action = json::parse(
        line.toStdString(),
        [&tooDeep](int depth, json::parse_event_t, json &) {
            if (depth > maxActionDepth)
                tooDeep = true;
            return !tooDeep;
        },
        false);
    if (tooDeep) {
        qWarning("[CORE] action line nested deeper than %d levels dropped", maxActionDepth);
        return;
    }
    if (action.is_discarded() || !action.is_object() || !action.contains("method") ||
        !action["method"].is_string()) {
        qWarning("[CORE] unreadable action line dropped");
        return;
    }
    const std::string id =
        action.contains("id") && action["id"].is_string() ? action["id"].get<std::string>() : "";
    answer(QString::fromStdString(action["method"].get<std::string>()), action.value("data", json()), id);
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
    std::string line;
    line.reserve(data.size() + method.size() + id.size() + 48);
    line += R"({"method":)";
    line += quote(method);
    line += R"(,"data":)";
    line += data;
    line += R"(,"id":)";
    line += quote(id);
    line += R"(,"code":)";
    line += std::to_string(code);
    line += "}\n";
    socket_.write(line.data(), static_cast<qint64>(line.size()));
}

} // namespace kerravo::corepeer
