#pragma once

#include "route_resolver.h"
#include "runtime/clock.h"
#include "socket_io.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <mutex>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kerravo::corepeer {

class DataPlane;
class UdpOutbound;

// The UDP flows of one inbound (a SOCKS5 association, the TUN device), on
// the thread that made it. Each pair of a client's address and a destination
// is one flow, as a NAT keeps it: routed once by the rules as a TCP
// connection is, with a way out of its own (for DIRECT a socket to that
// destination), and ended once nothing passed it for `idleLimit`. Answers go
// back to the client as coming from the destination it sent to (a fake
// address stays the fake address).
class UdpFlows : public QObject {
    Q_OBJECT
public:
    struct Client {
        QHostAddress ip;
        quint16 port = 0;
    };
    using Reply = std::function<void(const Client &client, const Destination &from, QByteArray payload)>;
    // A datagram of a flow the rules or its way out refused; the inbound may
    // tell its client so (the device answers with an ICMP error).
    using Refused =
        std::function<void(const Client &client, const Destination &to, const QByteArray &payload)>;

    // `type`: the inbound as the connections list names it ("Tun", "Socks5");
    // `inName`: its listener's name, as IN-NAME rules name it.
    UdpFlows(DataPlane *plane, Reply reply, QObject *parent = nullptr, const char *type = "Tun",
             const char *inName = "DEFAULT-TUN");
    ~UdpFlows() override;

    void setRefused(Refused refused) { refused_ = std::move(refused); }
    // How many flows may be open at once, from one client address and in
    // all (0: no limit); a datagram that would open one more is dropped. For
    // an inbound any local user can send to, whose every datagram opens a
    // socket of the core.
    void setCaps(int perClient, int total) {
        perClient_ = perClient;
        total_ = total;
    }
    void send(const Client &client, const Destination &to, QByteArray payload);
    int count() const { return int(flows_.size()); }

    // The open flows as rows of the connections list (any thread).
    nlohmann::json rows() const;
    // Ends the flow of that row, if it is one of these (any thread; the flow
    // ends on this object's thread).
    bool close(const QString &id);
    void closeAll();
    // Bytes moved since the previous call, for the rows' speeds (any thread).
    void sampleSpeeds();

    static constexpr std::chrono::seconds idleLimit{60};
    // Datagrams that wait while a flow's way out opens; later ones are dropped.
    static constexpr int maxWaiting = 64;

private:
    struct Flow {
        Client client;
        Destination to;
        std::unique_ptr<UdpOutbound, DeleteLater> out;
        std::vector<QByteArray> waiting;
        bool open = false;
        bool refused = false; // its datagrams are refused until it ends
        bool proxied = false;
        qint64 lastUs = 0;
        // What its row shows; set once it is open, under `listed_`.
        QString id;
        qint64 startMs = 0;
        Route route;
        Destination outTo;
        std::atomic<qint64> up{0}, down{0};
        qint64 lastUp = 0, lastDown = 0, upSpeed = 0, downSpeed = 0;
    };
    static QString keyOf(const Client &client, const Destination &to);
    QCoro::Task<> start(QString key);
    void refuse(Flow &flow);
    void end(const QString &key);
    void sweep();
    nlohmann::json rowOf(const Flow &flow) const;
    bool overCap(const Client &client);

    QPointer<DataPlane> plane_;
    Reply reply_;
    Refused refused_;
    const char *type_;
    const char *inName_;
    // Written on this object's thread only; read from others under `listed_`.
    QHash<QString, std::shared_ptr<Flow>> flows_;
    mutable std::mutex listed_;
    ClockTimer sweeper_;
    int perClient_ = 0, total_ = 0;
    QHash<QString, int> perClientCount_; // open flows by client address
    bool capSaid_ = false;
};

} // namespace kerravo::corepeer
