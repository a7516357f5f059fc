#pragma once

#include "geoip_database.h"
#include "inbound_port.h"
#include "keep_alive.h"
#include "log_level.h"
#include "own_endpoints.h"
#include "proxy_session.h"
#include "route_resolver.h"
#include "rule_matcher.h"
#include "rule_table.h"
#include "runtime/clock.h"
#include "session_ledger.h"
#include "tun_stack.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpSocket>
#include <QUrl>
#include <mutex>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kerravo::corepeer {

class ProviderStore;
struct NodeStream;
class GeoIpDatabase;
class GeoSiteDatabase;
class RelayLoops;
class DnsResolver;
class DnsServer;
class TunMode;
class TunUdp;
class TproxyUdp;
class UdpFlows;

// The core's traffic handling: the mixed HTTP/SOCKS5 port, routing by mode and
// rules through the groups, the outbounds, the live connections with their
// traffic, the log events, the proxy and rule providers and the geo data.
//
// The plane itself (configuration, routing, providers, DNS look-ups, events)
// lives on the thread that made it. Its ports (InboundPort) are opened
// there; the relay loops accept their connections themselves (or, where a
// loop cannot, the plane accepts and hands each to a loop in turn), and the
// session does its
// hand-shake, dial and relay on the loop that has it; what sessions ask of
// the plane from there goes through the calls marked "any thread".
class DataPlane : public QObject {
    Q_OBJECT
public:
    // `relayLoops`: how many relay threads serve the connections (0: all on
    // the plane's own thread).
    explicit DataPlane(QObject *parent = nullptr);
    explicit DataPlane(int relayLoops, QObject *parent = nullptr);
    ~DataPlane() override;

    // Takes the running configuration (the core family's keys). Cheap to call
    // again with the same content: providers whose definition did not change
    // are kept, and a listening port moves only when its address changed.
    void applyConfig(const nlohmann::json &config, const QString &homeDir);
    // The same with the configuration's proxies given apart, already read
    // ("proxies" of `config` is not looked at).
    void applyConfig(const nlohmann::json &config, const QString &homeDir,
                     std::shared_ptr<const NodeTable> proxies);
    // The nodes of the running configuration and of its proxy providers.
    std::shared_ptr<const NodeTable> nodes() const { return nodes_; }
    // The groups of the running configuration, their members worked out.
    std::shared_ptr<const ProxyGroups> groups() const { return groups_; }
    // What routes read of the groups: their members in use, and which proxies are alive.
    void setGroupState(GroupState state);
    // Any thread: a stream through `chains` (a route's, the node first) could
    // not be opened; `refused` when the node refused the connection. Goes out
    // as `dialFailed` on the plane's thread.
    void reportDialFailure(const QStringList &chains, bool refused);

    bool startListener();
    void stopListener();
    bool isListening() const { return mixed_->isOpen(); }
    quint16 listeningPort() const { return mixed_->isOpen() ? mixed_->port() : 0; }
    // Where the HTTP, SOCKS, redirect or transparent port listens; 0 while it does not.
    quint16 inboundPort(InboundPort::Kind kind) const;
    // The keep-alive of the streams it carries (any thread).
    const KeepAlive &keepAlive() const { return keepAlive_; }
    // Whether a direct stream to a name dials all of its addresses at once (any thread).
    bool tcpConcurrent() const { return tcpConcurrent_.load(std::memory_order_relaxed); }
    // Its listeners and the streams it opened, to refuse streams back into it.
    const OwnEndpoints &ownEndpoints() const { return own_; }

    // {"up","down"}: the bytes of the last whole second, and the totals.
    nlohmann::json traffic(bool onlyProxy) const;
    nlohmann::json totalTraffic(bool onlyProxy) const;
    void resetTraffic();

    // {"connections": [...], "uploadTotal", "downloadTotal"}.
    nlohmann::json connections() const;
    void closeConnection(const QString &id);
    void closeConnections();

    void startLog();
    void stopLog();
    // The rules of the running configuration, in order (those that could be read).
    const std::vector<Rule> &rules() const { return rules_->rules(); }
    // Lines at `level` and above also go out as `logLine`, whatever the
    // link's log asks for; none stops that.
    void watchLog(std::optional<LogLevel> level);

    nlohmann::json externalProviders() const;
    // The provider's object, or null when there is none of that name.
    nlohmann::json externalProvider(const QString &name) const;
    QCoro::Task<QString> updateExternalProvider(QString name);
    QCoro::Task<QString> sideLoadExternalProvider(QString name, QByteArray data);
    QCoro::Task<QString> updateGeoData(QString geoType, QString geoName);
    // The proxies that proxy providers brought, by provider name.
    nlohmann::json providerProxies() const;

