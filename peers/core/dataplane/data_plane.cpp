/*
 * Runs the core's traffic plane: it applies a configuration, opens the inbound ports, the TUN
 * device and the DNS listener, and works out which route each connection takes. An accepted
 * descriptor becomes a ProxySession on a relay loop, or on the plane's own thread when there is no
 * loop; the session asks `route()` for its way out and is listed in the ledger while it lives.
 * Configuration, rules, groups and providers belong to the plane's thread, so calls from the loops
 * are posted there and answers are posted back. What loops read directly is a route snapshot and a
 * few atomics, which have to be refreshed after each change. `applyConfig()` can come before or
 * after `startListener()`: ports follow the configuration only while `wanted_` is set.
 */
#include "data_plane.h"

#include "dns_plane_hooks.h"
#include "dns_resolver.h"
#include "dns_server.h"
#include "geoip_database.h"
#include "geosite_database.h"
#include "http_fetcher.h"
#include "json_fields.h"
#include "outbound_dialer.h"
#include "provider_store.h"
#include "proxy_session.h"
#include "relay_loops.h"
#include "stream_codec.h"
#include "system_lookup.h"
#include "thread_handoff.h"
#include "tproxy_udp.h"
#include "tun_mode.h"
#include "tun_udp.h"
#include "udp_flows.h"

#include "core/completion.h"
#include "runtime/geo_data.h"
#include "runtime/redact.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <malloc.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
// A session's id in the connections list.
QString newSessionId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
using json = nlohmann::json;
} // namespace

DataPlane::DataPlane(QObject *parent) : DataPlane(RelayLoops::defaultCount(), parent) {}

// A negative loop count is taken as 0, and with no loops the sessions run on the plane's own
// thread. The parts are built in order of use: the providers, the DNS and the ports all take the
// log sink, and the DNS server takes the resolver.
DataPlane::DataPlane(int relayLoops, QObject *parent)
    : QObject(parent), loops_(std::make_unique<RelayLoops>(std::max(0, relayLoops))) {
    // Every connection holds two sockets and two pipes: take all the
    // descriptors the system allows this process.
    rlimit files{};
    // The soft limit may be raised up to the hard one without privileges. A failure is not fatal:
    // the process goes on with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const LogSink sink = [this](LogLevel level, const QString &text) { log(level, text); };
    providers_ = std::make_unique<ProviderStore>(sink);
    // A loaded proxy provider changes the node table, so groups and routes are rebuilt before
    // anyone is told. A rule provider leaves the nodes alone and only affects whether the process
    // of a connection has to be known.
    connect(providers_.get(), &ProviderStore::loaded, this, [this](const QString &name, bool isProxy) {
        if (isProxy) {
            rebuildRoutes();
            emit providersChanged();
        } else {
            updateProcessWanted();
        }
        emit event(QStringLiteral("loaded"), json(toStd(name)));
    });
    sampler_.startRepeating(std::chrono::seconds(1), [this] { sampleTraffic(); });
    // Memory is given back in the round after streams ended and once more in the next. If streams
    // end before tick 1, ticks 1 and 2 trim and tick 3 does nothing, so an idle core does not keep
    // walking the heap.
    trimmer_.startRepeating(trimEvery, [this] {
        const bool ended = streamsSinceTrim_.exchange(0, std::memory_order_relaxed) > 0;
        if (ended || trimAgain_)
            malloc_trim(0);
        trimAgain_ = ended;
    });
    dns_ = std::make_unique<DnsResolver>(sink);
    // The database is looked up through `this` at each call, not captured, so a database set later
    // is used without setting this callback again. With none loaded, no name matches.
    dns_->setGeoSite([this](const QString &code, const QString &name) {
        return geoSite_ && geoSite_->matches(code, normalisedHost(name));
    });
    dnsServer_ = std::make_unique<DnsServer>(dns_.get(), sink);
    connectDnsToPlane(*this, *dns_);
    TunMode::Handlers tun;
    tun.onFlow = [this](int fd, const TunStack::Flow &flow) { acceptTunFlow(fd, flow); };
    // The query is posted to the plane's thread, where the resolver lives. The guarded pointer is
    // checked on arrival, as the plane may have gone while the call was queued.
    tun.onDns = [this](QByteArray query, const QString &from, std::function<void(QByteArray)> reply) {
        QPointer<DataPlane> self(this);
        runOnThreadOf(
            this,
            [self, query, from, reply] {
                if (self)
                    self->answerHijacked(query, from, reply);
            },
            Qt::QueuedConnection);
    };
    tun.log = [this](LogLevel level, const QString &text) { log(level, text); };
    tunUdp_ = new TunUdp(this, this);
    tproxyUdp_ = new TproxyUdp(this, sink, this);
    tun.onUdp = [udp = QPointer<TunUdp>(tunUdp_)](QByteArray packet,
                                                  std::function<void(QByteArray)> toDevice) {
        runOnThreadOf(
            udp.data(),
            [udp, packet, toDevice] {
                if (udp)
                    udp->take(packet, toDevice);
            },
            Qt::QueuedConnection);
    };
    tun_ = std::make_unique<TunMode>(std::move(tun));
    const auto start = [this](InboundPort::Kind kind, int fd, const FdStream::End &peer, QObject *loop) {
        startInbound(kind, fd, peer, loop);
    };
    // The index into `inbound_` is the port's kind, and `inboundWanted_` uses the same index. The
    // mixed port is kept apart because its rules for 0 and for a missing key differ.
    for (std::size_t i = 0; i < inboundKinds; ++i)
        inbound_[i] =
            std::make_unique<InboundPort>(static_cast<InboundPort::Kind>(i), *loops_, own_, start, sink);
    mixed_ = std::make_unique<InboundPort>(InboundPort::Kind::Mixed, *loops_, own_, start, sink);
}

