/*
 * Runs the HTTP and WebSocket control port of the core: it opens the listening socket, admits
 * requests and feeds the streams. apply() brings the server in line with a configuration, and
 * listen() and stop() change the socket. Each accepted socket becomes a ControllerClient, whose
 * requests pass through dispatch(), which holds the admission checks, and then route(), which
 * picks a handler from the route table. A handler that streams ends in openStream(). Periodic
 * streams then draw their messages from streamMessage(), while log streams are pushed by
 * onLogLine(). The list clients_ is shared by all of this, so loops that may close or drop a
 * client walk a copy of it.
 */
#include "external_controller.h"

#include "controller_answers.h"
#include "controller_client.h"
#include "core_peer.h"
#include "dataplane/crypto.h"
#include "dataplane/data_plane.h"
#include "dataplane/json_fields.h"
#include "route_helpers.h"
#include "runtime/loopback_host.h"

#include <QDateTime>
#include <QTcpSocket>

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

bool sameSecret(const QByteArray &presented, const QByteArray &secret) {
    // Digests of equal length, compared in constant time: neither the
    // secret's bytes nor its length show in the time of an answer.
    const QByteArray a = crypto::sha256(presented);
    const QByteArray b = crypto::sha256(secret);
    // Both digests are 32 bytes, so the size of the first bounds the read of the second too.
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// Whether `path` is `pattern` ("/proxies/:name/delay"); the ":" segments'
// values in `args`.
bool matches(const char *pattern, const QStringList &path, QStringList &args) {
    // Empty parts are skipped, so the leading slash adds no segment: "/proxies/:name/delay" gives
    // three parts, and the path proxies, A, delay matches it with args holding just A.
    const QStringList parts = QString::fromLatin1(pattern).split(u'/', Qt::SkipEmptyParts);
    if (parts.size() != path.size())
        return false;
    // The caller passes the same list for pattern after pattern, so values left by an earlier try
    // must go. After a false result the list may be partly filled and means nothing.
    args.clear();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].startsWith(u':'))
            args << path[i];
        else if (parts[i] != path[i])
            return false;
    }
    return true;
}

bool isMethod(const HttpRequest &request, const char *method) {
    return request.method == method;
}

// The body types a page may send without asking first (a form, a plain
// text) with the one method it may send so (POST): such a request is refused,
// so that no page can steer the core with a request the browser sends
// unasked. Other methods are asked about first, and their bodies are read as
// JSON whatever their label, as scripts send them (`curl -X PATCH -d`).
bool simpleRequestBody(const HttpRequest &request) {
    if (request.method != "POST")
        return false;
    // Parameters after the semicolon are cut off, so "Text/Plain; charset=utf-8" compares as
    // "text/plain". An empty header still splits into one empty item, so first() has something to
    // take.
    const QByteArray type = request.header("content-type").split(';').first().trimmed().toLower();
    return type == "application/x-www-form-urlencoded" || type == "multipart/form-data" ||
           type == "text/plain";
}
} // namespace

// Reads "host:port" or "[v6]:port" and gives nullopt for anything else. "[::1]:9090" yields host
// "::1" and port 9090; ":9090" has an empty host and means every interface.
std::optional<ListenAddress> ListenAddress::parse(const QString &text) {
    QString host;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return std::nullopt;
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        // The last colon divides host from port, so an IPv6 address written without brackets keeps
        // its own colons: "::1:9090" is read as "::1" and 9090.
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    // Digits are checked before the conversion because toUInt alone would also take a sign such as
    // "+80". It then clears ok on overflow, and the range test turns away 65536. Port 0 passes and
    // leaves the choice of port to the system.
    bool ok = !port.isEmpty();
    for (QChar c : port)
        ok = ok && c.isDigit();
    const uint number = ok ? port.toUInt(&ok) : 0;
    if (!ok || number > 65535)
        return std::nullopt;
    ListenAddress out;
    out.port = static_cast<quint16>(number);
    if (host.isEmpty() || host == QLatin1String("*") || host == QLatin1String("0.0.0.0"))
        out.address = QHostAddress(QHostAddress::Any);
    else if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        out.address = QHostAddress(QHostAddress::LocalHost);
    else if (!out.address.setAddress(host))
        return std::nullopt;
    return out;
}

// The port is a parameter because a configured 0 differs from the port really bound. IPv6 hosts
// get their brackets back, as in "[::1]:9090", and Any is shown as "*:9090".
QString ListenAddress::text(quint16 actualPort) const {
    const QString host =
        address == QHostAddress(QHostAddress::Any) ? QStringLiteral("*") : address.toString();
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]:%2")
                                                                : QStringLiteral("%1:%2"))
        .arg(host)
        .arg(actualPort);
}

