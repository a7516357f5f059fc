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
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

constexpr int maxRequestHead = 64 * 1024;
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
        co_return;
    }
    if (tun && !plane_->admitTunStream(dest_, from)) {
        refuse(502, 0x05);
        co_return;
    }
    if (tun)
        plane_->nameProcess(dest_, dest_.ip, dest_.port);
    else
        plane_->nameProcess(dest_, client_.localAddress(), client_.localPort());
    route_ = co_await plane_->route(dest_);
    if (!self || finished_ || !plane_)
        co_return;
    const QString target = hostPort(dest_.host.isEmpty() ? dest_.ip.toString() : dest_.host, dest_.port);
    const QString matched = route_.rule.isEmpty()
                                ? QString()
                                : QStringLiteral(" match %1(%2)").arg(route_.rule, route_.rulePayload);
    if (route_.reject) {
        plane_->log(LogLevel::info, QStringLiteral("[TCP] %1 --> %2%3 rejected by %4")
                                        .arg(from, target, matched, route_.chains.join(QLatin1Char('/'))));
        refuse(403, 0x02);
        co_return;
    }
    if (!route_.error.isEmpty()) {
        plane_->log(LogLevel::warning, QStringLiteral("[TCP] %1%2: %3").arg(target, matched, route_.error));
        refuse(502, 0x01);
        co_return;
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
    const bool dialed = co_await dial(dialHost, target, matched);
    if (!dialed || !self || finished_ || !plane_)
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
    tracked_ = true;
    plane_->sessionOpened(this);
    if (plane_->logs(LogLevel::info))
        plane_->log(LogLevel::info, QStringLiteral("[TCP] %1 --> %2%3 using %4")
                                        .arg(from, target, matched,
                                             route_.chains.isEmpty() ? QStringLiteral("DIRECT")
                                                                     : route_.chains.join(QLatin1Char('/'))));
    startRelay();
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
    QByteArray &in = client_.inbox();
    QByteArray head;
    qsizetype scanned = 0;
    for (;;) {
        const qsizetype end = in.indexOf("\r\n\r\n", std::max<qsizetype>(0, scanned - 3));
        if (end >= 0 && end + 4 <= maxRequestHead) {
            head = in.left(end + 4);
            in.remove(0, end + 4);
            break;
        }
        if (end >= 0 || in.size() >= maxRequestHead) {
            refuse(400, 0);
            co_return false;
        }
        scanned = in.size();
        const bool more = co_await client_.readMore();
        if (!more) {
            if (!finished_)
                refuse(400, 0);
            co_return false;
        }
    }
    QList<QByteArray> lines = head.left(head.size() - 4).split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    const QList<QByteArray> request = lines.value(0).split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/")) {
        refuse(400, 0);
        co_return false;
    }
    const QByteArray method = request[0];
    if (method == "CONNECT") {
        inbound_ = Inbound::HttpConnect;
        QString host;
        quint16 port = 0;
        if (!splitAuthority(QString::fromUtf8(request[1]), host, port)) {
            refuse(400, 0);
            co_return false;
        }
        setDestination(dest_, host, port);
        co_return true;
    }
    const QUrl url(QString::fromUtf8(request[1]), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        refuse(400, 0);
        co_return false;
    }
    const int port = url.port(80);
    if (port <= 0 || port > 65535) {
        refuse(400, 0);
        co_return false;
    }
    setDestination(dest_, url.host(), static_cast<quint16>(port));

    // The origin gets the request in its own form, without the proxy's
    // headers, and closes after its answer: later requests of the client may
    // be for other hosts.
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray out = method + ' ' + path + ' ' + request[2] + "\r\n";
    bool hasHost = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray name = lines[i].left(lines[i].indexOf(':')).trimmed().toLower();
        if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection" ||
            name == "keep-alive")
            continue;
        hasHost = hasHost || name == "host";
        out += lines[i] + "\r\n";
    }
    if (!hasHost)
        out += "Host: " + hostPort(url.host(), static_cast<quint16>(port)).toUtf8() + "\r\n";
    out += "Connection: close\r\n\r\n";
    forwardHead_ = out;
    co_return true;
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

void ProxySession::startRelay() {
    // What came after the hand-shakes is passed on first, then the relay owns
    // the streams: the client's request past its head, a reply the client's
    // socket had no room for yet, what the node sent after its hand-shake.
    const QByteArray toUpstream = forwardHead_ + std::exchange(client_.inbox(), QByteArray());
    forwardHead_.clear();
    QByteArray fromUpstream;
    int upstream = -1;
    if (nodeSocket_) {
        nodeSocket_->flush();
        if (nodeSocket_->bytesToWrite() > 0 || nodeSocket_->state() != QAbstractSocket::ConnectedState) {
            finish();
            return;
        }
        fromUpstream = nodeSocket_->readAll();
        if (codec_) {
            // What the node sent after its hand-shake still passes its layers.
            QByteArray reply;
            QByteArray plain = std::exchange(early_, QByteArray());
            if (!fromUpstream.isEmpty() && !codec_->decode(fromUpstream, plain, reply)) {
                finish();
                return;
            }
            fromUpstream = plain;
            if (!reply.isEmpty() && nodeSocket_->write(reply) != reply.size()) {
                finish();
                return;
            }
            nodeSocket_->flush();
        }
        upstream = ::dup(static_cast<int>(nodeSocket_->socketDescriptor()));
        nodeSocket_->abort();
    } else {
        // What the node sent with the end of its hand-shake.
        fromUpstream = std::exchange(early_, QByteArray());
        upstream = upstream_.release();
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
    if (inbound_ == Inbound::Http)
        relay_->endWithAnswer();
    connect(relay_, &FdRelay::finished, this, &ProxySession::finish);
    if (!relay_->isOpen())
        finish();
}

void ProxySession::codecRelayEnded() {
    if (plane_ && !finished_) {
        const QString node = route_.chains.value(0); // the node; its groups follow
        const QString target = hostPort(dest_.host.isEmpty() ? dest_.ip.toString() : dest_.host, dest_.port);
        if (!codecRelay_->error().isEmpty())
            plane_->log(LogLevel::warning,
                        QStringLiteral("[TCP] %1 to %2 error: %3").arg(node, target, codecRelay_->error()));
        else if (!codecRelay_->heardFromNode())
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
    finished_ = true;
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
    if (nodeSocket_)
        nodeSocket_->abort();
    // Last: a hand-shake waiting on either stream resumes now and sees the end.
    upstream_.abort();
    client_.abort();
    deleteLater();
}

} // namespace kerravo::corepeer