DataPlane::~DataPlane() {
    // The device's streams stop coming before the loops they go to.
    tun_.reset();
    closeInboundPorts();
    dnsServer_->close();
    ledger_.forgetAll();
    // The sessions of the relay loops end on their loops, while the plane
    // they report to still stands; those of this thread are children and go
    // with the plane, their coroutines see it.
    loops_->stop();
}

int DataPlane::relayLoopCount() const {
    return loops_->count();
}

// Tells whether plane-owned state may be touched directly or the call has to be posted.
bool DataPlane::onPlaneThread() const {
    return QThread::currentThread() == thread();
}

// The snapshot is renewed as well, since loops route from it and would go on using the former
// group state.
void DataPlane::setGroupState(GroupState state) {
    resolver_.setGroupState(std::move(state));
    updateRouteSnapshot();
}

// May be called from a relay loop: the signal is emitted from the plane's thread, and dropped if
// the plane is gone by then.
void DataPlane::reportDialFailure(const QStringList &chains, bool refused) {
    if (chains.size() < 2)
        return; // no group on the way
    QPointer<DataPlane> self(this);
    runOnThreadOf(
        this,
        [self, chains, refused] {
            if (self)
                emit self->dialFailed(chains, refused);
        },
        Qt::QueuedConnection);
}

// Builds the node table from the configuration's own `proxies`. A missing key gives an empty list,
// and a configuration that is not an object gives a null value.
void DataPlane::applyConfig(const json &config, const QString &homeDir) {
    applyConfig(config, homeDir,
                NodeTable::make(config.is_object() ? config.value("proxies", json::array()) : json()));
}

