#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>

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

} // namespace kerravo::corepeer
