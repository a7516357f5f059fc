/*
 * Reads a nameserver as written into a DnsServerSpec and carries out one query with it over UDP,
 * TCP, TLS or HTTPS. exchangeDns() opens its own connection and exchangeDnsThrough() is given one;
 * both use exchangeOnStream(), which adds TLS where needed and sends the query either behind a
 * two-byte length or as an HTTP POST. One deadline runs through the steps of an exchange, the TCP
 * retry included, and failures come back as nothing, without a reason. Whether the returned
 * message answers the question is for the caller to judge.
 */
#include "dns_upstream.h"

#include "dns_message.h"
#include "stream_codec.h"
#include "tls_layer.h"

#include "core/completion.h"

#include <QPointer>
#include <QUdpSocket>
#include <QUrl>

namespace kerravo::corepeer {

namespace {

// Added to the largest DNS message, this bounds the whole HTTPS answer; head and body are not
// measured apart.
constexpr int maxHttpHeadBytes = 16 * 1024;

// The length goes high byte first in 16 bits, so a query of 300 bytes starts with 1 and 44, and
// one over 65535 would not fit.
QByteArray framed(const QByteArray &query) {
    QByteArray out;
    out.append(char(query.size() >> 8));
    out.append(char(query.size() & 0xff));
    out.append(query);
    return out;
}

QCoro::Task<std::optional<QByteArray>> exchangeUdp(QHostAddress address, quint16 port, QByteArray query,
                                                   Deadline deadline) {
    auto socket = std::make_unique<QUdpSocket>();
    if (socket->writeDatagram(query, address, port) != query.size())
        co_return std::nullopt;
    const quint16 id = query.size() >= 2 ? quint16((quint8(query[0]) << 8) | quint8(query[1])) : 0;
    QUdpSocket *raw = socket.get();
    while (!deadline.passed()) {
        while (raw->hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            QByteArray datagram(int(std::max<qint64>(0, raw->pendingDatagramSize())), Qt::Uninitialized);
            const qint64 got = raw->readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
            if (got < 2)
                continue;
            datagram.truncate(got);
            // Only the server's answer to this very query counts: anything
            // else on the port is spoofing or a late answer.
            if (fromPort != port || !from.isEqual(address, QHostAddress::TolerantConversion))
                continue;
            // A mismatch is passed over, not taken as failure: the real answer may still come
            // before the deadline.
            if (quint16((quint8(datagram[0]) << 8) | quint8(datagram[1])) != id)
                continue;
            co_return datagram;
        }
        const bool more =
            co_await waitForSignal(raw, &QUdpSocket::readyRead, deadline.clock, deadline.left());
        if (!more)
            break;
    }
    co_return std::nullopt;
}

// Reads one length-framed message from a stream.
QCoro::Task<std::optional<QByteArray>> readFramed(NodeStream &stream, Deadline deadline) {
    // The TLS handshake may have read past its own end; those bytes come first, and emptying the
    // field keeps them from being used twice.
    QByteArray got = std::exchange(stream.early, QByteArray());
    while (true) {
        if (got.size() >= 2) {
            const int len = (quint8(got[0]) << 8) | quint8(got[1]);
            if (len > dns::maxMessageBytes)
                co_return std::nullopt;
            // With a prefix of 0 and 29 the message is whole at 31 bytes; until then more is read.
            if (got.size() >= 2 + len)
                co_return got.mid(2, len);
        }
        const auto more = co_await stream.read(deadline);
        if (!more)
            co_return std::nullopt;
        got.append(*more);
        if (got.size() > 2 + dns::maxMessageBytes)
            co_return std::nullopt;
    }
}

// The body of an HTTP/1.1 answer with status 200 and a length; nothing else.
std::optional<QByteArray> httpBody(const QByteArray &got, bool complete) {
    // Three outcomes for the caller: nothing means read on, an empty body means the answer is of
    // no use, and bytes are the DNS message.
    const qsizetype end = got.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> lines = got.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1] != "200")
        return QByteArray(); // an answer, but not a DNS message
    qint64 length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A length that is not a number reads as 0, and the empty body that follows from it is
        // refused by the caller.
        if (key == "content-length")
            length = value.toLongLong();
        else if (key == "transfer-encoding")
            return QByteArray(); // not carried: servers of DNS messages give a length
    }
    const QByteArray body = got.mid(end + 4);
    if (length >= 0 && body.size() >= length)
        return body.left(length);
    // With no length given, the body runs to the close of the connection, so it is whole once
    // reading has ended.
    if (length < 0 && complete)
        return body;
    return std::nullopt;
}

} // namespace