// Takes in a whole configuration, replacing the previous one. Providers come first, then nodes and
// groups, then rules and DNS, and the listeners last, so that a port opened here already has the
// new routes behind it.
void DataPlane::applyConfig(const json &config, const QString &homeDir,
                            std::shared_ptr<const NodeTable> proxies) {
    // The nodes are left out of `config_`: they are held in the shared table, and a second copy of
    // a long list would only cost memory. Code that needs nodes has to use `nodes_` or
    // `configNodes_`.
    config_ = json::object();
    if (config.is_object())
        for (auto it = config.begin(); it != config.end(); ++it)
            if (it.key() != "proxies")
                config_[it.key()] = it.value();
    configNodes_ = std::move(proxies);
    homeDir_ = homeDir;

    // A missing key opens no mixed port; an explicit 0 lets the system
    // choose a free one (listeningPort() and the log line tell which).
    bool portRead = false;
    // "0" is read as a valid port, while "abc", "-1" and "70000" leave `mixedWanted` false. The
    // error is logged only when the key is there and not null, since leaving it out is a valid
    // choice.
    const int port = jsonText(config_, "mixed-port").toInt(&portRead);
    const bool mixedWanted = portRead && port >= 0 && port <= 65535;
    if (!mixedWanted && config_.contains("mixed-port") && !config_["mixed-port"].is_null())
        log(LogLevel::error, QStringLiteral("mixed-port %1 is not a port number; no mixed port is opened")
                                 .arg(QString::fromStdString(config_["mixed-port"].dump())));
    const quint16 nextPort = mixedWanted ? static_cast<quint16>(port) : 0;
    // Loopback unless `allow-lan` is on; then `bind-address` decides, and an empty one means all
    // interfaces. `bind-address` without `allow-lan` has no effect.
    QString address = QStringLiteral("127.0.0.1");
    if (jsonBool(config_, "allow-lan")) {
        const QString bind = jsonText(config_, "bind-address");
        address = bind.isEmpty() ? QStringLiteral("*") : bind;
    }
    // Compared before the fields below are overwritten; afterwards old and new could no longer be
    // told apart.
    const bool moved = nextPort != port_ || address != bindAddress_ || mixedWanted != mixedWanted_;
    port_ = nextPort;
    mixedWanted_ = mixedWanted;
    bindAddress_ = address;

    keepAlive_.configure(config_);
    HttpFetcher::setUserAgent(jsonText(config_, "global-ua"));
    tcpConcurrent_.store(jsonBool(config_, "tcp-concurrent"), std::memory_order_relaxed);
    // Anything but "global" or "direct", a missing mode included, becomes "rule".
    mode_ = jsonText(config_, "mode").toLower();
    if (mode_ != QLatin1String("global") && mode_ != QLatin1String("direct"))
        mode_ = QStringLiteral("rule");
    // An unknown or missing name counts as info. The floor has to be recomputed after each change,
    // because `logs()` reads only the floor.
    logLevel_ = logLevelFromName(jsonText(config_, "log-level")).value_or(LogLevel::info);
    updateLogFloor();

    // Has to come before `rebuildRoutes()`, which reads the proxies each provider holds.
    providers_->apply(config_.value("proxy-providers", json::object()),
                      config_.value("rule-providers", json::object()), homeDir_);
    rebuildRoutes();
    applyRules();
    dns_->apply(config_, geoIp_.db, homeDir_);
    // `rebuildRoutes()` has published a snapshot already, but before this configuration's rules
    // and DNS were applied; this one follows them.
    updateRouteSnapshot();

    // An open port whose address and number did not change is left alone, so reapplying the same
    // configuration does not interrupt it. One that failed to open is not open, and so is tried
    // again here even when nothing moved.
    if (wanted_ && !mixedWanted_ && mixed_->isOpen()) {
        mixed_->close();
        log(LogLevel::info, QStringLiteral("mixed port closed"));
    } else if (wanted_ && mixedWanted_ && (moved || !mixed_->isOpen())) {
        mixed_->open(bindAddress_, port_);
    }
    // Here 0 means no port, unlike `mixed-port`, where it asks for a free one. A missing key, text
    // that is no number and 70000 all end as 0.
    for (std::size_t i = 0; i < inboundKinds; ++i) {
        const char *key = InboundPort::keyOf(static_cast<InboundPort::Kind>(i));
        const int wanted = jsonText(config_, key).toInt();
        inboundWanted_[i] = wanted > 0 && wanted <= 65535 ? static_cast<quint16>(wanted) : 0;
    }
    // Before `startListener()` the configuration is only stored, and nothing is opened.
    if (wanted_) {
        updateInboundPorts();
        updateDnsListener();
        updateTun();
        sayCredentialsUnchecked();
    }
}

// Warns when `authentication` lists users. It names the ports that are open at this moment, so
// callers run it after the ports have been updated.
void DataPlane::sayCredentialsUnchecked() {
    const json users = config_.value("authentication", json());
    if (!users.is_array() || users.empty())
        return;
    QStringList open;
    const auto add = [&open](const InboundPort &port, const QString &name) {
        if (port.isOpen())
            open << QStringLiteral("%1 %2").arg(name, hostPort(port.address(), port.port()));
    };
    add(*mixed_, InboundPort::nameOf(InboundPort::Kind::Mixed));
    for (std::size_t i = 0; i < inboundKinds; ++i)
        add(*inbound_[i], InboundPort::nameOf(static_cast<InboundPort::Kind>(i)));
    // The LAN wording needs both: `allow-lan` on and an address that is not loopback.
    const bool lan = jsonBool(config_, "allow-lan") &&
                     (bindAddress_ == QLatin1String("*") || !QHostAddress(bindAddress_).isLoopback());
    log(LogLevel::warning,
        lan ? QStringLiteral("authentication is set, but this core does not check inbound credentials: these "
                             "ports are open to the LAN without any: %1")
                  .arg(open.isEmpty() ? QStringLiteral("none yet") : open.join(QLatin1String(", ")))
            : QStringLiteral(
                  "authentication is set, but this core does not check inbound credentials: its "
                  "ports take anyone on this machine (allow-lan is off, so none is open to the LAN)"));
}

