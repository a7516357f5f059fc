#pragma once

#include "delivered_count.h"
#include "fd_stream.h"
#include "http_message.h"
#include "route_resolver.h"
#include "runtime/clock.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>

namespace kerravo::corepeer {

class CodecChain;
class CodecRelay;
class DataPlane;
class FdRelay;
struct DialResult;

// One client connection on the mixed port: reads its HTTP proxy or SOCKS5
// request, asks the data plane for its route, opens the outbound stream and
// then relays bytes both ways with back-pressure, counting them. A client
// that sends plain HTTP requests has each of them routed by its own target,
// as an HTTP/1.1 proxy does: the connection to an origin lives while both
// sides keep theirs alive, and is listed as a connection of its own. Anything
// malformed or stuck ends this connection only. The client's stream and a
// direct outbound one are bare descriptors from accept to relay, on the loop
// that carries them.
class ProxySession : public QObject {
    Q_OBJECT
public:
    // `client`: the accepted descriptor, which the session now owns.
    ProxySession(int client, DataPlane *plane, QString id);
    // An accepted non-blocking stream whose peer is known.
    ProxySession(int client, FdStream::End peer, DataPlane *plane, QString id);
    // What the port it came in on takes: the mixed port's HTTP and SOCKS,
    // one of them only, or a stream whose destination the system kept (a
    // redirected one, or one taken transparently).
    enum class Entry { Mixed, Http, Socks, Redir, Tproxy };
    ProxySession(int client, FdStream::End peer, DataPlane *plane, QString id, Entry entry);
    // A stream the TUN device carried: its destination is known, there is no
    // hand-shake to read; the source is the device's peer.
    struct TunFlow {
        QHostAddress source;
        quint16 sourcePort = 0;
        QHostAddress destination;
        quint16 port = 0;
    };
    ProxySession(int client, DataPlane *plane, QString id, const TunFlow &flow);
    ~ProxySession() override;

    const QString &id() const { return id_; }
    bool proxied() const { return !route_.hops.empty(); }
    // Whether the TUN device carried it.
    bool fromTun() const { return inbound_ == Inbound::Tun; }
    qint64 upload() const { return up_.load(std::memory_order_relaxed); }
    qint64 download() const { return down_.load(std::memory_order_relaxed); }
    // What the connection list shows of a connection, taken as it stands:
    // cheap to take, turned into its row by infoOf on the plane's thread.
    // Once the session is listed, record and sampleSpeed are called there
    // only (and by the session's loop as it leaves the list): what they read
    // is fixed by then, or counted atomically.
    struct Record {
        QString id;
        const char *network = "tcp";
        const char *type = "HTTP";
        const char *dnsMode = "normal"; // "fake-ip" when the host was read from a fake address
        QString sourceIp, sourcePort, host, remote;
        QHostAddress destinationIp;
        quint16 destinationPort = 0;
        qint64 upload = 0, download = 0, startMs = 0, upSpeed = 0, downSpeed = 0;
        QStringList chains;
        QString rule, rulePayload;
        QString process, processPath;
        quint32 uid = 0; // of the program, when it was looked up
    };
    Record record() const;
    // The connection as the client's connection list shows it.
    static nlohmann::json infoOf(const Record &record);
    // Bytes moved since the previous call, for the per-second speeds.
    void sampleSpeed();

    QCoro::Task<> run();
    // Ends the connection at once; both streams are dropped, with what the
    // system still holds for the client (it gets a reset, not the rest).
    void close();

private:
    QCoro::Task<bool> readSocksRequest();
    QCoro::Task<bool> readHttpRequest();
    // A SOCKS5 UDP ASSOCIATE: its relay runs until the client closes this connection.
    QCoro::Task<> associate();
    QCoro::Task<bool> readSocks4Request();
    // A redirected or transparently taken stream: where it was going, from
    // the system. False when the system does not say.
    bool takeKeptDestination();
    // The outbound stream: a direct one to an address, or one through nodes
    // with layers of their own at an address, on a descriptor of its own;
    // anything else through the dialer. False once refused.
    QCoro::Task<bool> dial(QString host, QString target, QString matched);
    // A plain request through an http node that is the route's last hop: the
    // stream to the node, through the hops before it.
    QCoro::Task<bool> dialHttpNode(QString via, QString target, QString matched);
    // Connects upstream_ to `address` (every address of `host` at once when
    // `concurrent`) and runs the node layers' hand-shakes on it.
    QCoro::Task<bool> connectUpstream(QString host, QHostAddress address, quint16 port, bool concurrent,
                                      QStringList notices, QString target, QString matched);
    // Whether the stream may go straight to `host` (`address` when known, set
    // to the one looked up for a client of another machine); refused otherwise.
    QCoro::Task<bool> mayReachDirectly(QString host, QHostAddress &address, QString target, QString matched);
    // Runs the hand-shakes of the node's layers on the connected stream;
    // false once refused (the reason is logged).
    QCoro::Task<bool> shakeHands(QString host, QString target, QString matched);
    // Routes dest_ and opens its outbound stream; false once refused (the
    // client has its answer).
    QCoro::Task<bool> openRoute();
    // Where the stream goes: a name, or an address as text.
    void setDestination(const QString &host, quint16 port);
    // Lists the connection and logs its route.
    void track();
    // Takes the connection off the list, as a connection that ended.
    void untrack();