std::optional<DnsServerSpec> DnsServerSpec::parse(const QString &written, QString &why) {
    DnsServerSpec s;
    s.text = written.trimmed();
    QString text = s.text;
    // "#group" or "#interface" suffixes choose an outbound this core does not
    // offer for DNS: the server is asked directly.
    if (const qsizetype hash = text.indexOf(QLatin1Char('#')); hash >= 0)
        text.truncate(hash);
    if (text.isEmpty()) {
        why = QStringLiteral("an empty server");
        return std::nullopt;
    }
    if (!text.contains(QLatin1String("://"))) {
        // Addresses and bracketed forms pass; other text needs exactly one colon, so "host:5353"
        // goes on and "system" is refused here.
        if (QHostAddress(text).isNull() && !text.startsWith(QLatin1Char('['))) {
            // "host:port" or a bare word such as "system"
            const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
            if (colon < 0 || text.count(QLatin1Char(':')) > 1) {
                why = QStringLiteral("\"%1\" is not a server this core can ask").arg(s.text);
                return std::nullopt;
            }
        }
        text = QStringLiteral("udp://") + (QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol
                                               ? QLatin1Char('[') + text + QLatin1Char(']')
                                               : text);
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()) {
        why = QStringLiteral("\"%1\" cannot be read").arg(s.text);
        return std::nullopt;
    }
    int defaultPort = 53;
    if (scheme == QLatin1String("udp")) {
        s.kind = Kind::Udp;
    } else if (scheme == QLatin1String("tcp")) {
        s.kind = Kind::Tcp;
    } else if (scheme == QLatin1String("tls")) {
        s.kind = Kind::Tls;
        defaultPort = 853;
    } else if (scheme == QLatin1String("https")) {
        s.kind = Kind::Https;
        defaultPort = 443;
        // Encoded, since path and query are put into the request line as they are.
        s.path = url.path(QUrl::FullyEncoded);
        if (s.path.isEmpty())
            s.path = QStringLiteral("/dns-query");
        if (url.hasQuery())
            s.path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    } else {
        why = QStringLiteral("\"%1\": %2 servers are not carried by this core").arg(s.text, scheme);
        return std::nullopt;
    }
    s.host = url.host();
    const int port = url.port(defaultPort);
    if (port <= 0 || port > 65535) {
        why = QStringLiteral("\"%1\" has no usable port").arg(s.text);
        return std::nullopt;
    }
    s.port = quint16(port);
    return s;
}

// The exchange on a connected stream: TLS first for tls and https servers.
static QCoro::Task<std::optional<QByteArray>> exchangeOnStream(DnsServerSpec server, NodeStream &stream,
                                                               QByteArray query, Deadline deadline);