// Brings the ports in line with `inboundWanted_`. With `wanted_` false every wanted number counts
// as 0, so the same method closes them all when the proxy stops.
void DataPlane::updateInboundPorts() {
    // The tproxy port takes the UDP the system diverts to it beside its TCP.
    const quint16 udpWanted = wanted_ ? inboundWanted_[std::size_t(InboundPort::Kind::Tproxy)] : 0;
    if (udpWanted == 0) {
        tproxyUdp_->close();
        tproxyUdpAt_.clear();
    } else if (const QString at = hostPort(bindAddress_, udpWanted);
               !(tproxyUdp_->isOpen() && tproxyUdpAt_ == at)) {
        // The address is remembered only when the open succeeded. After a failure it is empty, so
        // the next call tries again; after a success the same address and port are left untouched.
        tproxyUdpAt_ = tproxyUdp_->open(bindAddress_, udpWanted) ? at : QString();
    }
    for (std::size_t i = 0; i < inboundKinds; ++i) {
        InboundPort &port = *inbound_[i];
        const quint16 wanted = wanted_ ? inboundWanted_[i] : 0;
        if (wanted == 0) {
            if (port.isOpen()) {
                port.close();
                log(LogLevel::info,
                    QStringLiteral("%1 closed").arg(InboundPort::nameOf(static_cast<InboundPort::Kind>(i))));
            }
            continue;
        }
        // A port that could not be had is tried again with each configuration.
        if (port.isOpen() && port.port() == wanted && port.address() == bindAddress_)
            continue;
        port.open(bindAddress_, wanted);
    }
}

void DataPlane::closeInboundPorts() {
    if (mixed_)
        mixed_->close();
    if (tproxyUdp_)
        tproxyUdp_->close();
    for (const std::unique_ptr<InboundPort> &port : inbound_)
        if (port)
            port->close();
}

// The port in use, or 0 while that kind is closed.
quint16 DataPlane::inboundPort(InboundPort::Kind kind) const {
    const InboundPort &port = *inbound_[static_cast<std::size_t>(kind)];
    return port.isOpen() ? port.port() : 0;
}

// Turns an accepted descriptor into a session on the thread that will serve it. When `loop` is
// given the session is made on the spot with that loop as its parent; otherwise the next relay
// loop is chosen and the work is posted there.
void DataPlane::startInbound(InboundPort::Kind kind, int fd, const FdStream::End &peer, QObject *loop) {
    using Entry = ProxySession::Entry;
    const Entry entry = kind == InboundPort::Kind::Http     ? Entry::Http
                        : kind == InboundPort::Kind::Socks  ? Entry::Socks
                        : kind == InboundPort::Kind::Redir  ? Entry::Redir
                        : kind == InboundPort::Kind::Tproxy ? Entry::Tproxy
                                                            : Entry::Mixed;
    const QString id = newSessionId();
    if (loop) {
        startSession(new ProxySession(fd, peer, this, id, entry), loop);
        return;
    }
    // Taken on this thread: the session is made on the loop that serves it.
    QObject *home = loops_->next();
    // No relay loop is running: the plane is the parent and serves the session itself.
    if (!home) {
        startSession(new ProxySession(fd, peer, this, id, entry), this);
        return;
    }
    runOnThreadOf(
        home,
        [this, home, fd, peer, id, entry] {
            startSession(new ProxySession(fd, peer, this, id, entry), home);
        },
        Qt::QueuedConnection);
}

// Applies the `tun` section, or a null one while the proxy is stopped, which takes the device down
// by the same path.
void DataPlane::updateTun() {
    const bool was = tun_->running();
    // The run number shows a restart inside `apply()`: the device is running before and after, yet
    // run 3 has become run 4 and the streams of run 3 are dead.
    const quint64 run = tun_->runs();
    tun_->apply(wanted_ ? config_.value("tun", json::object()) : json(), jsonBool(config_, "ipv6", true));
    // Stored before `closeTun()`. A session listed earlier is closed by that call, and one listed
    // later finds the flag off in `sessionOpened()` and is closed there.
    tunOn_.store(tun_->running(), std::memory_order_relaxed);
    // What the device carried ends with it: nothing it brought stays open
    // (a stream on its way to being listed is closed as it is listed).
    if (was && (!tun_->running() || tun_->runs() != run)) {
        ledger_.closeTun();
        tunUdp_->closeAll();
    }
}

// Hands a stream from the device to the next relay loop, or to the plane's thread when there is
// none.
void DataPlane::acceptTunFlow(int fd, const TunStack::Flow &flow) {
    ProxySession::TunFlow tunFlow{flow.source, flow.sourcePort, flow.destination, flow.port};
    const QString id = newSessionId();
    QObject *loop = loops_->next();
    QPointer<DataPlane> self(this);
    // The socket is made on the loop that serves it, as the mixed port's are.
    runOnThreadOf(
        loop ? loop : this,
        [self, loop, fd, tunFlow, id] {
            // Until a session takes it, the descriptor belongs to this call; without the close it
            // would leak when the plane goes away first.
            if (!self) {
                ::close(fd);
                return;
            }
            startSession(new ProxySession(fd, self, id, tunFlow),
                         loop ? loop : static_cast<QObject *>(self.data()));
        },
        Qt::QueuedConnection);
}

