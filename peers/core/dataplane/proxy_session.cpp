#include "proxy_session.h"

#include "codec_relay.h"
#include "data_plane.h"
#include "fd_relay.h"
#include "json_fields.h"
#include "socket_io.h"

#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// How long a refused client has to take its answer.
constexpr int refusalLingerMs = 5000;

QByteArray statusLine(int code) {
    switch (code) {
    case 400:
        return "HTTP/1.1 400 Bad Request";
    case 403:
        return "HTTP/1.1 403 Forbidden";
    default:
        return "HTTP/1.1 502 Bad Gateway";
    }
}
} // namespace

ProxySession::ProxySession(int client, DataPlane *plane, QString id)
    : plane_(plane), id_(std::move(id)), client_(client) {}

ProxySession::ProxySession(int client, FdStream::End peer, DataPlane *plane, QString id)
    : plane_(plane), id_(std::move(id)), client_(client, std::move(peer)) {}

ProxySession::ProxySession(int client, FdStream::End peer, DataPlane *plane, QString id, Entry entry)
    : ProxySession(client, std::move(peer), plane, std::move(id)) {
    entry_ = entry;
}

ProxySession::ProxySession(int client, DataPlane *plane, QString id, const TunFlow &flow)
    : ProxySession(client, plane, std::move(id)) {
    inbound_ = Inbound::Tun;
    dest_.inType = QLatin1String(typeName());
    dest_.inName = QLatin1String(listenerName());
    dest_.ip = flow.destination;
    dest_.port = flow.port;
    sourceIp_ = flow.source.toString();
    sourcePort_ = QString::number(flow.sourcePort);
    dest_.sourceIp = flow.source;
    dest_.sourcePort = flow.sourcePort;
}

ProxySession::~ProxySession() {
    // Ended with its loop rather than by finish(): it leaves the list all the same.
    if (tracked_ && plane_)
        plane_->sessionClosed(this);
    for (const int end : pipe_)
        if (end >= 0)
            ::close(end);
}

const char *ProxySession::typeName() const {
    return inbound_ == Inbound::Socks5        ? "Socks5"
           : inbound_ == Inbound::HttpConnect ? "HTTPConnect"
           : inbound_ == Inbound::Tun         ? "Tun"
           : inbound_ == Inbound::Socks4      ? "Socks4"
           : inbound_ == Inbound::Redir       ? "Redir"
           : inbound_ == Inbound::Tproxy      ? "TProxy"
                                              : "HTTP";
}

const char *ProxySession::listenerName() const {
    if (inbound_ == Inbound::Tun)
        return "DEFAULT-TUN";
    switch (entry_) {
    case Entry::Mixed:
        return "DEFAULT-MIXED";
    case Entry::Http:
        return "DEFAULT-HTTP";
    case Entry::Socks:
        return "DEFAULT-SOCKS";
    case Entry::Redir:
        return "DEFAULT-REDIR";
    case Entry::Tproxy:
        return "DEFAULT-TPROXY";
    }
    return "DEFAULT-MIXED";
}

ProxySession::Record ProxySession::record() const {
    Record r;
    r.id = id_;
    r.type = typeName();
    r.sourceIp = sourceIp_;
    r.sourcePort = sourcePort_;
    // A stream to a fake address is told by the name behind it.
    r.host = route_.host.isEmpty() ? dest_.host : route_.host;
    if (!route_.host.isEmpty())
        r.dnsMode = "fake-ip";
    r.remote = remote_;
    r.destinationIp = dest_.ip;
    r.destinationPort = dest_.port;
    r.upload = upload();
    r.download = download();
    r.startMs = startMs_;
    r.upSpeed = upSpeed_;
    r.downSpeed = downSpeed_;
    r.chains = route_.chains;
    r.rule = route_.rule;
    r.rulePayload = route_.rulePayload;
    r.process = dest_.process;
    r.processPath = dest_.processPath;
    r.uid = dest_.uid.value_or(0);
    return r;
}

json ProxySession::infoOf(const Record &r) {
    // Every connection gets its row, so it is built in place: a braced list
    // would build each value and then copy it into the object once more.
    json::object_t metadata;
    metadata.emplace("network", r.network);
    metadata.emplace("type", r.type);
    metadata.emplace("sourceIP", toStd(r.sourceIp));
    metadata.emplace("sourcePort", toStd(r.sourcePort));
    metadata.emplace("destinationIP",
                     r.destinationIp.isNull() ? std::string() : toStd(r.destinationIp.toString()));
    metadata.emplace("destinationPort", std::to_string(r.destinationPort));
    metadata.emplace("host", toStd(r.host));
    metadata.emplace("dnsMode", r.dnsMode);
    metadata.emplace("uid", r.uid);
    metadata.emplace("process", toStd(r.process));
    metadata.emplace("processPath", toStd(r.processPath));
    metadata.emplace("remoteDestination", toStd(r.remote));
    metadata.emplace("sourceGeoIP", json::array());
    metadata.emplace("destinationGeoIP", json::array());
    metadata.emplace("sourceIPASN", "");
    metadata.emplace("destinationIPASN", "");
    metadata.emplace("specialRules", "");
    metadata.emplace("specialProxy", "");
    json::object_t row;
    row.emplace("id", toStd(r.id));
    row.emplace("metadata", std::move(metadata));
    row.emplace("upload", r.upload);
    row.emplace("download", r.download);
    row.emplace("start", isoUtcMs(r.startMs));
    row.emplace("chains", r.chains);
    row.emplace("rule", toStd(r.rule));
    row.emplace("rulePayload", toStd(r.rulePayload));
    row.emplace("uploadSpeed", r.upSpeed);
    row.emplace("downloadSpeed", r.downSpeed);
    return json(std::move(row));
}

