#include "proxy_session.h"

#include "lan_peer_guard.h"
#include "system_lookup.h"

#include "codec_relay.h"
#include "data_plane.h"
#include "epoll_dispatcher.h"
#include "fd_relay.h"
#include "json_fields.h"
#include "outbound_dialer.h"
#include "socket_io.h"
#include "socks_udp_relay.h"

#include <QUrl>
#include <QUuid>

#include <cctype>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

constexpr int maxRequestHead = 64 * 1024;
// A body past this size is bulk: its splices go through a pipe of bulkPipe bytes.
constexpr qint64 bulkBody = 256 * 1024;
constexpr qint64 bulkPipe = 1024 * 1024;
constexpr int refusalLingerMs = 5000;

// A node that refused the stream outright is down: its groups test it at once.
bool refusedText(const QString &error) {
    return error.contains(QLatin1String("connection refused"), Qt::CaseInsensitive);
}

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

// "host:port" or "[v6]:port" of a CONNECT target.
bool splitAuthority(const QString &authority, QString &host, quint16 &port) {
    QString h;
    QString p;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0 || authority.mid(close + 1, 1) != QLatin1String(":"))
            return false;
        h = authority.mid(1, close - 1);
        p = authority.mid(close + 2);
    } else {
        const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            return false;
        h = authority.left(colon);
        p = authority.mid(colon + 1);
    }
    bool ok = false;
    const uint value = p.toUInt(&ok);
    if (!ok || value == 0 || value > 65535 || h.isEmpty())
        return false;
    host = h;
    port = static_cast<quint16>(value);
    return true;
}