// Answers a DNS query taken from the device. With the core's DNS off the query gets no reply and
// is counted as dropped.
void DataPlane::answerHijacked(QByteArray query, QString from, std::function<void(QByteArray)> reply) {
    if (!dns_->enabled()) {
        dns_->countDrop(
            QStringLiteral("a query from %1 sent to the TUN device: the core's DNS is off").arg(from));
        return;
    }
    // The lambda captures nothing and takes all it needs as parameters: those are kept in the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    [](DnsResolver *resolver, QPointer<DataPlane> self, QByteArray q, QString f,
       std::function<void(QByteArray)> r) -> QCoro::Task<> {
        QByteArray answer = co_await resolver->answer(std::move(q), std::move(f));
        if (self)
            r(std::move(answer));
    }(dns_.get(), QPointer<DataPlane>(this), std::move(query), std::move(from), std::move(reply));
}

// Listens only when the DNS is enabled and `listen` names an address. It does not look at
// `wanted_`, so callers have to.
void DataPlane::updateDnsListener() {
    const QString address = jsonText(jsonSection(config_, "dns"), "listen");
    if (dns_->enabled() && !address.isEmpty())
        dnsServer_->listen(address, jsonBool(config_, "allow-lan"));
    else
        dnsServer_->close();
}

// The port in use, or 0 while the DNS server is not listening.
quint16 DataPlane::dnsPort() const {
    return dnsServer_->isListening() ? dnsServer_->port() : 0;
}

// Gives the first address of `host`, from the core's DNS when it is enabled and from the system
// otherwise. A null address means that nothing was found or that the plane went away during the
// wait.
QCoro::Task<QHostAddress> DataPlane::lookUp(QString host) {
    if (!dns_->enabled()) {
        const QHostAddress found = co_await systemLookUpFirst(std::move(host), QCoreApplication::instance());
        co_return found;
    }
    QPointer<DataPlane> self(this);
    const std::vector<QHostAddress> found = co_await dns_->lookUp(std::move(host));
    if (!self || found.empty())
        co_return QHostAddress();
    co_return found.front();
}

// True when the first hop's server is a name that needs a look-up. A literal address, a missing
// server and an empty list (a direct route) give false.
bool DataPlane::firstHopNamed(const std::vector<json> &hops) {
    if (hops.empty())
        return false;
    const QString server = jsonText(hops.front(), "server");
    return !server.isEmpty() && QHostAddress(server).isNull();
}

// Looks up the first hop's server and adds the address under a key of its own, leaving `server` as
// configured. `hops` is a reference held across a wait: the caller has to keep the vector alive
// until this returns, as `routeHere()` and `dial()` do by awaiting it.
QCoro::Task<> DataPlane::resolveFirstHop(std::vector<json> &hops) {
    if (!dns_->enabled() || !firstHopNamed(hops))
        co_return;
    const QString server = jsonText(hops.front(), "server");
    QPointer<DataPlane> self(this);
    const std::vector<QHostAddress> found = co_await dns_->lookUpNodeServer(server);
    const QHostAddress address = found.empty() ? QHostAddress() : found.front();
    // Not found: the dialer asks the system, as without the core's DNS.
    if (self && !address.isNull())
        hops.front()[OutboundDialer::resolvedServerKey] = toStd(address.toString());
}

// Rebuilds everything that depends on the node list, in order: the table, the groups that refer to
// it, the resolver that holds both, and the snapshot. It has to run after each change of the
// configuration's or the providers' nodes.
void DataPlane::rebuildRoutes() {
    const json byProvider = providers_->proxiesByProvider();
    // Without provider proxies the configuration's table is shared as it is, with no copy made.
    nodes_ = byProvider.empty() ? configNodes_ : NodeTable::withProviders(*configNodes_, byProvider);
    QStringList providers;
    for (auto it = byProvider.begin(); it != byProvider.end(); ++it)
        providers << QString::fromStdString(it.key());
    groups_ = ProxyGroups::read(config_.value("proxy-groups", json::array()), *nodes_, providers,
                                [this](const QString &text) { warnOnce(text, text); });
    resolver_.load(nodes_, groups_);
    updateRouteSnapshot();
}