    // Opens a stream to host:port through `node` (DIRECT or any node type the
    // dialer carries); nothing on failure or time-out.
    QCoro::Task<std::unique_ptr<NodeStream>> dial(nlohmann::json node, QString host, quint16 port,
                                                  int timeoutMs);
    // A delay test through `node`: an HTTP GET of `url` answered with a status
    // line (for https addresses, the tunnel opened). False on any failure.
    QCoro::Task<bool> probe(nlohmann::json node, QUrl url, int timeoutMs);
    // The same, telling in `readyUs` (on the clock's monotonic scale) when
    // the stream through the node was set up and the request went out, and in
    // `status` the answer's status code (untouched for an https address).
    QCoro::Task<bool> probe(nlohmann::json node, QUrl url, int timeoutMs, qint64 *readyUs,
                            int *status = nullptr);
    // Whether a delay test counts only the round trip after the connection
    // is set up ("unified-delay"), rather than the whole time.
    bool unifiedDelay() const;

    // The core's DNS ("dns" of the configuration): rules and direct streams
    // look names up through it when it is on; its listener runs while the
    // mixed port does.
    DnsResolver &dns() { return *dns_; }
    // Where the DNS listener is bound; 0 while it is not.
    quint16 dnsPort() const;

    // Used by the sessions of the mixed port. The route is worked out on the
    // plane's thread (any thread).
    QCoro::Task<Route> route(Destination dest);
    // The first node a connection to `url` through `group` takes now, as its
    // strategy picks it (a load-balance group's); empty when there is none.
    QString memberFor(const QString &group, const QString &url) const;
    // Names the program behind the connection, when "find-process-mode" asks
    // for it (any thread). `peer`: where the program's socket is connected to
    // (the core's end; the destination through TUN), when known.
    void nameProcess(Destination &dest, const QHostAddress &peer = {}, quint16 peerPort = 0) const;
    // Whether a stream the TUN device carried may be routed (any thread).
    // One that comes back from this core's own outbound is refused, with a
    // line in the log; one of a program this core is connected to as a node
    // (it listens where one of the core's streams to this machine goes) is
    // marked to go DIRECT, said once a process: sent to the node it would
    // come back round. `from`: the source as the log names it.
    bool admitTunStream(Destination &dest, const QString &from);
    // Any thread; lines from a relay loop reach the log on the plane's thread.
    void log(LogLevel level, const QString &text);
    // Whether a line of `level` would reach the log now (any thread): a caller
    // may skip building a line nobody gets.
    bool logs(LogLevel level) const;
    // A warning said once (while someone listens to the log). Any thread.
    void noticeOnce(const QString &text);
    // Any thread.
    void sessionOpened(ProxySession *session);
    void sessionClosed(ProxySession *session);
    // Any stream's end, reported or not (from any thread).
    void streamEnded() { streamsSinceTrim_.fetch_add(1, std::memory_order_relaxed); }
    // The UDP flows of an inbound, listed among the connections while it
    // lives (any thread); an ended flow is reported as a request.
    void udpFlowsOpened(UdpFlows *flows);
    void udpFlowsClosed(UdpFlows *flows);
    void udpFlowEnded(nlohmann::json row);
    void countTraffic(qint64 up, qint64 down, bool proxied);
    int relayLoopCount() const;
    static constexpr int handshakeLimitMs = 30000;
    static constexpr int dialLimitMs = 10000;
    // How long a rule that needs the destination's address waits for its
    // look-up: past it (or when the look-up fails) the rules go on as with
    // no address. A name whose look-up ran out is not waited for again for
    // a while: the rules meet it as with no address at once.
    static constexpr Clock::Duration ruleLookUpLimit{1000};
    static constexpr Clock::Duration ruleLookUpPause{10000};
    // How long the rows of ended requests gather before they go out together.
    static constexpr std::chrono::milliseconds endedReportDelay{50};

signals:
    // "log", "request" and "loaded" reports for the client.
    void event(const QString &type, const nlohmann::json &data);
    // The proxies of a proxy provider changed (downloaded, updated, side-loaded).
    void providersChanged();
    // A stream through these groups and node could not be opened.
    void dialFailed(const QStringList &chains, bool refused);
    // A log line for the watchers of `watchLog` (secrets already hidden).
    void logLine(kerravo::LogLevel level, const QString &text);

private:
    // Any thread: a connection one of the ports took.
    void startInbound(InboundPort::Kind kind, int fd, const FdStream::End &peer, QObject *loop);
    // Opens, moves or closes those ports as the configuration asks.
    void updateInboundPorts();
    // A document that sets "authentication" is told, once its ports are open,
    // that they take no credentials, and which of them the LAN reaches.
    void sayCredentialsUnchecked();
    void closeInboundPorts();
    // Any thread: a stream the TUN device carried, as one end of a local socket.
    void acceptTunFlow(int fd, const TunStack::Flow &flow);
    void answerHijacked(QByteArray query, QString from, std::function<void(QByteArray)> reply);
    void updateTun();
    // Any thread (the one of `parent`): the session lives on, and starts.
    static void startSession(ProxySession *session, QObject *parent);
    QCoro::Task<Route> routeHere(Destination dest);
    // Any thread: the route when the plane's thread has no part in it (no
    // look-up, rule provider, country database, group or global selector on
    // the way); nothing otherwise.
    std::optional<Route> routeFromSnapshot(const Destination &given) const;
    // With the core's DNS on: whether `route` can go without the plane's
    // thread, with the address of a direct stream to a known name.
    bool addressedByKnown(const Destination &dest, Route &route) const;
    void updateRouteSnapshot();
    // The rules (or the mode) for `dest`; the address a rule looked up stays in it.
    QCoro::Task<Route> matchRoute(Destination &dest);
    static QCoro::Task<> routeFor(QPointer<DataPlane> plane, Destination dest,
                                  std::function<void(Route)> answer);
    bool onPlaneThread() const;
    void sampleTraffic();
    void rebuildRoutes();
    void warnOnce(const QString &key, const QString &text);
    void loadGeoIp(); // the country and autonomous system databases
    // The rules, "find-process-mode", "geodata-loader" and the geo data of the
    // running configuration.
    void applyRules();
    void loadGeoSite();
    // Starts the download of each geo file the rules need and the home lacks
    // (or holds unusable), from its "geox-url" address; each address once a
    // run, so a failing one is not asked again at every reload.
    void fetchMissingGeo();
    static QCoro::Task<> fetchGeo(QPointer<DataPlane> plane, QString geoType, QString geoName);
    void updateProcessWanted();
    RuleTable::Use planeUse(const Rule &rule, const MatchContext &context);
    QString ruleSetProblem(const QString &name) const;
    QCoro::Task<QHostAddress> lookUp(QString host);
    // The look-up a rule asks for, within ruleLookUpLimit (a null address
    // past it); one still under way goes on and fills the DNS cache.
    QCoro::Task<QHostAddress> lookUpForRule(QString host);
    // With the core's DNS on, the first hop's server name is looked up
    // through it (the system's resolver may be the TUN device itself).
    QCoro::Task<> resolveFirstHop(std::vector<nlohmann::json> &hops);
    // Whether the first hop's server is named by a name, not an address.
    static bool firstHopNamed(const std::vector<nlohmann::json> &hops);
    void updateDnsListener();