void setDestination(Destination &dest, const QString &host, quint16 port) {
    const QHostAddress ip(host);
    if (ip.isNull()) {
        dest.host = host;
    } else {
        dest.host.clear();
        dest.ip = ip;
    }
    dest.port = port;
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

ProxySession::Record ProxySession::record() const {
    Record r;
    r.id = id_;
    r.type = inbound_ == Inbound::Socks5        ? "Socks5"
             : inbound_ == Inbound::HttpConnect ? "HTTPConnect"
             : inbound_ == Inbound::Tun         ? "Tun"
             : inbound_ == Inbound::Socks4      ? "Socks4"
             : inbound_ == Inbound::Redir       ? "Redir"
             : inbound_ == Inbound::Tproxy      ? "TProxy"
                                                : "HTTP";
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
    metadata.emplace("uid", 0);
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
    }
    if (inbound_ == Inbound::Http) {
        setDestination(dest_, requestHost_, requestPort_);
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

QCoro::Task<bool> ProxySession::dial(QString host, QString target, QString matched) {
    // A failed dial names the node, the first of the chain, not the group that led to it.
    const QString via = route_.chains.value(0);
    // A direct stream to an address, and one through nodes that wrap the
    // stream in layers of their own, open on a descriptor of their own; the
    // rest (names, HTTP and SOCKS nodes) through the dialer.
    QHostAddress address = route_.hops.empty() ? QHostAddress(host) : QHostAddress();
    quint16 port = dest_.port;
    QStringList notices;
    // A plain request through an http node goes to the node as it came, in
    // absolute form: the stream ends at the node, not at the origin.
    forwardToNode_ = inbound_ == Inbound::Http && !route_.hops.empty() &&
                     jsonText(route_.hops.back(), "type").toLower() == QLatin1String("http");
    if (forwardToNode_) {
        const json node = route_.hops.back();
        const std::vector<json> before(route_.hops.begin(), route_.hops.end() - 1);
        const QString resolved = jsonText(node, OutboundDialer::resolvedServerKey);
        host = resolved.isEmpty() ? jsonText(node, "server") : resolved;
        port = static_cast<quint16>(jsonText(node, "port").toUInt());
        const QString reason = OutboundDialer::unsupportedReason(node);
        const QString user = jsonText(node, "username");
        nodeAuthorization_.clear();
        if (!user.isEmpty())
            nodeAuthorization_ = "Proxy-Authorization: Basic " +
                                 (user + QLatin1Char(':') + jsonText(node, "password")).toUtf8().toBase64() +
                                 "\r\n";
        QPointer<ProxySession> self(this);
        DialResult dialed;
        if (reason.isEmpty())
            dialed = co_await OutboundDialer::dial(before, host, port, DataPlane::dialLimitMs,
                                                   plane_->ownEndpoints());
        else
            dialed.error = reason;
        if (!self || finished_ || !plane_)
            co_return false;
        if (dialed.socket &&
            plane_->ownEndpoints().isOwnListener(dialed.socket->peerAddress(), dialed.socket->peerPort())) {
            dialed.socket.reset();
            dialed.error = QStringLiteral("via \"%1\": %2 is a port of this core itself")
                               .arg(jsonText(node, "name"), hostPort(host, port));
        }
        if (!dialed.socket) {
            plane_->log(
                reason.isEmpty() ? LogLevel::warning : LogLevel::error,
                QStringLiteral("[TCP] dial %1%2 to %3 error: %4").arg(via, matched, target, dialed.error));
            plane_->reportDialFailure(route_.chains, refusedText(dialed.error));
            refuse(502, 0x05);
            co_return false;
        }
        codec_ = std::move(dialed.codec);
        early_ = std::move(dialed.early);
        nodeSocket_ = dialed.socket.release();
        nodeSocket_->setParent(this);
        remote_ = hostPort(nodeSocket_->peerAddress().toString(), nodeSocket_->peerPort());
        co_return true;
    }
    if (!route_.hops.empty()) {
        OutboundDialer::LayeredChain chain = OutboundDialer::layeredChain(route_.hops, host, dest_.port);
        if (chain.codec && chain.codec->layerError().isEmpty()) {
            // A node at one of the core's own ports would bring the stream
            // back into the core, which would send it to the node again.
            if (plane_->ownEndpoints().isOwnListener(chain.server, chain.port)) {
                plane_->log(LogLevel::warning,
                            QStringLiteral(
                                "[TCP] dial %1%2 to %3 error: via \"%4\": %5 is a port of this core itself")
                                .arg(via, matched, target, jsonText(route_.hops.front(), "name"),
                                     hostPort(chain.server.toString(), chain.port)));
                refuse(502, 0x05);
                co_return false;
            }
            address = chain.server;
            port = chain.port;
            codec_ = std::move(chain.codec);
            notices = chain.notices;
        }
    }
    if (route_.hops.empty() && inbound_ != Inbound::Tun) {
        const bool allowed = co_await mayReachDirectly(host, address, target, matched);
        if (!allowed || finished_)
            co_return false;
    }
    // A direct stream to a name with several addresses tries them all at once;
    // a client of another machine dials only the address its check passed.
    const QHostAddress peer = client_.peerAddress();
    const bool localClient = inbound_ == Inbound::Tun || peer.isNull() || isThisMachine(peer);
    const bool concurrent = route_.hops.empty() && plane_->tcpConcurrent() && localClient &&
                            (address.isNull() || !route_.alternatives.empty());
    if (!address.isNull() || concurrent) {
        limitFor(Step::Dial, DataPlane::dialLimitMs);
        bool connected = false;
        QString failure;
        if (concurrent) {
            std::vector<QHostAddress> all;
            if (!address.isNull()) {
                all.push_back(address);
                all.insert(all.end(), route_.alternatives.begin(), route_.alternatives.end());
            }
            QPointer<ProxySession> self(this);
            const RacedConnect raced =
                co_await OutboundDialer::connectFirst(host, std::move(all), port, DataPlane::dialLimitMs);
            if (!self || finished_) {
                if (raced.fd >= 0)
                    closeStream(raced.fd);
                co_return false;
            }
            connected = raced.fd >= 0;
            if (connected)
                upstream_.adopt(raced.fd);
            failure = raced.error;
        } else {
            upstream_.startConnect(address, port);
            connected = co_await upstream_.connected();
            failure = upstream_.error();
        }
        if (finished_)
            co_return false;
        if (!connected) {
            limit_.stop();
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] dial %1%2 to %3 error: connect to %4: %5")
                            .arg(via, matched, target,
                                 hostPort(address.isNull() ? host : address.toString(), port),
                                 timedOut_ ? QStringLiteral("timed out") : failure));
            if (!route_.hops.empty())
                plane_->reportDialFailure(route_.chains, !timedOut_ && refusedText(failure));
            refuse(502, 0x05);
            co_return false;
        }
        // Known as the core's own before the node hears where to go: a node
        // on this machine may at once connect through the TUN device.
        ownStream_ = plane_->ownEndpoints().trackOutgoing(upstream_.localAddress(), upstream_.localPort(),
                                                          upstream_.peerAddress(), upstream_.peerPort());
        const bool shaken = co_await shakeHands(host, target, matched);
        limit_.stop();
        if (finished_ || !shaken)
            co_return false;
        for (const QString &notice : notices)
            plane_->noticeOnce(notice);
        remote_ = hostPort(upstream_.peerAddress().toString(), upstream_.peerPort());
        co_return true;
    }
    QPointer<ProxySession> self(this);
    DialResult dialed = co_await OutboundDialer::dial(route_.hops, host, dest_.port, DataPlane::dialLimitMs,
                                                      plane_->ownEndpoints());
    if (!self || finished_ || !plane_)
        co_return false;
    if (!dialed.socket) {
        const bool unsupported =
            !route_.hops.empty() && dialed.error.contains(QLatin1String("cannot carry traffic"));
        plane_->log(
            unsupported ? LogLevel::error : LogLevel::warning,
            QStringLiteral("[TCP] dial %1%2 to %3 error: %4").arg(via, matched, target, dialed.error));
        if (!route_.hops.empty())
            plane_->reportDialFailure(route_.chains, refusedText(dialed.error));
        refuse(502, 0x05);
        co_return false;
    }
    for (const QString &notice : dialed.notices)
        plane_->noticeOnce(notice);
    codec_ = std::move(dialed.codec);
    early_ = std::move(dialed.early);
    nodeSocket_ = dialed.socket.release();
    nodeSocket_->setParent(this);
    remote_ = hostPort(nodeSocket_->peerAddress().toString(), nodeSocket_->peerPort());
    co_return true;
}