ExternalController::ExternalController(CorePeer &core, QObject *parent) : QObject(parent), core_(core) {
    server_.setMaxPendingConnections(maxClients);
    connect(&server_, &QTcpServer::newConnection, this, &ExternalController::onNewConnection);
    connect(&core_.plane(), &DataPlane::logLine, this, &ExternalController::onLogLine);
}

// The list is emptied before the deletes, so a clientGone() call during one of them finds no entry
// and returns without touching the streams.
ExternalController::~ExternalController() {
    // Clients are children; they go without reporting back.
    for (ControllerClient *client : std::exchange(clients_, {}))
        delete client;
}

// Called with the whole running configuration. When address and allow-lan are unchanged, the
// server is listening and the secret is long enough, the socket stays open; otherwise everything
// is stopped and started anew.
void ExternalController::apply(const json &config) {
    const QString text = jsonText(config, "external-controller").trimmed();
    const QByteArray secret = jsonText(config, "secret").toUtf8();
    QStringList origins;
    // The CORS settings start from their defaults on each call, so a section removed from the
    // configuration leaves no old origins behind. They take effect for later requests even when
    // the socket is kept.
    privateNetwork_ = true;
    if (config.contains("external-controller-cors") && config["external-controller-cors"].is_object()) {
        const json &cors = config["external-controller-cors"];
        origins = jsonTexts(cors, "allow-origins");
        privateNetwork_ = jsonBool(cors, "allow-private-network", true);
    }
    origins_ = origins;

    const bool allowLan = jsonBool(config, "allow-lan");
    // A secret that has become too short fails this test on purpose of the checks below: the
    // server is stopped first and the reason is then logged.
    if (text == listenText_ && allowLan == allowLan_ && server_.isListening() &&
        secret.size() >= minSecretBytes) {
        if (secret != secret_) {
            // Those let in with the old secret are let in no longer.
            secret_ = secret;
            for (ControllerClient *client : QList<ControllerClient *>(clients_))
                client->close();
        }
        return;
    }
    // Stopping comes before the checks, so every early return below leaves the port closed and no
    // retry pending for the former address.
    stop(QString());
    listenText_ = text;
    allowLan_ = allowLan;
    secret_ = secret;
    // An empty address is the ordinary way to switch the controller off, so it logs no error.
    if (text.isEmpty())
        return;
    const auto where = ListenAddress::parse(text);
    DataPlane &plane = core_.plane();
    if (!where) {
        plane.log(LogLevel::error,
                  QStringLiteral("external controller address \"%1\" cannot be read").arg(text));
        return;
    }
    if (secret_.isEmpty()) {
        plane.log(LogLevel::error,
                  QStringLiteral("external controller at %1 is not started: it needs a secret")
                      .arg(where->text(where->port)));
        return;
    }
    // A short secret is guessed soon enough, and past loopback anyone on the
    // network may try.
    if (secret_.size() < minSecretBytes) {
        plane.log(
            LogLevel::error,
            QStringLiteral("external controller at %1 is not started: its secret is shorter than %2 bytes")
                .arg(where->text(where->port))
                .arg(minSecretBytes));
        return;
    }
    if (!where->address.isLoopback() && !allowLan) {
        plane.log(LogLevel::error,
                  QStringLiteral("external controller at %1 is not started: it is not on loopback and "
                                 "allow-lan is off")
                      .arg(where->text(where->port)));
        return;
    }
    listen(*where);
}

// Binds the socket; `again` marks a retry from the timer, whose failure is not logged so that a
// port held for long does not fill the log.
void ExternalController::listen(const ListenAddress &where, bool again) {
    DataPlane &plane = core_.plane();
    if (!server_.listen(where.address, where.port)) {
        const bool held = server_.serverError() == QAbstractSocket::AddressInUseError;
        if (!again)
            plane.log(
                LogLevel::error,
                QStringLiteral("external controller %1 cannot listen: %2%3")
                    .arg(where.text(where.port), server_.errorString(),
                         held
                             ? QStringLiteral("; it is tried again every %1 s")
                                   .arg(std::chrono::duration_cast<std::chrono::seconds>(listenRetry).count())
                             : QString()));
        // Only an address in use is retried, since its holder may let go of it. The timer fires
        // once, so each failed try arms the next; `where` is captured by copy because the caller's
        // value is gone by then.
        if (held)
            listenAgain_.startSingleShot(listenRetry, [this, where] { listen(where, true); });
        return;
    }
    listenAgain_.stop();
    // serverPort() gives the port actually bound, which matters when 0 was configured.
    plane.log(LogLevel::info,
              QStringLiteral("external controller listening at %1").arg(where.text(server_.serverPort())));
}