// Opens all that the configuration asks for. The result speaks for the mixed port alone: false
// when one is wanted and could not be opened, true when none is wanted. Other ports that fail do
// not change it.
bool DataPlane::startListener() {
    // `wanted_` is still false only on the first call after a stop, so repeated starts do not
    // repeat the error.
    if (loops_->unstarted() > 0 && !wanted_)
        log(LogLevel::error, QStringLiteral("%1 of %2 relay loops got no thread from the system; the "
                                            "connections go on %3")
                                 .arg(loops_->unstarted())
                                 .arg(loops_->unstarted() + loops_->count())
                                 .arg(loops_->count() > 0 ? QStringLiteral("the others")
                                                          : QStringLiteral("the core's main loop")));
    // Set before the updates below, which would otherwise read it as false and close what they
    // should open.
    wanted_ = true;
    updateInboundPorts();
    updateDnsListener();
    updateTun();
    const bool open = !mixedWanted_ || mixed_->isOpen() || mixed_->open(bindAddress_, port_);
    sayCredentialsUnchecked();
    return open;
}

// The wanted flag is cleared first, so that the updates close the ports and the device instead of
// opening them again.
void DataPlane::stopListener() {
    wanted_ = false;
    if (mixed_->isOpen()) {
        mixed_->close();
        log(LogLevel::info, QStringLiteral("mixed port closed"));
    }
    updateInboundPorts();
    // Closed directly, because `updateDnsListener()` would keep it open as long as the
    // configuration asks for it.
    dnsServer_->close();
    updateTun();
    // A stopped proxy carries nothing: its connections end with it.
    closeConnections();
}

// Has to run on the thread that `parent` lives in, and the session has to be made there too: Qt
// allows no parent from another thread.
void DataPlane::startSession(ProxySession *session, QObject *parent) {
    session->setParent(parent);
    session->run();
}

// Finds the way for a destination and may be called from any loop. The snapshot is tried first, as
// it needs no trip between threads; failing that, the route is worked out on the plane's thread,
// directly when already there.
QCoro::Task<Route> DataPlane::route(Destination dest) {
    if (std::optional<Route> quick = routeFromSnapshot(dest)) {
        // A stream to a fake address is a use of its name, which the
        // plane's thread notes.
        if (!quick->host.isEmpty())
            runOnThreadOf(
                this, [this, fake = dest.ip] { dns_->nameOfFake(fake); }, Qt::QueuedConnection);
        co_return std::move(*quick);
    }
    if (onPlaneThread()) {
        Route here = co_await routeHere(std::move(dest));
        co_return here;
    }
    // Rules, groups, providers and look-ups belong to the plane's thread: the
    // route is worked out there and comes back to this loop.
    auto done = std::make_shared<Completion<Route>>();
    // The event dispatcher is an object that lives in the calling thread, so posting to it brings
    // the answer back to the loop that waits.
    QPointer<QObject> back = QAbstractEventDispatcher::instance();
    std::function<void(Route)> answer = [done, back](Route found) {
        runOnThreadOf(
            back.data(), [done, found] { done->finish(found); }, Qt::QueuedConnection);
    };
    QPointer<DataPlane> self(this);
    runOnThreadOf(
        this, [self, dest, answer] { routeFor(self, dest, answer); }, Qt::QueuedConnection);
    // A wait that ends without a value gives a default Route.
    const std::optional<Route> found = co_await done->wait(Clock::instance());
    Route out = found.value_or(Route{});
    co_return out;
}

// Takes the plane as a guarded pointer and the rest by value, since the call was queued and
// outlives its sender. `answer` is called also when the plane is gone, so that the waiting side
// gets an error instead of nothing.
QCoro::Task<> DataPlane::routeFor(QPointer<DataPlane> plane, Destination dest,
                                  std::function<void(Route)> answer) {
    if (!plane) {
        Route none;
        none.error = QStringLiteral("the core stopped");
        answer(std::move(none));
        co_return;
    }
    Route found = co_await plane->routeHere(std::move(dest));
    answer(std::move(found));
}