QCoro::Task<std::optional<QByteArray>> exchangeDns(DnsServerSpec server, QHostAddress address,
                                                   QByteArray query, Deadline deadline) {
    if (server.kind == DnsServerSpec::Kind::Udp) {
        // The query is copied, not moved: a truncated answer needs it again below.
        auto answer = co_await exchangeUdp(address, server.port, query, deadline);
        if (!answer)
            co_return std::nullopt;
        const auto parsed = dns::Message::parse(*answer);
        // An answer that cannot be parsed is handed back too; only a readable one marked truncated
        // leads to TCP.
        if (!parsed || !parsed->truncated())
            co_return answer;
        server.kind = DnsServerSpec::Kind::Tcp; // too big for a datagram: ask again over TCP
    }

    // Lives in this coroutine's frame, so the reference given to exchangeOnStream() holds until
    // that has finished.
    NodeStream stream;
    stream.socket = SocketPtr(new QTcpSocket);
    // The connection goes to the address passed in; server.host stays for the TLS layer and the
    // Host header.
    QString host = address.toString();
    if (!co_await connectSocket(stream.socket.get(), std::move(host), server.port, deadline))
        co_return std::nullopt;
    auto answer = co_await exchangeOnStream(std::move(server), stream, std::move(query), deadline);
    co_return answer;
}

QCoro::Task<std::optional<QByteArray>> exchangeDnsThrough(DnsServerSpec server,
                                                          std::unique_ptr<NodeStream> stream,
                                                          QByteArray query, Deadline deadline) {
    if (!stream)
        co_return std::nullopt;
    // A datagram server is asked over TCP: a stream is what the nodes carry.
    if (server.kind == DnsServerSpec::Kind::Udp)
        server.kind = DnsServerSpec::Kind::Tcp;
    auto answer = co_await exchangeOnStream(std::move(server), *stream, std::move(query), deadline);
    co_return answer;
}

static QCoro::Task<std::optional<QByteArray>> exchangeOnStream(DnsServerSpec server, NodeStream &stream,
                                                               QByteArray query, Deadline deadline) {
    // Both callers have turned Udp into Tcp by now; a Udp spec reaching this test would be sent
    // into TLS.
    if (server.kind != DnsServerSpec::Kind::Tcp) {
        // TLS over a stream that already passes a node's layers is not carried.
        if (stream.codec)
            co_return std::nullopt;
        // Offers just http/1.1, the version written below: with HTTP/2 on offer the server could
        // choose frames httpBody() cannot read.
        const QStringList alpn = server.kind == DnsServerSpec::Kind::Https
                                     ? QStringList{QStringLiteral("http/1.1")}
                                     : QStringList{};
        stream.codec = std::make_unique<CodecChain>();
        stream.codec->push(std::make_unique<TlsLayer>(server.host, alpn, true, server.text));
        const QString error =
            co_await runHandshake(stream.socket.get(), stream.codec.get(), &stream.early, deadline);
        if (!error.isEmpty())
            co_return std::nullopt;
    }
    if (server.kind != DnsServerSpec::Kind::Https) {
        if (!stream.write(framed(query)))
            co_return std::nullopt;
        auto answer = co_await readFramed(stream, deadline);
        co_return answer;
    }

    // The port is left out when it is the scheme's own: "host" for 443, "host:8443" for 8443.
    const QString hostHeader = server.port == 443 ? server.host : hostPort(server.host, server.port);
    // Asking for the connection to be closed lets an answer without a length end by itself.
    QByteArray request = "POST " + server.path.toUtf8() + " HTTP/1.1\r\nHost: " + hostHeader.toUtf8() +
                         "\r\nContent-Type: application/dns-message\r\nAccept: application/dns-message\r\n"
                         "Content-Length: " +
                         QByteArray::number(query.size()) + "\r\nConnection: close\r\n\r\n" + query;
    if (!stream.write(request))
        co_return std::nullopt;
    QByteArray got = std::exchange(stream.early, QByteArray());
    while (true) {
        const auto more = co_await stream.read(deadline);
        if (more)
            got.append(*more);
        if (got.size() > maxHttpHeadBytes + dns::maxMessageBytes)
            co_return std::nullopt;
        // Looked at even when the read gave nothing, as a body without a length is complete only
        // then.
        const auto body = httpBody(got, !more);
        if (body) {
            // The server has answered, but with nothing usable, so waiting for the deadline would
            // gain nothing.
            if (body->isEmpty())
                co_return std::nullopt;
            co_return *body;
        }
        if (!more)
            co_return std::nullopt;
    }
}

} // namespace kerravo::corepeer
