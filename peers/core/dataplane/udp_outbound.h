#pragma once

#include "datagram_socket.h"
#include "route_resolver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace kerravo::corepeer {

// One UDP flow's way out: the datagrams of one client to one destination,
// and what comes back, through DIRECT or a node. Made by `makeUdpOutbound`,
// opened once; `onReply` gets each datagram back, `onClosed` once when the
// way out fails (a node's stream or control connection ends).
class UdpOutbound : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Empty once the datagrams can go; otherwise why not.
    virtual QCoro::Task<QString> open() = 0;
    // False when the datagram could not be sent on.
    virtual bool send(QByteArrayView payload) = 0;
    // Where the datagrams go on leaving the core ("host:port"), once open.
    const QString &remote() const { return remote_; }

    std::function<void(QByteArray payload)> onReply;
    std::function<void(QString error)> onClosed;
    // Said once per node once open (a certificate check switched off).
    QStringList notices;

protected:
    void closed(const QString &error);
    QString remote_;

private:
    bool closed_ = false;
};

// Empty when this core carries UDP through `node` (its type and options);
// otherwise the reason, naming the node.
QString udpProblem(const nlohmann::json &node);

// The way out for `route` to `target` (DIRECT wants the target's address);
// null with `error` set when UDP cannot go that way.
std::unique_ptr<UdpOutbound> makeUdpOutbound(const Route &route, const Destination &target, QString &error);

// The address of a node's server: the one the plane resolved, its own
// literal, or the system's answer; null when there is none.
QCoro::Task<QHostAddress> udpServerAddress(nlohmann::json node);

} // namespace kerravo::corepeer