    OwnEndpoints own_ = OwnEndpoints::make();
    bool wanted_ = false; // startListener was asked for and not stopped
    QString bindAddress_ = QStringLiteral("127.0.0.1");
    KeepAlive keepAlive_;
    std::atomic<bool> tcpConcurrent_{false};
    quint16 port_ = 0;
    bool mixedWanted_ = false; // the configuration names a mixed port
    // The HTTP, SOCKS, redirect and transparent ports, by kind; each with
    // the port the configuration asks for (0: none).
    static constexpr std::size_t inboundKinds = 4;
    std::array<std::unique_ptr<InboundPort>, inboundKinds> inbound_;
    std::unique_ptr<InboundPort> mixed_;
    std::array<quint16, inboundKinds> inboundWanted_{};
    QString mode_ = QStringLiteral("rule");
    LogLevel logLevel_ = LogLevel::info; // "log-level": the lowest level the link carries
    bool logging_ = false;
    // The lowest level that reaches the log, `Silent` while nothing does;
    // read by the relay loops.
    std::atomic<LogLevel> logFloor_{LogLevel::silent};
    LogLevel watchFloor_ = LogLevel::silent; // the lowest level `logLine` carries
    void updateLogFloor();
    bool linkLogs(LogLevel level) const; // whether a line of that level reaches the link
    QString homeDir_;
    nlohmann::json config_ = nlohmann::json::object(); // without its "proxies"
    std::shared_ptr<const NodeTable> configNodes_ = NodeTable::make(nlohmann::json::array());
    std::shared_ptr<const NodeTable> nodes_ = configNodes_; // with the providers' proxies
    // Replaced whole by each configuration: a route being worked out keeps
    // the list it started with while it waits for a look-up.
    std::shared_ptr<const RuleTable> rules_ = std::make_shared<const RuleTable>();
    std::shared_ptr<const ProxyGroups> groups_ = std::make_shared<const ProxyGroups>();
    RouteResolver resolver_;
    // What the relay loops route by without the plane's thread, made again
    // with each configuration and provider change. With the core's DNS on,
    // a direct stream to a name goes there only while the name's addresses
    // are known; fake addresses and named first hops need the plane.
    struct RouteSnapshot {
        QString mode;
        std::shared_ptr<const RuleTable> rules;
        RouteResolver resolver; // read only; its groups are never walked from here
        std::shared_ptr<const GeoIpDatabase> geoIp;
        std::shared_ptr<const GeoSiteDatabase> geoSite;
        std::shared_ptr<const GeoIpDatabase> systems;
        bool dns = false, fakeIp = false;
    };
    // Swapped and copied under a plain lock: the thread checker cannot follow
    // the library's atomic shared_ptr, whose lock is a bit of its own word.
    mutable std::mutex routeSnapshotMutex_;
    std::shared_ptr<const RouteSnapshot> routeSnapshot_;
    std::unique_ptr<ProviderStore> providers_;
    QSet<QString> warned_;
    // Names whose rule look-up ran out, until when they are not waited for (µs).
    QHash<QString, qint64> unresolved_;
    // A MaxMind-format file of the home, opened again when a download replaced it.
    struct MaxMindFile {
        const char *name;
        const char *holds;                                                   // what it holds, for the log
        std::shared_ptr<const GeoIpDatabase> db;                             // when the home has a usable one
        QString problem = QStringLiteral("no %1").arg(QLatin1String(holds)); // why it has none
        QDateTime stamp;
        qint64 size = -1;
    };
    MaxMindFile geoIp_{GeoIpDatabase::fileName, "country database"};
    MaxMindFile systems_{GeoIpDatabase::systemsFileName, "autonomous system database"};
    void loadMaxMind(MaxMindFile &file);
    // A connection's row with the autonomous systems of its addresses, when
    // the home has their database.
    nlohmann::json withSystems(nlohmann::json row) const;
    // Why a rule that needs geo data the home lacks never matches.
    QString missingGeoNotice(const Rule &rule) const;
    std::shared_ptr<const GeoSiteDatabase> geoSite_; // the domain lists, when the home has them
    QString geoSiteNotice_ =
        QStringLiteral("GEOSITE rules cannot be evaluated by this core (no geosite data); they never match");
    QDateTime geoSiteStamp_;
    qint64 geoSiteSize_ = -1;
    bool geoSiteKept_ = false;
    QSet<QString> geoFetched_; // "TYPE address" of the downloads started for missing files
    QString findProcess_ = QStringLiteral("strict");
    std::atomic<bool> processWanted_{false};
    std::unique_ptr<DnsResolver> dns_;
    std::unique_ptr<DnsServer> dnsServer_;
    std::unique_ptr<TunMode> tun_;
    TunUdp *tunUdp_ = nullptr;       // the device's UDP flows, on this thread
    std::atomic<bool> tunOn_{false}; // read by the relay loops
    TproxyUdp *tproxyUdp_ = nullptr; // the tproxy port's UDP; a child
    QString tproxyUdpAt_;            // where it takes UDP; empty when it does not

    SessionLedger ledger_; // the open sessions and flows, the ended requests, the traffic
    std::atomic<bool> endedPending_{false};
    ClockTimer endedReport_;
    void reportEnded();
    ClockTimer sampler_;
    // The relay loops' allocations stay with them once freed: a burst of
    // connections would leave the core tens of megabytes larger for good.
    // Every `trimEvery`, if streams ended meanwhile, what is free goes back to
    // the system, and once more at the next tick: what a burst's end frees
    // after the trim (its loops' leavings, the link's backlog once read) goes
    // back too.
    static constexpr std::chrono::seconds trimEvery{10};
    std::atomic<quint64> streamsSinceTrim_{0};
    bool trimAgain_ = false;
    ClockTimer trimmer_;
    // Last: the loops end, with their sessions, before anything they use.
    std::unique_ptr<RelayLoops> loops_;
};

} // namespace kerravo::corepeer
