/*
 * Gives the DNS resolver its callbacks into the data plane: one picks the hops for a name, one
 * opens a stream through such hops, and one lists the IPv4 addresses that connections are open to.
 * The hops of the first are what the second is given. Each callback holds a guarded pointer, so
 * once the plane is gone they report no route, no stream or no addresses.
 */
#include "dns_plane_hooks.h"

#include "data_plane.h"
#include "dns_resolver.h"
#include "outbound_dialer.h"
#include "stream_codec.h"

#include <QPointer>

namespace kerravo::corepeer {

using json = nlohmann::json;

namespace {

// An empty optional means that the name must not be asked (rejected, no route, or no plane); an
// empty list is a valid route without hops.
QCoro::Task<std::optional<std::vector<json>>> hopsFor(QPointer<DataPlane> plane, QString name) {
    if (!plane)
        co_return std::nullopt;
    Destination dest;
    dest.host = name;
    dest.port = 53;
    // The name's own address is what is being looked up: rules that need it
    // see none (and match only as they would 0.0.0.0).
    dest.ip = QHostAddress(QHostAddress::AnyIPv4);
    const Route route = co_await plane->route(dest);
    if (route.reject || !route.error.isEmpty())
        co_return std::nullopt;
    co_return route.hops;
}

QCoro::Task<std::unique_ptr<NodeStream>> streamThrough(QPointer<DataPlane> plane, std::vector<json> hops,
                                                       QString host, quint16 port, int timeoutMs) {
    if (!plane)
        co_return std::unique_ptr<NodeStream>();
    // Read before the dial is awaited, since the plane may be gone by the time it ends; nothing
    // after it touches the plane.
    const OwnEndpoints own = plane->ownEndpoints();
    DialResult result = co_await OutboundDialer::dial(std::move(hops), host, port, timeoutMs, own);
    if (!result.socket)
        co_return std::unique_ptr<NodeStream>();
    auto stream = std::make_unique<NodeStream>();
    stream->socket = std::move(result.socket);
    stream->codec = std::move(result.codec);
    stream->early = std::move(result.early);
    co_return stream;
}

} // namespace

void connectDnsToPlane(DataPlane &plane, DnsResolver &resolver) {
    QPointer<DataPlane> guard(&plane);
    resolver.setRouting([guard](QString name) { return hopsFor(guard, std::move(name)); },
                        [guard](std::vector<json> hops, QString host, quint16 port, int timeoutMs) {
                            return streamThrough(guard, std::move(hops), std::move(host), port, timeoutMs);
                        });
    resolver.setOpenAddresses([guard]() {
        QSet<quint32> open;
        if (!guard)
            return open;
        const json list = guard->connections().value("connections", json::array());
        for (const json &c : list) {
            // Missing fields and texts that are not IPv4 addresses fall out at the protocol check
            // below, so one odd entry does not spoil the set.
            const QHostAddress ip(QString::fromStdString(
                c.value("metadata", json::object()).value("destinationIP", std::string())));
            if (ip.protocol() == QAbstractSocket::IPv4Protocol)
                open.insert(ip.toIPv4Address());
        }
        return open;
    });
}

} // namespace kerravo::corepeer