void ProxySession::sampleSpeed() {
    const qint64 up = upload();
    const qint64 down = download();
    upSpeed_ = up - lastUp_;
    downSpeed_ = down - lastDown_;
    lastUp_ = up;
    lastDown_ = down;
}

QCoro::Task<> ProxySession::run() {
    // The session may be closed or the plane gone at any wait; `self` says so.
    QPointer<ProxySession> self(this);
    const bool tun = inbound_ == Inbound::Tun;
    const bool kept = entry_ == Entry::Redir || entry_ == Entry::Tproxy;
    if (kept && !takeKeptDestination()) {
        finish();
        co_return;
    }
    if (!tun && !kept) {
        limitFor(Step::Request, DataPlane::handshakeLimitMs);
        const bool spoke = co_await client_.fill(1);
        if (!spoke) {
            if (self)
                finish();
            co_return;
        }
        if (!self || finished_)
            co_return;
        bool ok = false;
        // The mixed port tells the protocols apart by the first byte; the
        // HTTP port reads every request as HTTP, the SOCKS port takes SOCKS only.
        const char first = entry_ == Entry::Http ? '\0' : client_.inbox().at(0);
        if (first == 0x05)
            ok = co_await readSocksRequest();
        else if (first == 0x04)
            ok = co_await readSocks4Request();
        else if (entry_ != Entry::Socks)
            ok = co_await readHttpRequest();
        if (!self || finished_ || !plane_)
            co_return;
        if (!ok) {
            finish();
            co_return;
        }
        if (associate_) {
            co_await associate();
            co_return;
        }
    }
    limit_.stop();
    // Where the stream comes from, as its row and the log lines name it.
    if (!tun) {
        sourceIp_ = client_.peerAddress().toString();
        sourcePort_ = QString::number(client_.peerPort());
        dest_.sourceIp = client_.peerAddress();
        dest_.sourcePort = client_.peerPort();
        dest_.inPort = client_.localPort();
        dest_.inType = QLatin1String(typeName());
        dest_.inName = QLatin1String(listenerName());
    }
    if (inbound_ == Inbound::Http) {
        setDestination(requestHost_, requestPort_);
        co_await serveHttp();
        co_return;
    }
    const bool opened = co_await openRoute();
    if (!opened || !self || finished_ || !plane_)
        co_return;
    const bool sent =
        inbound_ == Inbound::Socks5 ? client_.send(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10))
        : inbound_ == Inbound::Socks4      ? client_.send(QByteArray("\x00\x5a\x00\x00\x00\x00\x00\x00", 8))
        : inbound_ == Inbound::HttpConnect ? client_.send("HTTP/1.1 200 Connection established\r\n\r\n")
                                           : true;
    if (!sent) {
        finish();
        co_return;
    }
    track();
    startRelay();
}

QCoro::Task<bool> ProxySession::openRoute() {
    QPointer<ProxySession> self(this);
    const bool tun = inbound_ == Inbound::Tun;
    const QString from = hostPort(sourceIp_, sourcePort_.toUShort());

    // A stream the core opened to itself (past the node check, say through
    // a name or an address of this machine) goes no further: each turn of such
    // a loop would hold two more sockets. (The device never carries the
    // core's own streams: they are marked and routed past it.)
    const auto clientEnd = [this] { return std::pair{client_.localAddress(), client_.localPort()}; };
    if (!tun &&
        plane_->ownEndpoints().isFromOwnSocket(client_.peerAddress(), client_.peerPort(), clientEnd)) {
        plane_->log(
            LogLevel::warning,
            QStringLiteral("[TCP] %1 --> %2 refused: the stream comes from this core itself")
                .arg(from, hostPort(dest_.host.isEmpty() ? dest_.ip.toString() : dest_.host, dest_.port)));
        refuse(502, 0x05);
        co_return false;
    }
    if (tun && !plane_->admitTunStream(dest_, from)) {
        refuse(502, 0x05);
        co_return false;
    }
    if (tun)
        plane_->nameProcess(dest_, dest_.ip, dest_.port);
    else
        plane_->nameProcess(dest_, client_.localAddress(), client_.localPort());
    route_ = co_await plane_->route(dest_);
    if (!self || finished_ || !plane_)
        co_return false;
    target_ = hostPort(dest_.host.isEmpty() ? dest_.ip.toString() : dest_.host, dest_.port);
    matched_ = route_.rule.isEmpty() ? QString()
                                     : QStringLiteral(" match %1(%2)").arg(route_.rule, route_.rulePayload);
    if (route_.reject) {
        plane_->log(LogLevel::info, QStringLiteral("[TCP] %1 --> %2%3 rejected by %4")
                                        .arg(from, target_, matched_, route_.chains.join(QLatin1Char('/'))));
        refuse(403, 0x02);
        co_return false;
    }
    if (!route_.error.isEmpty()) {
        plane_->log(LogLevel::warning, QStringLiteral("[TCP] %1%2: %3").arg(target_, matched_, route_.error));
        refuse(502, 0x01);
        co_return false;
    }

    // A name is sent on to upstream nodes as it is; a direct stream uses the
    // address the rules already looked up (or the core's DNS gave); a fake
    // address goes on as the name it stands for.
    const QString name = route_.host.isEmpty() ? dest_.host : route_.host;
    const QString dialHost = route_.direct() && !route_.address.isNull() ? route_.address.toString()
                             : route_.direct() && !dest_.ip.isNull() && route_.host.isEmpty()
                                 ? dest_.ip.toString()
                             : name.isEmpty() ? dest_.ip.toString()
                                              : name;
    const bool dialed = co_await dial(dialHost, target_, matched_);
    const bool open = dialed && !self.isNull() && !finished_ && plane_;
    co_return open;
}

