#pragma once

#include "route_resolver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace kerravo::corepeer {

// A non-blocking datagram socket on the loop of the thread that made it,
// connected to one peer: what it reads goes to `onDatagram`. A datagram that
// finds the socket's queue full is dropped, as the network would.
class DatagramSocket : public QObject {
    Q_OBJECT
public:
    explicit DatagramSocket(QObject *parent = nullptr);
    ~DatagramSocket() override;

    // False with `error()` set when the system refused.
    bool connectTo(const QHostAddress &address, quint16 port);
    bool bindTo(const QHostAddress &address, quint16 port);
    bool send(QByteArrayView datagram);
    bool sendTo(QByteArrayView datagram, const QHostAddress &address, quint16 port);
    QHostAddress localAddress() const;
    quint16 localPort() const;
    const QString &error() const { return error_; }

    // The datagram and where it came from.
    std::function<void(QByteArray datagram, QHostAddress from, quint16 port)> onDatagram;

private:
    bool open(int family);
    void readAll();

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QString error_;
};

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
// The system's first address for `name`, asked from this thread; null when none.
QCoro::Task<QHostAddress> lookUpFromThisThread(QString name);

} // namespace kerravo::corepeer
