/*
 * Keeps a table of UDP flows keyed by client and destination, and carries datagrams between
 * clients and one outbound per flow. The first datagram for a key creates the flow and starts a
 * coroutine that routes it, opens the way out and sends what was queued; later ones go straight to
 * the outbound. Replies and closures come back through callbacks on that outbound. A flow leaves
 * the table only through end(). The table changes on the object's own thread under listed_, so
 * that other threads can list flows and sample speeds.
 */
#include "udp_flows.h"

#include "lan_peer_guard.h"
#include "thread_handoff.h"

#include "data_plane.h"
#include "json_fields.h"
#include "proxy_session.h"
#include "system_lookup.h"
#include "udp_outbound.h"

#include <QMetaObject>
#include <QUuid>
#include <mutex>

namespace kerravo::corepeer {

namespace {
QString targetOf(const Destination &to) {
    return hostPort(to.host.isEmpty() ? to.ip.toString() : to.host, to.port);
}

qint64 nowUs() {
    return Clock::instance().monotonicUs();
}

// What the rules match a flow by: its destination and, where the matcher
// reads them, its network and its client.
template <typename Match> Match matchInput(Match to, const UdpFlows::Client &client) {
    // The expression inside `requires` is only checked for validity, not run: for a type without
    // the field the branch is left out and the code still compiles.
    if constexpr (requires { to.network = decltype(to.network)::Udp; })
        to.network = decltype(to.network)::Udp;
    if constexpr (requires { to.sourceIp = client.ip; }) {
        to.sourceIp = client.ip;
        to.sourcePort = client.port;
    }
    return to;
}
} // namespace

UdpFlows::UdpFlows(DataPlane *plane, Reply reply, QObject *parent, const char *type, const char *inName)
    : QObject(parent), plane_(plane), reply_(std::move(reply)), type_(type), inName_(inName) {
    if (plane_)
        plane_->udpFlowsOpened(this);
}

UdpFlows::~UdpFlows() {
    if (plane_)
        plane_->udpFlowsClosed(this);
    // The flows still open end with their inbound, and are reported so.
    const QStringList keys = flows_.keys();
    // Walks a copy of the keys, since end() takes entries out of flows_.
    for (const QString &key : keys)
        end(key);
}

QString UdpFlows::keyOf(const Client &client, const Destination &to) {
    return client.ip.toString() + QLatin1Char('|') + QString::number(client.port) + QLatin1Char('|') +
           targetOf(to);
}

void UdpFlows::send(const Client &client, const Destination &to, QByteArray payload) {
    if (!plane_)
        return;
    const QString key = keyOf(client, to);
    // No lock for this lookup: only this thread changes the table, and the lock is for readers on
    // other threads.
    const auto found = flows_.constFind(key);
    if (found == flows_.cend()) {
        if (overCap(client))
            return;
        // Paired with the decrement in end(). A flow added or removed without its count would skew
        // the per-client cap.
        ++perClientCount_[client.ip.toString()];
        auto flow = std::make_shared<Flow>();
        flow->client = client;
        flow->to = to;
        flow->lastUs = nowUs();
        flow->waiting.push_back(std::move(payload));
        {
            const std::lock_guard lock(listed_);
            flows_.insert(key, flow);
        }
        // 60 s / 6 is a sweep every 10 s, so an idle flow ends roughly 60 to 70 s after its last
        // datagram.
        if (!sweeper_.isActive())
            sweeper_.startRepeating(idleLimit / 6, [this] { sweep(); });
        // The coroutine runs inside this call until it first suspends, so the flow must already be
        // in the table with its datagram queued.
        start(key);
        return;
    }
    Flow &flow = **found;
    // lastUs is not renewed here. A refused flow therefore ages out even while its client keeps
    // sending, and the next datagram after that is routed afresh.
    if (flow.refused) {
        // Said again for each datagram, as a host without the port would.
        if (refused_)
            refused_(flow.client, flow.to, payload);
        return;
    }
    flow.lastUs = nowUs();
    if (!flow.open) {
        if (int(flow.waiting.size()) < maxWaiting)
            flow.waiting.push_back(std::move(payload));
        return;
    }
    // Only accepted bytes are counted. A failing send may have ended the flow through onClosed, so
    // `flow` is not touched after a false result.
    if (flow.out->send(payload)) {
        flow.up.fetch_add(payload.size(), std::memory_order_relaxed);
        plane_->countTraffic(payload.size(), 0, flow.proxied);
    }
}

// Takes a flow from routing to open. The key is a copy and the flow a shared pointer, so both
// outlast a suspension. After each co_await the table is compared with `flow` itself, not just
// searched for the key: the old flow may have ended and a new one taken its place under the same
// key.
QCoro::Task<> UdpFlows::start(QString key) {
    QPointer<UdpFlows> self(this);
    const std::shared_ptr<Flow> flow = flows_.value(key);
    const QString from = hostPort(flow->client.ip.toString(), flow->client.port);
    Destination asked = matchInput(flow->to, flow->client);
    asked.inType = QLatin1String(type_);
    asked.inName = QLatin1String(inName_);
    const Route route = co_await plane_->route(asked);
    // The flow may have ended while it was routed (its inbound closed).
    if (!self || !plane_ || flows_.value(key) != flow)
        co_return;
    // A fake address is named by the name it stands for.
    const QString target = route.host.isEmpty() ? targetOf(flow->to) : hostPort(route.host, flow->to.port);
    const QString matched =
        route.rule.isEmpty() ? QString() : QStringLiteral(" match %1(%2)").arg(route.rule, route.rulePayload);
    if (route.reject) {
        plane_->log(LogLevel::info, QStringLiteral("[UDP] %1 --> %2%3 rejected by %4")
                                        .arg(from, target, matched, route.chains.join(QLatin1Char('/'))));
        refuse(*flow);
        co_return;
    }
    if (!route.error.isEmpty()) {
        plane_->log(LogLevel::warning, QStringLiteral("[UDP] %1%2: %3").arg(target, matched, route.error));
        refuse(*flow);
        co_return;
    }
    // A name goes on to nodes as it is; DIRECT wants an address: the one the
    // rules or the core's DNS found, the client's own, or the system's.
    Destination out;
    out.port = flow->to.port;
    const QString name = route.host.isEmpty() ? flow->to.host : route.host;
    if (route.direct()) {
        out.host = name;
        // An address from the route comes first. Without one, the client's own address serves,
        // unless route.host is set: then the client's address is a fake one and must not be
        // dialled, so the null leads to the lookup below.
        out.ip = !route.address.isNull() ? route.address
                 : route.host.isEmpty()  ? flow->to.ip
                                         : QHostAddress();
        if (out.ip.isNull() && !name.isEmpty()) {
            const QHostAddress found = co_await systemLookUpFirst(name);
            if (!self || !plane_ || flows_.value(key) != flow)
                co_return;
            // Set before the LAN check below, so that a name is judged by the address it resolved
            // to.
            out.ip = found;
        }
        // A client of another machine (through the SOCKS relay) never
        // reaches this one: its loopback services, its own addresses.
        if (qstrcmp(type_, "Tun") != 0)
            if (const QString refusal = lanPeerRefusal(flow->client.ip, out.ip); !refusal.isEmpty()) {
                plane_->log(
                    LogLevel::warning,
                    QStringLiteral("[UDP] %1 --> %2%3 refused: %4").arg(from, target, matched, refusal));
                refuse(*flow);
                co_return;
            }
    } else if (name.isEmpty()) {
        out.ip = flow->to.ip;
    } else {
        // out.ip stays null here, as the node is given the name; rowOf() then shows the client's
        // destination address instead.
        out.host = name;
    }
    const QString via = route.chains.isEmpty() ? QStringLiteral("DIRECT") : route.chains.last();
    QString error;
    std::unique_ptr<UdpOutbound> made = makeUdpOutbound(route, out, error);
    if (!made) {
        // A node that has no UDP is a refusal of the configuration, not a
        // passing failure: said as an error, as for TCP.
        plane_->log(route.hops.empty() ? LogLevel::warning : LogLevel::error,
                    QStringLiteral("[UDP] dial %1%2 to %3 error: %4").arg(via, matched, target, error));
        refuse(*flow);
        co_return;
    }
    UdpOutbound *raw = made.get();
    // The factory's pointer has the default deleter and flow->out a different one, hence release
    // and reset. The flow owns the outbound before open() is awaited, so ending the flow meanwhile
    // drops both.
    flow->out.reset(made.release());
    flow->proxied = !route.hops.empty();
    const QString failed = co_await raw->open();
    if (!self || !plane_ || flows_.value(key) != flow)
        co_return;
    if (!failed.isEmpty()) {
        plane_->log(LogLevel::warning,
                    QStringLiteral("[UDP] dial %1%2 to %3 error: %4").arg(via, matched, target, failed));
        refuse(*flow);
        co_return;
    }
    for (const QString &notice : raw->notices)
        plane_->noticeOnce(notice);
    // Weak, because the flow owns the outbound and the outbound owns these callbacks: a shared
    // pointer in them would be a cycle that keeps the flow alive.
    const std::weak_ptr<Flow> weak = flow;
    raw->onReply = [this, weak](QByteArray payload) {
        const std::shared_ptr<Flow> f = weak.lock();
        if (!f || !plane_)
            return;
        f->lastUs = nowUs();
        f->down.fetch_add(payload.size(), std::memory_order_relaxed);
        plane_->countTraffic(0, payload.size(), f->proxied);
        // A copy: the reply may end the flow.
        const Client client = f->client;
        const Destination to = f->to;
        reply_(client, to, std::move(payload));
    };
    raw->onClosed = [this, key, weak, target](QString why) {
        const std::shared_ptr<Flow> f = weak.lock();
        if (!f || flows_.value(key) != f)
            return;
        if (plane_)
            plane_->log(LogLevel::warning, QStringLiteral("[UDP] %1 error: %2").arg(target, why));
        end(key);
    };
    {
        // The row's fields and `open` change under one lock, so rows() on another thread sees
        // either no row or a complete one.
        const std::lock_guard lock(listed_);
        flow->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        flow->startMs = Clock::instance().nowMs();
        flow->route = route;
        flow->outTo = out;
        flow->open = true;
    }
    if (plane_->logs(LogLevel::info))
        plane_->log(LogLevel::info, QStringLiteral("[UDP] %1 --> %2%3 using %4")
                                        .arg(from, target, matched,
                                             route.chains.isEmpty() ? QStringLiteral("DIRECT")
                                                                    : route.chains.join(QLatin1Char('/'))));
    // `open` is already set, so nothing more is queued. The list is moved out and `flow` held
    // here, so the loop stays valid even if a send ends the flow.
    std::vector<QByteArray> waiting = std::move(flow->waiting);
    flow->waiting.clear();
    for (const QByteArray &payload : waiting)
        if (raw->send(payload)) {
            flow->up.fetch_add(payload.size(), std::memory_order_relaxed);
            plane_->countTraffic(payload.size(), 0, flow->proxied);
        }
}

// Tells whether one more flow would pass a cap. With perClient_ at 2, a client's third flow is
// dropped while two are in the table; refused flows count too until they are swept. A new flow let
// in from whichever client lets the warning be said again.
bool UdpFlows::overCap(const Client &client) {
    const bool over = (total_ > 0 && flows_.size() >= total_) ||
                      (perClient_ > 0 && perClientCount_.value(client.ip.toString()) >= perClient_);
    if (!over) {
        capSaid_ = false;
        return false;
    }
    // Said once for each run of drops, not for each datagram.
    if (!capSaid_ && plane_) {
        capSaid_ = true;
        plane_->log(
            LogLevel::warning,
            QStringLiteral("[UDP] %1: too many flows open, datagrams that would open more are dropped")
                .arg(client.ip.toString()));
    }
    return true;
}

// Leaves the flow in the table, marked refused, so that send() can answer later datagrams without
// routing them again.
void UdpFlows::refuse(Flow &flow) {
    flow.refused = true;
    // The first datagram is answered; the rest waited for the same refusal.
    if (refused_ && !flow.waiting.empty())
        refused_(flow.client, flow.to, flow.waiting.front());
    flow.waiting.clear();
    flow.out.reset();
}

// Takes the flow out under the lock and does the rest after releasing it. The local pointer keeps
// the flow alive for the report, and a start() still suspended finds it gone from the table. A
// flow that never opened is dropped without a report, and an unknown key changes nothing.
void UdpFlows::end(const QString &key) {
    std::shared_ptr<Flow> flow;
    {
        const std::lock_guard lock(listed_);
        flow = flows_.take(key);
    }
    if (flow) {
        const QString from = flow->client.ip.toString();
        // The entry goes at zero, so the hash does not grow with addresses that have no flow left.
        if (--perClientCount_[from] <= 0)
            perClientCount_.remove(from);
    }
    if (flows_.isEmpty())
        sweeper_.stop();
    // An ended flow is a request of its own, as an ended stream is.
    if (flow && flow->open && plane_)
        plane_->udpFlowEnded(rowOf(*flow));
}

// Does not lock, since rows() already holds listed_ and std::mutex cannot be locked twice by one
// thread. end() calls it once the flow is out of the table, where the other threads no longer find
// it.
nlohmann::json UdpFlows::rowOf(const Flow &flow) const {
    ProxySession::Record r;
    r.id = flow.id;
    r.network = "udp";
    r.type = type_;
    r.sourceIp = flow.client.ip.toString();
    r.sourcePort = QString::number(flow.client.port);
    r.host = flow.route.host.isEmpty() ? flow.to.host : flow.route.host;
    if (!flow.route.host.isEmpty())
        r.dnsMode = "fake-ip";
    r.destinationIp = !flow.outTo.ip.isNull() ? flow.outTo.ip : flow.to.ip;
    r.destinationPort = flow.to.port;
    r.upload = flow.up.load(std::memory_order_relaxed);
    r.download = flow.down.load(std::memory_order_relaxed);
    r.startMs = flow.startMs;
    r.upSpeed = flow.upSpeed;
    r.downSpeed = flow.downSpeed;
    r.chains = flow.route.chains.isEmpty() ? QStringList{QStringLiteral("DIRECT")} : flow.route.chains;
    r.rule = flow.route.rule;
    r.rulePayload = flow.route.rulePayload;
    return ProxySession::infoOf(r);
}

nlohmann::json UdpFlows::rows() const {
    nlohmann::json list = nlohmann::json::array();
    const std::lock_guard lock(listed_);
    for (const std::shared_ptr<Flow> &flow : flows_)
        if (flow->open)
            list.push_back(rowOf(*flow));
    return list;
}

// True means the row was found, not that its flow has ended yet. Only the key leaves the locked
// block, because end() takes the same lock.
bool UdpFlows::close(const QString &id) {
    QString key;
    {
        const std::lock_guard lock(listed_);
        for (auto it = flows_.cbegin(); it != flows_.cend(); ++it)
            if (it.value()->open && it.value()->id == id) {
                key = it.key();
                break;
            }
    }
    if (key.isEmpty())
        return false;
    QPointer<UdpFlows> self(this);
    runOnThreadOf(
        this,
        [self, key] {
            if (self)
                self->end(key);
        },
        Qt::AutoConnection);
    return true;
}

void UdpFlows::closeAll() {
    QPointer<UdpFlows> self(this);
    runOnThreadOf(
        this,
        [self] {
            if (!self)
                return;
            // The keys are read when this runs on the object's thread, so flows added since
            // closeAll() was called end too.
            const QStringList keys = self->flows_.keys();
            for (const QString &key : keys)
                self->end(key);
        },
        Qt::AutoConnection);
}

void UdpFlows::sampleSpeeds() {
    const std::lock_guard lock(listed_);
    for (const std::shared_ptr<Flow> &flow : flows_) {
        const qint64 up = flow->up.load(std::memory_order_relaxed);
        const qint64 down = flow->down.load(std::memory_order_relaxed);
        // If `up` was 1500 at the last call and is 4000 now, upSpeed becomes 2500. It is a rate
        // per second only if the calls come a second apart.
        flow->upSpeed = up - flow->lastUp;
        flow->downSpeed = down - flow->lastDown;
        flow->lastUp = up;
        flow->lastDown = down;
    }
}

// Collects the idle keys first and ends them afterwards, since end() changes the table being
// walked. Refused flows and flows still opening are swept as well.
void UdpFlows::sweep() {
    const qint64 now = nowUs();
    const qint64 limitUs = std::chrono::duration_cast<std::chrono::microseconds>(idleLimit).count();
    QStringList idle;
    for (auto it = flows_.cbegin(); it != flows_.cend(); ++it)
        if (now - it.value()->lastUs >= limitUs)
            idle << it.key();
    for (const QString &key : idle) {
        const std::shared_ptr<Flow> flow = flows_.value(key);
        if (plane_ && plane_->logs(LogLevel::debug))
            plane_->log(LogLevel::debug,
                        QStringLiteral("[UDP] %1 --> %2 ended after %3 s without a datagram")
                            .arg(hostPort(flow->client.ip.toString(), flow->client.port), targetOf(flow->to))
                            .arg(idleLimit.count()));
        end(key);
    }
}

} // namespace kerravo::corepeer
