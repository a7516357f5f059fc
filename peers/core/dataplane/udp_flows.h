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

#include <QCoro/QCoroTask>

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

    UdpFlows(DataPlane *plane, Reply reply, QObject *parent = nullptr);
    ~UdpFlows() override;

    void send(const Client &client, const Destination &to, QByteArray payload);
    int count() const { return int(flows_.size()); }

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
        bool refused = false; // its datagrams are dropped until it ends
        bool proxied = false;
        qint64 lastUs = 0;
    };
    static QString keyOf(const Client &client, const Destination &to);
    QCoro::Task<> start(QString key);
    void refuse(Flow &flow);
    void end(const QString &key);
    void sweep();

    QPointer<DataPlane> plane_;
    Reply reply_;
    QHash<QString, std::shared_ptr<Flow>> flows_;
    ClockTimer sweeper_;
};

} // namespace kerravo::corepeer