void ProxySession::track() {
    tracked_ = true;
    plane_->sessionOpened(this);
    if (plane_->logs(LogLevel::info))
        plane_->log(LogLevel::info, QStringLiteral("[TCP] %1 --> %2%3 using %4")
                                        .arg(hostPort(sourceIp_, sourcePort_.toUShort()), target_, matched_,
                                             route_.chains.isEmpty() ? QStringLiteral("DIRECT")
                                                                     : route_.chains.join(QLatin1Char('/'))));
}

void ProxySession::untrack() {
    if (tracked_ && plane_)
        plane_->sessionClosed(this);
    tracked_ = false;
}

void ProxySession::setDestination(const QString &host, quint16 port) {
    const QHostAddress ip(host);
    if (ip.isNull()) {
        dest_.host = host;
    } else {
        dest_.host.clear();
        dest_.ip = ip;
    }
    dest_.port = port;
}

void ProxySession::limitFor(Step step, int ms) {
    step_ = step;
    limit_.startSingleShot(std::chrono::milliseconds(ms), [this] { limitPassed(); });
}

void ProxySession::limitPassed() {
    if (finished_)
        return;
    if (step_ == Step::Dial) {
        // The dial step says so in its log line and answers the client.
        timedOut_ = true;
        upstream_.abort();
    } else if (step_ == Step::Idle) {
        finish(); // a kept connection the client left unused
    } else if (inbound_ == Inbound::Http) {
        refuse(400, 0);
    } else {
        finish();
    }
}

void ProxySession::refuse(int httpStatus, char socksCode) {
    // A stream of the TUN device has no proxy protocol to answer in: it is
    // reset (see TunStack).
    if (inbound_ == Inbound::Tun || inbound_ == Inbound::Redir || inbound_ == Inbound::Tproxy)
        finish();
    else if (inbound_ == Inbound::Socks4)
        closeWith(QByteArray("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
    else if (inbound_ == Inbound::Socks5)
        closeWith(QByteArray("\x05", 1) + socksCode + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
    else if (httpStatus)
        closeWith(statusLine(httpStatus) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    else
        finish();
}

void ProxySession::closeWith(const QByteArray &answer) {
    // The answer still has to reach the client: the stream outlives the
    // session until the client has it, within a short limit.
    client_.closeWith(answer, refusalLingerMs);
    finish();
}

void ProxySession::close() {
    // Ended from outside (a dashboard's or the client's list): a slow reader
    // does not go on reading what was queued for it.
    const bool relayed = (relay_ && relay_->isOpen()) || (codecRelay_ && codecRelay_->isOpen());
    if (const int fd = relayed ? relayedClient_ : client_.descriptor(); fd >= 0 && !finished_) {
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    finish();
}

void ProxySession::finish() {
    if (finished_)
        return;
    if (inbound_ == Inbound::Http)
        settleDownload(true);
    finished_ = true;
    settle_.stop();
    if (plane_)
        plane_->streamEnded();
    if (tracked_ && plane_)
        plane_->sessionClosed(this);
    tracked_ = false;
    // Whatever is still open ends now, not when the session object goes.
    limit_.stop();
    if (relay_)
        relay_->close();
    if (codecRelay_)
        codecRelay_->close();
    if (bridge_)
        bridge_->close();
    for (int &end : pipe_)
        if (end >= 0)
            ::close(std::exchange(end, -1));
    if (nodeSocket_)
        nodeSocket_->abort();
    // Last: a hand-shake waiting on either stream resumes now and sees the end.
    upstream_.abort();
    client_.abort();
    deleteLater();
}

} // namespace kerravo::corepeer