QCoro::Task<bool> ProxySession::mayReachDirectly(QString host, QHostAddress &address, QString target,
                                                 QString matched) {
    // A client on this machine goes anywhere; one of another machine never
    // reaches this one. Its name is looked up here, and the stream then goes
    // to the address that was checked.
    const QHostAddress peer = client_.peerAddress();
    if (peer.isNull() || isThisMachine(peer))
        co_return true;
    QPointer<ProxySession> self(this);
    if (address.isNull()) {
        const QHostAddress found = co_await systemLookUpFirst(host, this);
        if (!self || finished_)
            co_return false;
        if (found.isNull()) {
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] dial DIRECT%1 to %2 error: %3 has no address")
                            .arg(matched, target, host));
            refuse(502, 0x04);
            co_return false;
        }
        address = found;
    }
    if (const QString refusal = lanPeerRefusal(peer, address); !refusal.isEmpty()) {
        plane_->log(LogLevel::warning,
                    QStringLiteral("[TCP] %1 --> %2%3 refused: %4")
                        .arg(hostPort(peer.toString(), client_.peerPort()), target, matched, refusal));
        refuse(403, 0x02);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> ProxySession::shakeHands(QString host, QString target, QString matched) {
    // Layers whose headers wait for the first bytes have nothing to say yet.
    if (!codec_)
        co_return true;
    const QByteArray hello = codec_->start();
    QString error = codec_->layerError();
    if (error.isEmpty() && (!hello.isEmpty() || !codec_->ready())) {
        QPointer<ProxySession> self(this);
        error = co_await runHandshake(upstream_, codec_.get(), hello, &early_);
        if (!self || finished_)
            co_return false;
        if (!error.isEmpty() && timedOut_)
            error = QStringLiteral("hand-shake timed out");
    }
    if (error.isEmpty())
        co_return true;
    plane_->log(LogLevel::warning,
                QStringLiteral("[TCP] dial %1%2 to %3 error: via \"%4\" to %5: %6")
                    .arg(route_.chains.value(0), matched, target, jsonText(route_.hops.back(), "name"),
                         hostPort(host, dest_.port), error));
    plane_->reportDialFailure(route_.chains, false);
    refuse(502, 0x05);
    co_return false;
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

QCoro::Task<bool> ProxySession::readSocksRequest() {
    inbound_ = Inbound::Socks5;
    QByteArray &in = client_.inbox();
    const bool greeted = co_await client_.fill(2);
    if (!greeted)
        co_return false;
    const qsizetype methods = quint8(in.at(1));
    const bool listed = co_await client_.fill(2 + methods);
    if (!listed)
        co_return false;
    if (!in.mid(2, methods).contains('\x00')) {
        closeWith(QByteArray("\x05\xff", 2));
        co_return false;
    }
    in.remove(0, 2 + methods);
    if (!client_.send(QByteArray("\x05\x00", 2)))
        co_return false;
    const bool asked = co_await client_.fill(4);
    if (!asked || in.at(0) != 0x05)
        co_return false;
    // CONNECT, and UDP ASSOCIATE (whose address is where the client's
    // datagrams will come from, all zeros when it does not know yet).
    const bool associate = in.at(1) == 0x03;
    if (in.at(1) != 0x01 && !associate) {
        refuse(0, 0x07);
        co_return false;
    }
    // The whole request with its port, by the type of its address.
    qsizetype size = 0;
    switch (in.at(3)) {
    case 0x01:
        size = 4 + 4 + 2;
        break;
    case 0x03: {
        const bool named = co_await client_.fill(5);
        if (!named || in.at(4) == 0)
            co_return false;
        size = 5 + quint8(in.at(4)) + 2;
        break;
    }
    case 0x04:
        size = 4 + 16 + 2;
        break;
    default:
        refuse(0, 0x08);
        co_return false;
    }
    const bool whole = co_await client_.fill(size);
    if (!whole)
        co_return false;
    QString host;
    if (in.at(3) == 0x01) {
        const auto *a = reinterpret_cast<const uchar *>(in.constData() + 4);
        host = QHostAddress(quint32(a[0]) << 24 | quint32(a[1]) << 16 | quint32(a[2]) << 8 | quint32(a[3]))
                   .toString();
    } else if (in.at(3) == 0x03) {
        host = QString::fromUtf8(in.mid(5, quint8(in.at(4))));
    } else {
        host = QHostAddress(reinterpret_cast<const quint8 *>(in.constData() + 4)).toString();
    }
    const quint16 p = static_cast<quint16>(quint8(in.at(size - 2)) << 8 | quint8(in.at(size - 1)));
    in.remove(0, size);
    if (associate) {
        associate_ = true;
        dest_.port = p;
        co_return true;
    }
    if (p == 0 || host.isEmpty()) {
        refuse(0, 0x01);
        co_return false;
    }
    setDestination(dest_, host, p);
    co_return true;
}

QCoro::Task<> ProxySession::associate() {
    limit_.stop();
    QPointer<ProxySession> self(this);
    sourceIp_ = client_.peerAddress().toString();
    sourcePort_ = QString::number(client_.peerPort());
    const QString from = hostPort(sourceIp_, client_.peerPort());
    auto *relay = new SocksUdpRelay(plane_, client_.peerAddress(), dest_.port, this);
    QString error;
    if (!relay->open(client_.localAddress(), error)) {
        plane_->log(LogLevel::warning,
                    QStringLiteral("[UDP] %1 socks5 UDP associate refused: %2").arg(from, error));
        refuse(0, 0x01);
        co_return;
    }
    if (!client_.send(relay->reply())) {
        finish();
        co_return;
    }
    if (plane_->logs(LogLevel::debug))
        plane_->log(LogLevel::debug,
                    QStringLiteral("[UDP] %1 socks5 UDP associate at %2").arg(from, relay->boundText()));
    // The association lasts while its control connection does; what the
    // client sends there means nothing.
    for (;;) {
        const bool more = co_await client_.readMore();
        if (!self || finished_)
            co_return;
        if (!more)
            break;
        client_.inbox().clear();
    }
    finish();
}

QCoro::Task<bool> ProxySession::readHttpRequest() {
    inbound_ = Inbound::Http;
    bool malformed = false;
    const bool read = co_await readHead(client_, request_, malformed);
    if (finished_)
        co_return false;
    if (!read || !request_.first[2].startsWith("HTTP/")) {
        if (malformed || read)
            refuse(400, 0);
        co_return false;
    }
    const QByteArray &method = request_.first[0];
    if (method == "CONNECT") {
        inbound_ = Inbound::HttpConnect;
        QString host;
        quint16 port = 0;
        if (!splitAuthority(QString::fromUtf8(request_.first[1]), host, port)) {
            refuse(400, 0);
            co_return false;
        }
        setDestination(dest_, host, port);
        co_return true;
    }
    // A proxy is asked in absolute form: each request names its origin.
    const QUrl url(QString::fromUtf8(request_.first[1]), QUrl::StrictMode);
    const int port = url.port(80);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || port <= 0 ||
        port > 65535) {
        refuse(400, 0);
        co_return false;
    }
    requestHost_ = url.host();
    requestPort_ = static_cast<quint16>(port);
    requestPath_ = url.path(QUrl::FullyEncoded).toUtf8();
    if (requestPath_.isEmpty())
        requestPath_ = "/";
    if (url.hasQuery())
        requestPath_ += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    co_return true;
}

QCoro::Task<bool> ProxySession::readHead(FdStream &from, HttpHead &head, bool &malformed) {
    QByteArray &in = from.inbox();
    qsizetype scanned = 0;
    for (;;) {
        const qsizetype end = in.indexOf("\r\n\r\n", std::max<qsizetype>(0, scanned - 3));
        if (end >= 0 && end + 4 <= maxRequestHead) {
            const QByteArray text = in.left(end);
            in.remove(0, end + 4);
            malformed = !parseHttpHead(text, head);
            co_return !malformed;
        }
        if (end >= 0 || in.size() >= maxRequestHead) {
            malformed = true;
            co_return false;
        }
        scanned = in.size();
        // Only a head cut short is malformed; a stream that ends between
        // messages is done.
        const bool started = !in.isEmpty();
        const bool more = co_await from.readMore();
        if (!more) {
            malformed = started;
            co_return false;
        }
    }
}

QCoro::Task<> ProxySession::serveHttp() {
    QPointer<ProxySession> self(this);
    bool reused = false;
    for (;;) {
        if (!upstream_.isOpen()) {
            const bool opened = co_await openRoute();
            if (!opened || !self || finished_ || !plane_)
                co_return;
            if (!takeHttpUpstream()) {
                finish();
                co_return;
            }
            track();
            reused = false;
        }
        const Exchange outcome = co_await exchange(reused);
        if (!self || finished_ || outcome == Exchange::HandedOver)
            co_return;
        if (outcome == Exchange::Ended) {
            finish();
            co_return;
        }
        if (outcome == Exchange::Retry) {
            // The origin closed its kept connection as the request went out:
            // the same request on a new one.
            endUpstreamConnection();
            continue;
        }
        // The next request on the client's connection, routed by its own target.
        settleLater();
        limitFor(Step::Idle, DataPlane::handshakeLimitMs);
        const bool more = co_await client_.fill(1);
        if (!self || finished_)
            co_return;
        if (!more) {
            finish();
            co_return;
        }
        limitFor(Step::Request, DataPlane::handshakeLimitMs);
        const bool read = co_await readHttpRequest();
        if (!self || finished_ || !plane_)
            co_return;
        if (!read || inbound_ != Inbound::Http) {
            // A CONNECT after plain requests is a client's tunnel of its own:
            // refused rather than started on a connection half-used.
            if (!finished_)
                refuse(400, 0);
            co_return;
        }
        limit_.stop();
        const bool sameTarget =
            requestPort_ == dest_.port &&
            (dest_.host.isEmpty() ? QHostAddress(requestHost_) == dest_.ip : requestHost_ == dest_.host);
        if (sameTarget && upstream_.isOpen() && !upstreamEnded()) {
            reused = true;
            continue;
        }
        // Another origin: the connection to the last one ends.
        endUpstreamConnection();
        dest_.host.clear();
        dest_.ip = QHostAddress();
        setDestination(dest_, requestHost_, requestPort_);
    }
}

QCoro::Task<ProxySession::Exchange> ProxySession::exchange(bool reused) {
    QPointer<ProxySession> self(this);
    const HttpBody body = requestBody(request_);
    if (body.kind == HttpBody::Invalid) {
        refuse(400, 0);
        co_return Exchange::Ended;
    }
    const QByteArray &method = request_.first[0];
    const QByteArray &version = request_.first[2];
    const bool upgrade = asksWebSocket(request_);
    bool clientKeeps = keepsAlive(request_, true) && !upgrade;

    // The origin gets the request in its own form (an http node the absolute
    // one), without what was meant for the proxy.
    QByteArray head = method + ' ' + (forwardToNode_ ? request_.first[1] : requestPath_) + ' ' + version +
                      "\r\n" + endToEndFields(request_, upgrade);
    if (!request_.has("host"))
        head += "Host: " + hostPort(requestHost_, requestPort_).toUtf8() + "\r\n";
    if (forwardToNode_)
        head += nodeAuthorization_;
    if (upgrade)
        head += "Connection: Upgrade\r\n";
    else if (!clientKeeps)
        head += "Connection: close\r\n";
    else if (version == "HTTP/1.0")
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    // An http node answers a new connection's first request as its hand-shake,
    // within the hand-shake's limit (from the end of what the client sends).
    const bool answerLimited = forwardToNode_ && !reused;
    if (answerLimited && body.kind == HttpBody::None)
        limitFor(Step::Dial, DataPlane::handshakeLimitMs);
    if (!sendCounted(upstream_, head, true))
        co_return Exchange::Ended;

    // A client that waits for "100 Continue" sends its body once the origin asks for it.
    const bool waitsToSend = body.kind != HttpBody::None && request_.lists("expect", "100-continue");
    bool bodySent = !waitsToSend;
    if (!waitsToSend) {
        const bool sent = co_await carryBody(client_, upstream_, body, true);
        if (!self || finished_)
            co_return Exchange::Ended;
        if (!sent)
            co_return Exchange::Ended;
    }

    HttpHead response;
    if (answerLimited && body.kind != HttpBody::None)
        limitFor(Step::Dial, DataPlane::handshakeLimitMs);
    for (;;) {
        bool malformed = false;
        const bool answered = co_await readHead(upstream_, response, malformed);
        if (!self || finished_)
            co_return Exchange::Ended;
        limit_.stop();
        if (!answered || !response.first[0].startsWith("HTTP/")) {
            if (!answered && !malformed && !timedOut_ && reused && body.kind == HttpBody::None)
                co_return Exchange::Retry;
            const QString why = timedOut_               ? QStringLiteral("no answer: timed out")
                                : malformed || answered ? QStringLiteral("the answer is malformed")
                                                        : QStringLiteral("closed without an answer");
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] %1 to %2%3 error: %4")
                            .arg(route_.chains.value(0, QStringLiteral("DIRECT")), target_, matched_, why));
            if (!route_.hops.empty() && timedOut_)
                plane_->reportDialFailure(route_.chains, false);
            refuse(502, 0);
            co_return Exchange::Ended;
        }
        const int status = response.status();
        if (status < 100 || status >= 200 || status == 101)
            break;
        // Interim answers pass on; a 100 lets the body go.
        const QByteArray interim = response.first[0] + ' ' + response.first[1] + ' ' + response.first[2] +
                                   "\r\n" + endToEndFields(response, false) + "\r\n";
        if (!sendCounted(client_, interim, false))
            co_return Exchange::Ended;
        if (status == 100 && !bodySent) {
            bodySent = true;
            const bool sent = co_await carryBody(client_, upstream_, body, true);
            if (!self || finished_ || !sent)
                co_return Exchange::Ended;
        }
    }
    // An origin that answered without asking for the body: the client may
    // still send it, so its connection cannot carry another request.
    clientKeeps = clientKeeps && bodySent;

    const QByteArray status = response.first[0] + ' ' + response.first[1] + ' ' + response.first[2] + "\r\n";
    if (forwardToNode_ && response.status() == 407) {
        // The node's credentials are the core's, not the client's: the
        // client is not asked for them.
        plane_->log(
            LogLevel::warning,
            QStringLiteral("[TCP] dial %1%2 to %3 error: via \"%4\": the node refused its credentials: %5")
                .arg(route_.chains.value(0), matched_, target_, jsonText(route_.hops.back(), "name"),
                     QString::fromLatin1(status.trimmed())));
        refuse(502, 0);
        co_return Exchange::Ended;
    }
    if (response.status() == 101) {
        if (!upgrade) {
            refuse(502, 0);
            co_return Exchange::Ended;
        }
        // A switched protocol is the two ends' own from here on.
        handOver(status + endToEndFields(response, true) + "Connection: Upgrade\r\n\r\n", false);
        co_return Exchange::HandedOver;
    }
    const HttpBody answer = responseBody(response, method);
    if (answer.kind == HttpBody::Invalid) {
        refuse(502, 0);
        co_return Exchange::Ended;
    }
    // The client's connection stays for another request where both sides
    // keep theirs: an origin that closes (or a body that ends with its
    // stream) closes the client's too, and says so.
    const bool untilClose = answer.kind == HttpBody::UntilClose;
    const bool keep = clientKeeps && keepsAlive(response, false) && !untilClose;
    QByteArray answerHead = status + endToEndFields(response, false);
    if (!keep)
        answerHead += "Connection: close\r\n";
    else if (version == "HTTP/1.0")
        answerHead += "Connection: keep-alive\r\n";
    answerHead += "\r\n";
    if (untilClose) {
        // The answer ends when the origin closes: so does the client's connection.
        handOver(answerHead, true);
        co_return Exchange::HandedOver;
    }
    if (!sendCounted(client_, answerHead, false))
        co_return Exchange::Ended;
    const bool carried = co_await carryBody(upstream_, client_, answer, false);
    if (!self || finished_ || !carried)
        co_return Exchange::Ended;
    const bool out = co_await client_.drained();
    if (!self || finished_ || !out)
        co_return Exchange::Ended;
    if (!keep) {
        // A client that sends nothing more is closed at once; one that does
        // (a request past its "close") would reset what it has not read yet.
        char next = 0;
        const ssize_t waiting = ::recv(client_.descriptor(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
        if (waiting > 0 || !client_.inbox().isEmpty())
            closeWith(QByteArray());
        co_return Exchange::Ended;
    }
    co_return Exchange::Next;
}

bool ProxySession::takeHttpUpstream() {
    QByteArray fromUpstream;
    const int fd = takeUpstream(fromUpstream);
    if (fd < 0)
        return false;
    if (plane_)
        plane_->keepAlive().apply(fd);
    int plain = fd;
    if (codec_) {
        // The node's layers run on a relay of their own; the exchange reads
        // and writes the plain side of a local pair.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
            closeStream(fd);
            return false;
        }
        bridge_ = new CodecRelay(
            pair[0], fd, std::move(codec_), QByteArray(), fromUpstream, [](qint64, qint64) {},
            DataPlane::handshakeLimitMs, this);
        CodecRelay *bridge = bridge_;
        connect(bridge_, &CodecRelay::finished, this, [this, bridge] {
            if (!finished_)
                sayWhyNodeEnded(bridge);
        });
        fromUpstream.clear();
        plain = pair[1];
    }
    upstream_.adopt(plain);
    upstream_.inbox() = fromUpstream;
    return true;
}