void ExternalController::stop(const QString &why) {
    Q_UNUSED(why);
    // Read before close(), after which isListening() is false; a stop with nothing open then logs
    // nothing.
    const bool was = server_.isListening();
    listenAgain_.stop();
    server_.close();
    // Closing a QTcpServer leaves accepted connections open, so the clients are closed one by one.
    for (ControllerClient *client : QList<ControllerClient *>(clients_))
        client->close();
    if (was)
        core_.plane().log(LogLevel::info, QStringLiteral("external controller closed"));
}

void ExternalController::onNewConnection() {
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // Past the limit the socket is dropped without an answer. It must be deleted here, or it
        // would live on as a child of the server; the loop goes on to empty the queue.
        if (clients_.size() >= maxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *client = new ControllerClient(*this, socket);
        clients_.append(client);
    }
}

void ExternalController::clientGone(ControllerClient *client) {
    // A second report for the same client ends here, so it is neither deleted nor counted twice.
    if (!clients_.removeOne(client))
        return;
    client->deleteLater();
    // The kind stays at -1 unless the client became a stream. It is asked instead of isStream(),
    // which is already false once the phase has moved on to closing.
    if (client->streamKind() >= 0)
        updateStreams();
}

bool ExternalController::originAllowed(const QByteArray &origin) const {
    const QString text = QString::fromUtf8(origin);
    return origins_.contains(text) || origins_.contains(QStringLiteral("*"));
}

bool ExternalController::authorised(const HttpRequest &request) const {
    if (secret_.isEmpty())
        return false; // never listens so; nothing is let in all the same
    const QByteArray header = request.header("authorization");
    // A Bearer header decides alone: if its secret is wrong, a right token in the query does not
    // help.
    if (header.startsWith("Bearer "))
        return sameSecret(header.mid(7).trimmed(), secret_);
    // Browsers cannot give a WebSocket a header: the secret comes in the query.
    if (request.headerHasToken("upgrade", "websocket"))
        if (const auto token = request.queryValue(QStringLiteral("token")))
            return sameSecret(token->toUtf8(), secret_);
    return false;
}