    // Plain HTTP requests, one after another on the client's connection.
    enum class Exchange { Next, Ended, HandedOver, Retry };
    QCoro::Task<> serveHttp();
    // One request and its answer; Retry when a kept upstream connection had
    // closed before it answered anything.
    QCoro::Task<Exchange> exchange(bool reused);
    // The request's head as the origin (or an http node) gets it.
    QByteArray upstreamHead(bool upgrade, bool clientKeeps) const;
    // The outbound stream as a bare descriptor in upstream_, with what came
    // with its hand-shake in its inbox; a node's layers run on a bridge.
    bool takeHttpUpstream();
    void dropUpstream();
    // The connection to the origin (or node) ends: it leaves the list, and
    // the next one on the client's connection gets an id and counts of its own.
    void endUpstreamConnection();
    // A head of a request or an answer, or a chunk's size line, at most.
    static constexpr int maxRequestHead = 64 * 1024;
    // The next head on `from` (at most maxRequestHead bytes); false when
    // the stream ends first or it is malformed (`malformed` says which).
    QCoro::Task<bool> readHead(FdStream &from, HttpHead &head, bool &malformed);
    // Moves `count` bytes: those already read, the rest spliced from
    // socket to socket; false when either side ends first.
    QCoro::Task<bool> carry(FdStream &from, FdStream &to, qint64 count, bool upload);
    // A body of a known length or chunked; nothing for none.
    QCoro::Task<bool> carryBody(FdStream &from, FdStream &to, HttpBody body, bool upload);
    QCoro::Task<bool> carryChunked(FdStream &from, FdStream &to, bool upload);
    QCoro::Task<bool> readLine(FdStream &from, QByteArray &line);
    bool sendCounted(FdStream &to, const QByteArray &bytes, bool upload);
    void counted(qint64 up, qint64 down);
    // Counts what the client received of what was handed to it (`ending`: all of it).
    void settleDownload(bool ending);
    // Settles again soon while bytes handed to the client wait in its system.
    void settleLater();
    // Both streams to a relay of raw bytes (a switched protocol, or an
    // answer that ends when the origin closes).
    void handOver(const QByteArray &toClient, bool endWithAnswer);

    // Each step of the hand-shake has its limit; what passing it does.
    enum class Step { Request, Dial, Idle };
    void limitFor(Step step, int ms);
    void limitPassed();
    void refuse(int httpStatus, char socksCode);
    // Sends a last answer and ends the session; the client gets it even so.
    void closeWith(const QByteArray &answer);
    // The outbound stream's descriptor, with the plain bytes that came with
    // its hand-shake; -1 when it failed. A node's layers stay in codec_.
    int takeUpstream(QByteArray &fromUpstream);
    void startRelay();
    void codecRelayEnded();
    // Why a node's layers ended, when it was the node's doing.
    void sayWhyNodeEnded(const CodecRelay *codecRelay);
    // Whether the kept upstream connection has ended (or holds bytes no
    // request asked for).
    bool upstreamEnded();
    // Both ends of a stream about to be relayed are there; when one is
    // missing, the other is closed and the session ends.
    bool bothEnds(int client, int upstream);
    // What a relay tells of the bytes it moved: the session's and the plane's counts.
    std::function<void(qint64, qint64)> relayCount();
    // The node's stream the dialer opened becomes the session's upstream.
    void takeNodeStream(DialResult &dialed);
    void finish();

    enum class Inbound { Unknown, HttpConnect, Http, Socks4, Socks5, Tun, Redir, Tproxy };
    // The inbound as the rows name it ("Socks5"), and the listener as
    // IN-NAME rules name it ("DEFAULT-MIXED").
    const char *typeName() const;
    const char *listenerName() const;
    Entry entry_ = Entry::Mixed;

    QPointer<DataPlane> plane_;
    QString id_;
    FdStream client_;
    FdStream upstream_;                // a direct stream
    QTcpSocket *nodeSocket_ = nullptr; // a stream the dialer opened
    std::shared_ptr<void> ownStream_;  // while the plane knows upstream_ as its own
    ClockTimer limit_;
    Step step_ = Step::Request;
    bool timedOut_ = false;
    FdRelay *relay_ = nullptr;
    int relayedClient_ = -1;            // the client's descriptor, while a relay holds it
    CodecRelay *codecRelay_ = nullptr;  // for nodes with layers of their own
    std::unique_ptr<CodecChain> codec_; // until the relay takes it
    QByteArray early_;                  // plain bytes from the node's hand-shake
    QString sourceIp_, sourcePort_, remote_;
    Inbound inbound_ = Inbound::Unknown;
    Destination dest_;
    // A plain HTTP request: its head, its target and its path in origin form.
    HttpHead request_;
    QString requestHost_;
    quint16 requestPort_ = 0;
    QByteArray requestPath_;
    bool forwardToNode_ = false;   // the last hop is an http node, which takes absolute targets
    QByteArray nodeAuthorization_; // its Proxy-Authorization field
    CodecRelay *bridge_ = nullptr; // a node's layers under an HTTP exchange
    int pipe_[2] = {-1, -1};       // bodies spliced from socket to socket
    qint64 pipeRoom_ = 64 * 1024;  // what the pipe takes at once
    bool pipeGrown_ = false;
    qint64 handedDown_ = 0, countedDown_ = 0; // to the client; counted as received
    DeliveredCount clientDelivered_;          // what of them the client has received
    ClockTimer settle_;                       // while handed bytes are not all received
    QString target_, matched_;                // as the log lines name them
    Route route_;
    qint64 startMs_ = Clock::instance().nowMs();
    // Counted on the session's loop, read on the plane's.
    std::atomic<qint64> up_{0}, down_{0};
    qint64 lastUp_ = 0, lastDown_ = 0, upSpeed_ = 0, downSpeed_ = 0;
    bool tracked_ = false;
    bool finished_ = false;
    bool associate_ = false;
};

} // namespace kerravo::corepeer