void ProxySession::dropUpstream() {
    upstream_.abort();
    upstream_.inbox().clear();
    if (bridge_) {
        bridge_->disconnect(this); // its end is ours, not the node's
        bridge_->close();
        bridge_->deleteLater();
        bridge_ = nullptr;
    }
    if (nodeSocket_) {
        nodeSocket_->abort();
        nodeSocket_->deleteLater();
        nodeSocket_ = nullptr;
    }
    codec_.reset();
    early_.clear();
    ownStream_.reset();
    timedOut_ = false;
}

bool ProxySession::upstreamEnded() {
    // An origin that closed its kept connection since its last answer (or
    // sent what nobody asked for) is not asked again on it.
    char next = 0;
    const ssize_t n = ::recv(upstream_.descriptor(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !upstream_.inbox().isEmpty();
}

void ProxySession::endUpstreamConnection() {
    // Listed as ended, with all it handed on; what the client's connection
    // carries next is listed as a connection of its own.
    settleDownload(true);
    untrack();
    dropUpstream();
    id_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    up_ = 0;
    down_ = 0;
    lastUp_ = lastDown_ = upSpeed_ = downSpeed_ = 0;
    startMs_ = Clock::instance().nowMs();
    handedDown_ = countedDown_ = 0;
    route_ = Route();
    remote_.clear();
}

void ProxySession::counted(qint64 up, qint64 down) {
    up_ += up;
    if (plane_ && up)
        plane_->countTraffic(up, 0, proxied());
    if (down) {
        handedDown_ += down;
        settleDownload(false);
    }
}

void ProxySession::settleDownload(bool ending) {
    // What the client's system has not had acknowledged yet is still on its
    // way: a client that reads slowly has not received it.
    int unsent = 0;
    const int fd = client_.descriptor();
    if (ending || fd < 0 || ::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent < 0)
        unsent = 0;
    const qint64 delivered = handedDown_ - std::min<qint64>(unsent, handedDown_);
    if (delivered > countedDown_) {
        const qint64 bytes = delivered - countedDown_;
        countedDown_ = delivered;
        down_ += bytes;
        if (plane_)
            plane_->countTraffic(0, bytes, proxied());
    }
}

void ProxySession::settleLater() {
    // A reader that takes the rest wakes nothing here: looked at again soon
    // while the session waits.
    if (countedDown_ < handedDown_ && !settle_.isActive())
        settle_.startSingleShot(std::chrono::milliseconds(250), [this] {
            if (finished_)
                return;
            settleDownload(false);
            settleLater();
        });
}

bool ProxySession::sendCounted(FdStream &to, const QByteArray &bytes, bool upload) {
    if (!to.send(bytes))
        return false;
    counted(upload ? bytes.size() : 0, upload ? 0 : bytes.size());
    return true;
}

QCoro::Task<bool> ProxySession::carry(FdStream &from, FdStream &to, qint64 count, bool upload) {
    QPointer<ProxySession> self(this);
    QByteArray &in = from.inbox();
    bool spliced = true;
    while (count > 0) {
        // What was read already goes first.
        if (!in.isEmpty()) {
            const qsizetype n = std::min<qint64>(count, in.size());
            const QByteArray piece = in.left(n);
            in.remove(0, n);
            if (!sendCounted(to, piece, upload))
                co_return false;
            count -= n;
            continue;
        }
        settleLater();
        const bool out = co_await to.drained();
        if (!self || finished_ || !out)
            co_return false;
        if (spliced && pipe_[0] < 0 && ::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
            spliced = false;
        if (!spliced) {
            const bool more = co_await from.readMore();
            if (!self || finished_ || !more)
                co_return false;
            continue;
        }
        // A bulk body takes a larger pipe, once (refused past the user's
        // share of pipe room, it keeps the system's size).
        if (!pipeGrown_ && count > bulkBody) {
            pipeGrown_ = true;
            if (const int size = ::fcntl(pipe_[1], F_SETPIPE_SZ, int(bulkPipe)); size > 0)
                pipeRoom_ = size;
        }
        const ssize_t n = ::splice(from.descriptor(), nullptr, pipe_[1], nullptr,
                                   static_cast<size_t>(std::min<qint64>(count, pipeRoom_)),
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n == 0)
            co_return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const bool ready = co_await from.readable();
                if (!self || finished_ || !ready)
                    co_return false;
                continue;
            }
            if (errno != EINVAL)
                co_return false;
            spliced = false; // a socket that does not splice
            continue;
        }
        for (qint64 left = n; left > 0;) {
            const ssize_t m = ::splice(pipe_[0], nullptr, to.descriptor(), nullptr, static_cast<size_t>(left),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (m > 0) {
                left -= m;
            } else if (m < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                settleLater();
                const bool room = co_await to.writable();
                if (!self || finished_ || !room)
                    co_return false;
            } else if (m < 0 && errno == EINTR) {
                continue;
            } else {
                co_return false;
            }
        }
        counted(upload ? n : 0, upload ? 0 : n);
        count -= n;
    }
    co_return true;
}

QCoro::Task<bool> ProxySession::carryBody(FdStream &from, FdStream &to, HttpBody body, bool upload) {
    if (body.kind == HttpBody::Length) {
        const bool carried = co_await carry(from, to, body.length, upload);
        co_return carried;
    }
    if (body.kind == HttpBody::Chunked) {
        const bool carried = co_await carryChunked(from, to, upload);
        co_return carried;
    }
    co_return true;
}

QCoro::Task<bool> ProxySession::readLine(FdStream &from, QByteArray &line) {
    QByteArray &in = from.inbox();
    for (;;) {
        const qsizetype end = in.indexOf("\r\n");
        if (end >= 0) {
            line = in.left(end + 2);
            in.remove(0, end + 2);
            co_return true;
        }
        if (in.size() > maxRequestHead)
            co_return false;
        const bool more = co_await from.readMore();
        if (!more)
            co_return false;
    }
}

QCoro::Task<bool> ProxySession::carryChunked(FdStream &from, FdStream &to, bool upload) {
    QPointer<ProxySession> self(this);
    // The chunks pass as they are: size lines, data, the last chunk and the
    // trailer fields.
    for (;;) {
        QByteArray line;
        const bool read = co_await readLine(from, line);
        if (!self || finished_ || !read || !sendCounted(to, line, upload))
            co_return false;
        QByteArray digits = line.left(line.size() - 2);
        if (const qsizetype semicolon = digits.indexOf(';'); semicolon >= 0)
            digits.truncate(semicolon);
        digits = digits.trimmed();
        bool ok = !digits.isEmpty() && digits.size() <= 15;
        for (const char c : digits)
            ok = ok && std::isxdigit(static_cast<unsigned char>(c));
        if (!ok)
            co_return false;
        const qint64 size = digits.toLongLong(nullptr, 16);
        if (size == 0)
            break;
        const bool carried = co_await carry(from, to, size + 2, upload); // with its CRLF
        if (!self || finished_ || !carried)
            co_return false;
    }
    for (;;) {
        QByteArray line;
        const bool read = co_await readLine(from, line);
        if (!self || finished_ || !read || !sendCounted(to, line, upload))
            co_return false;
        if (line == "\r\n")
            co_return true;
    }
}

void ProxySession::handOver(const QByteArray &toClient, bool endWithAnswer) {
    // What waits in either outbox was counted when it was sent; the relay
    // counts from here on.
    settleDownload(true);
    const QByteArray fromClient = std::exchange(client_.inbox(), QByteArray());
    const QByteArray fromUpstream = std::exchange(upstream_.inbox(), QByteArray());
    counted(fromClient.size(), toClient.size() + fromUpstream.size());
    const QByteArray toUpstream = upstream_.takeOutbox() + fromClient;
    const QByteArray down = client_.takeOutbox() + toClient + fromUpstream;
    const int client = client_.release();
    const int upstream = upstream_.release();
    relayedClient_ = client;
    if (plane_)
        plane_->keepAlive().apply(client);
    if (client < 0 || upstream < 0) {
        if (client >= 0)
            closeStream(client);
        if (upstream >= 0)
            closeStream(upstream);
        finish();
        return;
    }
    const auto count = [this](qint64 up, qint64 down) {
        up_ += up;
        down_ += down;
        if (plane_)
            plane_->countTraffic(up, down, proxied());
    };
    relay_ = new FdRelay(client, upstream, toUpstream, down, count, this);
    if (endWithAnswer)
        relay_->endWithAnswer();
    connect(relay_, &FdRelay::finished, this, &ProxySession::finish);
    if (!relay_->isOpen())
        finish();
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

int ProxySession::takeUpstream(QByteArray &fromUpstream) {
    if (!nodeSocket_) {
        // What the node sent with the end of its hand-shake.
        fromUpstream = std::exchange(early_, QByteArray());
        return upstream_.release();
    }
    nodeSocket_->flush();
    if (nodeSocket_->bytesToWrite() > 0 || nodeSocket_->state() != QAbstractSocket::ConnectedState)
        return -1;
    fromUpstream = nodeSocket_->readAll();
    if (codec_) {
        // What the node sent after its hand-shake still passes its layers.
        QByteArray reply;
        QByteArray plain = std::exchange(early_, QByteArray());
        if (!fromUpstream.isEmpty() && !codec_->decode(fromUpstream, plain, reply))
            return -1;
        fromUpstream = plain;
        if (!reply.isEmpty() && nodeSocket_->write(reply) != reply.size())
            return -1;
        nodeSocket_->flush();
    }
    // The socket object stays while its stream is used: the plane knows the
    // stream as the core's own for as long as it lives.
    const int upstream = ::dup(static_cast<int>(nodeSocket_->socketDescriptor()));
    nodeSocket_->abort();
    return upstream;
}

void ProxySession::startRelay() {
    // What came after the hand-shakes is passed on first, then the relay owns
    // the streams: the client's request past its head, a reply the client's
    // socket had no room for yet, what the node sent after its hand-shake.
    const QByteArray toUpstream = std::exchange(client_.inbox(), QByteArray());
    QByteArray fromUpstream;
    const int upstream = takeUpstream(fromUpstream);
    if (upstream < 0) {
        finish();
        return;
    }
    up_ += toUpstream.size();
    down_ += fromUpstream.size();
    if (plane_)
        plane_->countTraffic(toUpstream.size(), fromUpstream.size(), proxied());
    const QByteArray toClient = client_.takeOutbox() + fromUpstream;
    const int client = client_.release();
    relayedClient_ = client;
    if (plane_) {
        plane_->keepAlive().apply(client);
        plane_->keepAlive().apply(upstream);
    }
    if (client < 0 || upstream < 0) {
        if (client >= 0)
            closeStream(client);
        if (upstream >= 0)
            closeStream(upstream);
        finish();
        return;
    }
    const auto count = [this](qint64 up, qint64 down) {
        up_ += up;
        down_ += down;
        if (plane_)
            plane_->countTraffic(up, down, proxied());
    };
    if (codec_) {
        codecRelay_ = new CodecRelay(client, upstream, std::move(codec_), toUpstream, toClient, count,
                                     DataPlane::handshakeLimitMs, this);
        connect(codecRelay_, &CodecRelay::finished, this, &ProxySession::codecRelayEnded);
        if (!codecRelay_->isOpen())
            codecRelayEnded();
        return;
    }
    relay_ = new FdRelay(client, upstream, toUpstream, toClient, count, this);
    connect(relay_, &FdRelay::finished, this, &ProxySession::finish);
    if (!relay_->isOpen())
        finish();
}

void ProxySession::codecRelayEnded() {
    if (!finished_)
        sayWhyNodeEnded(codecRelay_);
    finish();
}

void ProxySession::sayWhyNodeEnded(const CodecRelay *codecRelay) {
    if (plane_) {
        const QString node = route_.chains.value(0); // the node; its groups follow
        const QString target = hostPort(dest_.host.isEmpty() ? dest_.ip.toString() : dest_.host, dest_.port);
        if (!codecRelay->error().isEmpty())
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] %1 to %2 error: %3").arg(node, target, codecRelay->error()));
        else if (!codecRelay->heardFromNode())
            // The node says nothing of why: its server could not resolve the
            // name or reach the destination, or took the password or uuid for
            // wrong.
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] %1 to %2 error: the node closed the connection without an "
                                       "answer: its server could not %3, or the password or uuid is wrong")
                            .arg(node, target,
                                 dest_.host.isEmpty()
                                     ? QStringLiteral("reach %1").arg(target)
                                     : QStringLiteral("resolve the name %1 or reach it").arg(dest_.host)));
    }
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