// Works out a route on the plane's thread: fake address to name, rules, the first hop's address,
// then the target's own address for a direct stream. After each wait `self` is checked before a
// member is touched, as the plane may have been destroyed meanwhile.
QCoro::Task<Route> DataPlane::routeHere(Destination dest) {
    QPointer<DataPlane> self(this);
    Route route;
    // A fake address stands for the name it was given to: rules match that
    // name, and the stream goes to it.
    if (dns_->fakeIp() && dns_->fakePool().contains(dest.ip)) {
        route.host = dns_->nameOfFake(dest.ip);
        if (route.host.isEmpty()) {
            route.error = QStringLiteral("%1 is a fake address no name holds now").arg(dest.ip.toString());
            co_return route;
        }
        // The fake address is cleared along with setting the name, so that neither the rules nor a
        // direct dial take it for a real one.
        dest.host = route.host;
        dest.ip = QHostAddress();
    }
    Route found = co_await matchRoute(dest);
    if (!self)
        co_return found;
    co_await resolveFirstHop(found.hops);
    if (!self)
        co_return found;
    // `found` is a new Route from the rules, so the name behind the fake address has to be carried
    // over.
    found.host = route.host;
    // Direct streams go to the address the core's DNS gives.
    if (found.direct() && dns_->enabled() && !dest.host.isEmpty()) {
        // An address the destination already has is used without a look-up.
        QHostAddress address = dest.ip;
        if (address.isNull() && tcpConcurrent()) {
            // All of the name's addresses: the stream dials them at once.
            std::vector<QHostAddress> all = co_await dns_->lookUp(dest.host);
            if (!self)
                co_return found;
            if (!all.empty()) {
                // With addresses A, B and C, A becomes the route's address and B and C its
                // alternatives.
                address = all.front();
                found.alternatives.assign(all.begin() + 1, all.end());
            }
        } else if (address.isNull()) {
            address = co_await lookUp(dest.host);
        }
        if (!self)
            co_return found;
        if (address.isNull())
            found.error = QStringLiteral("%1 cannot be resolved").arg(dest.host);
        found.address = address;
    }
    co_return found;
}

// Logs a warning the first time its key is seen. `warned_` has no lock, so this runs on the
// plane's thread; other threads go through `noticeOnce()`.
void DataPlane::warnOnce(const QString &key, const QString &text) {
    // Said once to someone: while nobody listens to the log it is not spent.
    if (!logging_ || warned_.contains(key))
        return;
    warned_.insert(key);
    log(LogLevel::warning, text);
}

void DataPlane::noticeOnce(const QString &text) {
    if (!onPlaneThread()) {
        runOnThreadOf(
            this, [this, text] { warnOnce(text, text); }, Qt::QueuedConnection);
        return;
    }
    warnOnce(text, text);
}

// Readable from any thread, as it uses only the atomic floor. `linkLogs()` reads plain fields and
// belongs to the plane's thread.
bool DataPlane::logs(LogLevel level) const {
    return level >= logFloor_.load(std::memory_order_relaxed);
}

bool DataPlane::linkLogs(LogLevel level) const {
    return logging_ && logLevel_ != LogLevel::silent && level >= logLevel_;
}

// The lower of the two listeners' levels. With the link at warning and the watcher at info the
// floor is info: an info line passes `logs()`, and `log()` then gives it to the watcher alone.
void DataPlane::updateLogFloor() {
    const LogLevel linkFloor = logging_ ? logLevel_ : LogLevel::silent;
    logFloor_.store(std::min(linkFloor, watchFloor_), std::memory_order_relaxed);
}

void DataPlane::log(LogLevel level, const QString &text) {
    // Lines below the level are dropped where they are made, not after a trip
    // to the plane's thread; a line that made the trip is checked again there.
    if (!logs(level))
        return;
    if (!onPlaneThread()) {
        runOnThreadOf(
            this, [this, level, text] { log(level, text); }, Qt::QueuedConnection);
        return;
    }
    // Download errors quote whole addresses, subscription tokens included.
    const QString clean = redactSecrets(text);
    if (linkLogs(level))
        emit event(QStringLiteral("log"),
                   json{{"LogLevel", toStd(logLevelName(level))}, {"Payload", toStd(clean)}});
    if (level >= watchFloor_)
        emit logLine(level, clean);
}

void DataPlane::startLog() {
    logging_ = true;
    updateLogFloor();
}
void DataPlane::stopLog() {
    logging_ = false;
    updateLogFloor();
}

// No level means silent, which ends the watching.
void DataPlane::watchLog(std::optional<LogLevel> level) {
    watchFloor_ = level.value_or(LogLevel::silent);
    updateLogFloor();
}

void DataPlane::sessionOpened(ProxySession *session) {
    // Listed before the flag is read; the other way round, a device stopped in between would leave
    // the session open.
    ledger_.opened(session);
    if (session->fromTun() && !tunOn_.load(std::memory_order_relaxed))
        ledger_.close(session->id());
}

void DataPlane::sessionClosed(ProxySession *session) {
    // A request is reported once it has ended, so its row carries the bytes it
    // moved; the connections list shows the ones still open. The row is made
    // on this thread, not on the relay loop that ended it.
    const bool here = onPlaneThread();
    // The second argument is true off the plane's thread; the row then stays with the ledger until
    // `reportEnded()` takes it, and none is returned here.
    const std::optional<ProxySession::Record> record = ledger_.closed(session, !here);
    if (record) {
        emit event(QStringLiteral("request"), withSystems(ProxySession::infoOf(*record)));
        return;
    }
    // Only the call that turns the flag on posts a report. If 50 sessions end on the loops before
    // it runs, one task is posted and it sends all 50 rows.
    if (!here && !endedPending_.exchange(true, std::memory_order_acq_rel))
        runOnThreadOf(
            this, [this] { endedReport_.startSingleShot(endedReportDelay, [this] { reportEnded(); }); },
            Qt::QueuedConnection);
}

