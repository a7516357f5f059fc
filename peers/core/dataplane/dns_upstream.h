#pragma once

#include "socket_io.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kerravo::corepeer {

struct NodeStream;

// One upstream DNS server as the configuration writes it: "1.2.3.4",
// "1.2.3.4:53", "udp://…", "tcp://…", "tls://host[:853]" or
// "https://host[:443]/path".
struct DnsServerSpec {
    enum class Kind { Udp, Tcp, Tls, Https };
    Kind kind = Kind::Udp;
    QString host; // an address or a name (then looked up through the default nameservers)
    quint16 port = 53;
    QString path; // https only
    QString text; // as written, for log lines

    // Nothing, with the reason, for what this core cannot ask (dhcp://,
    // quic://, system, …) or cannot read.
    static std::optional<DnsServerSpec> parse(const QString &text, QString &why);
};

// One exchange with the server at `address`: `query` out, the answer's bytes
// back, or nothing on failure or at the deadline. A UDP answer that says it
// was truncated is asked again over TCP. The answer is not checked here.
QCoro::Task<std::optional<QByteArray>> exchangeDns(DnsServerSpec server, QHostAddress address,
                                                   QByteArray query, Deadline deadline);
// The same over a stream opened through a node to the server (a datagram
// server asked over TCP).
QCoro::Task<std::optional<QByteArray>> exchangeDnsThrough(DnsServerSpec server,
                                                          std::unique_ptr<NodeStream> stream,
                                                          QByteArray query, Deadline deadline);

} // namespace kerravo::corepeer
