#include "helper_server.h"

#include "core/helper_protocol.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/prctl.h>

namespace kerravo::helper {

namespace {
constexpr qsizetype maxRequest = 64 * 1024;

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Internal Server Error";
    }
}
} // namespace

HelperServer::HelperServer(QString corePath, QObject *parent)
    : QObject(parent), corePath_(QFileInfo(corePath).canonicalFilePath()) {
    connect(&server_, &QTcpServer::newConnection, this, &HelperServer::onConnection);
}

HelperServer::~HelperServer() {
    stopCore();
}

bool HelperServer::listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

void HelperServer::onConnection() {
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        if (!socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }
}

void HelperServer::read(QTcpSocket *socket) {
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > maxRequest)
            socket->abort();
        return;
    }
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QHash<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = headers.value("content-length", "0").toLongLong();
    if (length < 0 || length > maxRequest || requestLine.size() < 2) {
        socket->abort();
        return;
    }
    if (buffer.size() < headEnd + 4 + length)
        return;
    const QByteArray body = buffer.mid(headEnd + 4, length);
    buffers_.remove(socket);
    QByteArray path = requestLine[1];
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);
    const Response response = handle(requestLine[0], path, headers, body);
    socket->write("HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body);
    socket->disconnectFromHost();
}

HelperServer::Response HelperServer::handle(const QByteArray &method, const QByteArray &path,
                                            const QHash<QByteArray, QByteArray> &headers,
                                            const QByteArray &body) {
    // A page in a browser on this machine could reach loopback too; browsers
    // always say where such a request comes from.
    if (headers.contains("origin"))
        return {403, "cross-origin requests are refused"};
    if (path == "/ping")
        return {200, helperprotocol::identity};
    if (path != "/start" && path != "/stop")
        return {404, "not found"};
    if (method != "POST")
        return {405, "use POST"};
    if (path == "/stop") {
        stopCore();
        return {200, {}};
    }
    return start(body);
}

HelperServer::Response HelperServer::start(const QByteArray &body) {
    const nlohmann::json request = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (request.is_discarded() || !request.is_object() ||
        !request.value("path", nlohmann::json()).is_string() ||
        !request.value("arg", nlohmann::json()).is_string())
        return {400, "expected {\"path\", \"arg\"}"};
    const QString path = QString::fromStdString(request["path"].get<std::string>());
    const QString arg = QString::fromStdString(request["arg"].get<std::string>());
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (corePath_.isEmpty() || canonical != corePath_)
        return {403, "only the configured core may be started"};
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(arg).hasMatch() || arg.toUInt() == 0 || arg.toUInt() > 65535)
        return {400, "the argument must be a port number"};

    stopCore();
    auto *process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto secret = request.value("secret", nlohmann::json());
    if (secret.is_string())
        env.insert(QString::fromLatin1(helperprotocol::secretVariable),
                   QString::fromStdString(secret.get<std::string>()));
    process->setProcessEnvironment(env);
    process->setProgram(corePath_);
    process->setArguments({arg});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The core goes when the helper goes.
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start();
    if (!process->waitForStarted(1500)) {
        const QByteArray error = process->errorString().toUtf8();
        delete process;
        return {500, "cannot start the core: " + error};
    }
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    core_ = process;
    return {200, {}};
}

void HelperServer::stopCore() {
    if (!core_)
        return;
    QProcess *process = core_;
    core_.clear();
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(1000)) {
            process->kill();
            process->waitForFinished(500);
        }
    }
    process->deleteLater();
}

} // namespace kerravo::helper