void DataPlane::reportEnded() {
    // Cleared first: a row that comes after its shard was taken asks again.
    endedPending_.store(false, std::memory_order_release);
    for (const auto &[order, row] : ledger_.takeEnded())
        emit event(QStringLiteral("request"), withSystems(ProxySession::infoOf(row)));
}

void DataPlane::countTraffic(qint64 up, qint64 down, bool proxied) {
    ledger_.count(up, down, proxied);
}

void DataPlane::sampleTraffic() {
    ledger_.sample();
}

json DataPlane::traffic(bool onlyProxy) const {
    return ledger_.rate(onlyProxy);
}

json DataPlane::totalTraffic(bool onlyProxy) const {
    return ledger_.total(onlyProxy);
}

void DataPlane::resetTraffic() {
    ledger_.resetTraffic();
}

json DataPlane::connections() const {
    json all = ledger_.connections();
    if (systems_.db)
        for (json &row : all["connections"])
            row = withSystems(std::move(row));
    return all;
}

// Adds the autonomous system of the source and destination addresses. Without a database, or for
// an address it does not know, the row stays as it was.
json DataPlane::withSystems(json row) const {
    if (!systems_.db)
        return row;
    json &metadata = row["metadata"];
    for (const auto &[address, system] :
         {std::pair{"sourceIP", "sourceIPASN"}, std::pair{"destinationIP", "destinationIPASN"}})
        if (const auto found = systems_.db->systemOf(QHostAddress(jsonText(metadata, address))))
            metadata[system] = toStd(found->text());
    return row;
}

void DataPlane::closeConnection(const QString &id) {
    ledger_.close(id);
}

void DataPlane::closeConnections() {
    ledger_.closeAll();
}

void DataPlane::udpFlowsOpened(UdpFlows *flows) {
    ledger_.flowsOpened(flows);
}

void DataPlane::udpFlowsClosed(UdpFlows *flows) {
    ledger_.flowsClosed(flows);
}

// May be called from any thread. The row is completed on the plane's thread, where the database it
// is looked up in belongs.
void DataPlane::udpFlowEnded(json row) {
    QPointer<DataPlane> self(this);
    runOnThreadOf(
        this,
        [self, row = std::move(row)] {
            if (self)
                emit self->event(QStringLiteral("request"), self->withSystems(row));
        },
        Qt::QueuedConnection);
}

json DataPlane::externalProviders() const {
    return providers_->list();
}

json DataPlane::externalProvider(const QString &name) const {
    return providers_->one(name);
}

QCoro::Task<QString> DataPlane::updateExternalProvider(QString name) {
    return providers_->update(std::move(name));
}

QCoro::Task<QString> DataPlane::sideLoadExternalProvider(QString name, QByteArray data) {
    return providers_->sideLoad(std::move(name), std::move(data));
}

json DataPlane::providerProxies() const {
    return providers_->proxiesByProvider();
}

// Dials through a single node, without rules or groups. A null stream stands for every failure, a
// "reject" node included; the reason for a failed dial goes to the log only.
QCoro::Task<std::unique_ptr<NodeStream>> DataPlane::dial(json node, QString host, quint16 port,
                                                         int timeoutMs) {
    QPointer<DataPlane> self(this);
    std::vector<json> hops;
    const QString type = jsonText(node, "type").toLower();
    if (type == QLatin1String("reject"))
        co_return std::unique_ptr<NodeStream>();
    // "direct" leaves the hop list empty, which also makes `resolveFirstHop()` return at once.
    if (type != QLatin1String("direct"))
        hops.push_back(node);
    co_await resolveFirstHop(hops);
    if (!self)
        co_return std::unique_ptr<NodeStream>();
    DialResult result = co_await OutboundDialer::dial(std::move(hops), host, port, timeoutMs, own_);
    if (!self)
        co_return std::unique_ptr<NodeStream>();
    // Said before the socket is checked, so that a failed dial reports its notices too.
    for (const QString &notice : result.notices)
        noticeOnce(notice);
    if (!result.socket) {
        log(LogLevel::warning, QStringLiteral("dial %1 via \"%2\" error: %3")
                                   .arg(hostPort(host, port), jsonText(node, "name"), result.error));
        co_return std::unique_ptr<NodeStream>();
    }
    auto stream = std::make_unique<NodeStream>();
    stream->socket = std::move(result.socket);
    stream->codec = std::move(result.codec);
    stream->early = std::move(result.early);
    co_return stream;
}

} // namespace kerravo::corepeer
