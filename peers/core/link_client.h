#pragma once

#include "core/line_framer.h"
#include "core_peer.h"

#include <QObject>
#include <QTcpSocket>

namespace kerravo::corepeer {

// The core's end of the link: connects to the client's port on 127.0.0.1,
// presents the one-time secret as its first line, then answers each action
// line with one result line and sends the core's events.
class LinkClient : public QObject {
    Q_OBJECT
public:
    LinkClient(CorePeer &peer, QByteArray secret, QObject *parent = nullptr);

    void connectTo(quint16 port);
    // Tells the client the core is going down with `message`, and waits
    // briefly for the line to leave (used on a fatal failure).
    void reportCrash(const QString &message);

signals:
    // The link is gone (refused, closed by the client or broken).
    void finished();

private:
    void onLine(QByteArrayView line);
    QCoro::Task<> answer(QString method, nlohmann::json data, std::string id);
    void writeLine(const std::string &method, const std::string &data, const std::string &id, int code);

    CorePeer &peer_;
    QByteArray secret_;
    QTcpSocket socket_;
    LineFramer framer_;
    qint64 droppedEvents_ = 0;
};

} // namespace kerravo::corepeer