// The order matters: host, origin, preflight, secret, body type, then the route. Each refusal
// answers and returns, so handlers see only requests that passed them all. Requests without an
// Origin, as scripts send them, skip the origin check but still need the secret.
void ExternalController::dispatch(ControllerClient *client, HttpRequest request) {
    // On loopback only this machine's programs connect, and they name it: a
    // page whose own name was made to resolve to loopback names itself. Past
    // loopback, dashboards on the network name the controller by address.
    const QByteArray host = request.header("host");
    if (server_.serverAddress().isLoopback() && !host.isEmpty() && !namesLoopback(host)) {
        client->answerError(403, QStringLiteral("host not allowed"));
        return;
    }
    const QByteArray origin = request.header("origin");
    if (!origin.isEmpty()) {
        if (!originAllowed(origin)) {
            client->answerError(403, QStringLiteral("origin not allowed"));
            return;
        }
        client->origin = origin;
    }
    // Answered before the secret is checked, because browsers send a preflight without
    // credentials; asking for them would block every page. It comes before routing too, so any
    // path gets the 204.
    if (isMethod(request, "OPTIONS")) {
        QList<std::pair<QByteArray, QByteArray>> extra{
            {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
            {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
            {"Access-Control-Max-Age", "300"}};
        if (privateNetwork_ && request.header("access-control-request-private-network") == "true")
            extra.append(std::pair<QByteArray, QByteArray>("Access-Control-Allow-Private-Network", "true"));
        client->answer(204, {}, extra);
        return;
    }
    if (!authorised(request)) {
        client->answerError(401, QStringLiteral("Unauthorized"));
        return;
    }
    if (simpleRequestBody(request)) {
        client->answerError(415, QStringLiteral("the body must be JSON (Content-Type: application/json)"));
        return;
    }
    route(client, request);
}

// Tries the table in order and takes the first entry whose pattern and method both fit, so order
// decides where a literal and a ":" pattern overlap. A path found only under other methods gives
// 405, an unknown one 404.
void ExternalController::route(ControllerClient *client, const HttpRequest &request) {
    bool known = false;
    QStringList args;
    for (const Route &r : routes()) {
        if (!matches(r.pattern, request.segments, args))
            continue;
        known = true;
        if (request.method == r.method)
            return (this->*r.handle)(client, request, args);
    }
    if (known)
        client->answerError(405, QStringLiteral("method not allowed"));
    else
        client->answer(404, resourceNotFound);
}

// Every refusal comes before startStream(), while the connection can still carry an ordinary
// answer.
void ExternalController::openStream(ControllerClient *client, const HttpRequest &request,
                                    StreamOptions options) {
    // The asking client is not streaming yet, so it is not in the count, and reaching maxStreams
    // already means full.
    int streams = 0;
    for (const ControllerClient *other : clients_)
        streams += other->isStream() ? 1 : 0;
    if (streams >= maxStreams)
        return client->answerError(503, QStringLiteral("too many streams"));
    QByteArray head;
    // The stream's opening head is built by hand here, so the CORS lines have to be added to it
    // for both forms.
    const QByteArray corsHead =
        client->origin.isEmpty() ? QByteArray()
                                 : "Access-Control-Allow-Origin: " + client->origin + "\r\nVary: Origin\r\n";
    const bool websocket = request.headerHasToken("upgrade", "websocket");
    if (websocket) {
        const QByteArray key = request.header("sec-websocket-key");
        // The key must decode to exactly 16 bytes, as the WebSocket handshake demands. Connection
        // is searched for a token because it may be a list, such as "keep-alive, Upgrade".
        if (!request.headerHasToken("connection", "upgrade") ||
            request.header("sec-websocket-version") != "13" || QByteArray::fromBase64(key).size() != 16)
            return client->answerError(400, QStringLiteral("bad WebSocket upgrade"));
        head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
               websocket::acceptKey(key) + "\r\n" + corsHead + "\r\n";
    } else {
        if (request.http10)
            return client->answerError(505, QStringLiteral("streams need HTTP/1.1"));
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
               "Cache-Control: no-cache\r\n" +
               corsHead + "\r\n";
    }
    const auto kind = static_cast<StreamKind>(options.kind);
    std::function<QByteArray()> next;
    // Log streams get no `next`: their messages come when lines are logged, not on a timer.
    if (kind != StreamKind::logs)
        next = [this, kind] { return streamMessage(kind); };
    client->startStream(head, websocket, options, std::move(next));
    // Must follow startStream(), since only clients already streaming are counted for the log
    // watch.
    updateStreams();
}

QByteArray ExternalController::streamMessage(StreamKind kind) const {
    DataPlane &plane = core_.plane();
    switch (kind) {
    case StreamKind::traffic:
        return jsonBytes(plane.traffic(false));
    case StreamKind::memory:
        return jsonBytes(json{{"inuse", residentMemory()}, {"oslimit", 0}});
    case StreamKind::connections: {
        json answer = plane.connections();
        answer["memory"] = residentMemory();
        return jsonBytes(answer);
    }
    case StreamKind::logs:
        break;
    }
    return {};
}

// Asks the data plane for log lines from the lowest floor among the log streams: floors of info
// and error give info. With no such stream the watch is withdrawn. The plane is told only when the
// result changes.
void ExternalController::updateStreams() {
    std::optional<LogLevel> lowestLog;
    for (const ControllerClient *client : clients_)
        if (client->isStream() && client->streamKind() == static_cast<int>(StreamKind::logs))
            lowestLog = std::min(lowestLog.value_or(LogLevel::silent), client->logFloor());
    // "silent" asks for nothing.
    if (lowestLog == LogLevel::silent)
        lowestLog.reset();
    if (lowestLog != logWatch_) {
        logWatch_ = lowestLog;
        core_.plane().watchLog(lowestLog);
    }
}

// The plane is watched at the lowest floor, so each client's own floor is applied again here: an
// info line skips a client that asked for error.
void ExternalController::onLogLine(LogLevel level, const QString &text) {
    QByteArray messages[2]; // plain, structured
    // A copy, because streamSend() may drop a client that fell behind, and clientGone() takes it
    // out of clients_.
    for (ControllerClient *client : QList<ControllerClient *>(clients_)) {
        if (!client->isStream() || client->streamKind() != static_cast<int>(StreamKind::logs) ||
            level < client->logFloor())
            continue;
        const bool structured = client->structuredLog();
        QByteArray &message = messages[structured ? 1 : 0];
        // Each form is built when the first client needs it and then shared, so ten plain streams
        // cost one conversion.
        if (message.isEmpty())
            message = jsonBytes(logAnswer(level, text, structured,
                                          QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs())
                                              .toString(QStringLiteral("HH:mm:ss"))));
        client->streamSend(message);
    }
}

} // namespace kerravo::corepeer
