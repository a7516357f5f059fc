#pragma once

#include "dns_fake_ip.h"
#include "dns_fake_ip_store.h"
#include "dns_hosts.h"
#include "dns_message.h"
#include "dns_rate_limit.h"
#include "dns_upstream.h"
#include "log_level.h"

#include "core/completion.h"

#include "runtime/clock.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace kerravo::corepeer {

class GeoIpDatabase;
struct NodeStream;

// Who sent a query to the core's DNS.
struct DnsClient {
    QHostAddress address;
    QString text; // "host:port", for log lines
    bool tcp = false;
    // Queries from this machine are not held to the per-source limit.
    bool local() const { return address.isLoopback(); }
};

// The core's DNS: hosts (the profile's, then the system's), a cache held by
// the answers' TTLs, the nameservers (with the policy's servers for the names
// it lists, and the fallback servers for answers the fallback filter does
// not trust) and the fake-ip range. Answers keep the records as the servers
// gave them. Lives on the data plane's thread.
class DnsResolver : public QObject {
public:
    explicit DnsResolver(LogSink log, QObject *parent = nullptr);
    ~DnsResolver() override;

    // The whole running configuration: its "dns", "hosts", "ipv6" and
    // "profile"; fake-ip names are kept in `homeDir` (when "store-fake-ip").
    void apply(const nlohmann::json &config, std::shared_ptr<const GeoIpDatabase> geo,
               const QString &homeDir = {});
    bool enabled() const { return enabled_; }
    bool fakeIp() const { return fakeIp_; }
    const FakeIpPool &fakePool() const { return pool_; }
    // Forgets every fake-ip name (and the kept copy).
    void flushFakeIp();
    // Forgets every cached answer: the next questions go to the servers.
    void flushCache();
    static constexpr const char *fakeIpFileName = FakeIpStore::fileName;

    // With "respect-rules": the nodes (hops, none for DIRECT) the rules pick
    // for a name, nothing when they reject it; and a stream to host:port
    // through such hops.
    using RouteOf = std::function<QCoro::Task<std::optional<std::vector<nlohmann::json>>>(QString name)>;
    using DialThrough = std::function<QCoro::Task<std::unique_ptr<NodeStream>>(
        std::vector<nlohmann::json> hops, QString host, quint16 port, int timeoutMs)>;
    void setRouting(RouteOf routeOf, DialThrough dial);
    // "nameserver-policy" keys with a prefix ("geosite:cn", "rule-set:x"):
    // whether the name is in it; nothing when it cannot be told (the key is
    // then skipped, said once).
    using PolicyKeyMatcher = std::function<std::optional<bool>(const QString &key, const QString &name)>;
    void setPolicyKeyMatcher(PolicyKeyMatcher matcher) { policyKeys_ = std::move(matcher); }
    // Whether a name is in a geosite list: for the "geosite:" keys of
    // nameserver-policy and the fallback filter's "geosite".
    using GeoSiteMatch = std::function<bool(const QString &code, const QString &name)>;
    void setGeoSite(GeoSiteMatch match) { geoSite_ = std::move(match); }
    // The fake addresses connections are open to.
    void setOpenAddresses(FakeIpPool::OpenAddresses open) { pool_.setOpenAddresses(std::move(open)); }

    // The addresses of `name` (IPv4 first, IPv6 too when "ipv6" is on); empty
    // when it has none or no server answered.
    QCoro::Task<std::vector<QHostAddress>> lookUp(QString name);
    // What lookUp() last found for `name` from the servers, while their TTLs
    // last; nothing when that is not known. Safe from any thread: the relay
    // loops route direct streams by it without the plane's thread.
    std::optional<std::vector<QHostAddress>> knownAddresses(const QString &name) const;
    // The same for a node's server: through "proxy-server-nameserver" when it
    // lists any, and never through a node.
    QCoro::Task<std::vector<QHostAddress>> lookUpNodeServer(QString name);
    // The name a fake address was given to; empty for other addresses. A
    // connection to it counts as a use.
    QString nameOfFake(const QHostAddress &address);
    // The same from any thread (the relay loops route streams to fake
    // addresses by it), and no use: for an address of the fake range, its
    // name (empty when none holds it now); nothing for other addresses.
    std::optional<QString> fakeName(const QHostAddress &address) const;

    // The answer to a query sent to the core's DNS (the listener, a hijacked
    // query); empty when the query is dropped (unreadable or oversized:
    // counted and said in the log).
    QCoro::Task<QByteArray> answer(QByteArray query, DnsClient client);
    // The same for a query that came over UDP from `from` ("host:port").
    QCoro::Task<QByteArray> answer(QByteArray query, QString from);
    quint64 droppedCount() const { return dropped_; }
    // Counts and says one dropped packet.
    void countDrop(const QString &what);

    struct Answer {
        int rcode = dns::rcodeServFail; // until something answered
        std::vector<dns::Record> answers, authority, additional;
        // The addresses of `type` at the end of the CNAME chain from `name`.
        std::vector<QHostAddress> addresses(const QString &name, quint16 type) const;
    };
    // One question, from hosts, the cache or the servers.
    QCoro::Task<Answer> resolve(QString name, quint16 type);

    static constexpr int queryLimitMs = 5000;
    static constexpr std::size_t maxCacheEntries = 4096;
    static constexpr quint32 negativeTtl = 10;
    static constexpr quint32 hostsTtl = 10;
    // New names a client may have fake addresses for: a burst, then per second.
    static constexpr double newNamesBurst = 300, newNamesPerSecond = 10;

private:
    struct Group {
        std::vector<DnsServerSpec> servers;
    };
    struct Policy {
        QStringList patterns, keys; // keys: those with a prefix, for the matcher
        Group group;
    };
    // Which servers a question went to: the cache keeps those apart.
    enum class Scope { Normal, NodeServer };
    using CacheKey = std::tuple<QString, quint16, int>;
    struct CacheEntry {
        Answer answer;
        qint64 storedUs = 0, expiresUs = 0;
    };
    struct Inflight;
    struct Race {
        Completion<QByteArray> done;
        std::size_t left = 0;
    };
    static QCoro::Task<> askOne(QPointer<DnsResolver> self, std::shared_ptr<Race> race, DnsServerSpec server,
                                dns::Question asked, QByteArray query, Deadline deadline,
                                std::optional<std::vector<nlohmann::json>> hops);

    Group readGroup(const nlohmann::json &list, const QString &key);
    QCoro::Task<Answer> resolveIn(QString name, quint16 type, Scope scope);
    QCoro::Task<Answer> resolveUncached(QString name, quint16 type, Scope scope);
    QCoro::Task<std::optional<dns::Message>> ask(Group group, QString name, quint16 type, bool direct);
    QCoro::Task<std::optional<QByteArray>> askRaw(Group group, QByteArray query,
                                                  std::optional<std::vector<nlohmann::json>> hops);
    QCoro::Task<QHostAddress> serverAddress(DnsServerSpec server);
    Answer answerFake(const dns::Question &question, const DnsClient &client);
    bool trusted(const QString &name, const std::vector<QHostAddress> &addresses) const;
    bool fakeEligible(const QString &name) const;
    std::optional<std::vector<QHostAddress>> fromHosts(const QString &name) const;
    std::optional<QString> hostsNameOf(const QHostAddress &address) const;
    void warnOnce(const QString &text);
    quint16 nextId();

    LogSink log_;
    bool enabled_ = false;
    bool ipv6_ = false;
    bool useHosts_ = true;
    bool respectRules_ = false;
    bool fakeIp_ = false;
    FakeIpPool pool_;
    bool poolLoaded_ = false;
    QStringList fakeFilter_;
    DnsHosts hosts_;
    Group defaults_, main_, fallback_, nodeServers_;
    std::vector<Policy> policies_;
    bool fallbackGeoIp_ = true;
    QString fallbackGeoCode_ = QStringLiteral("CN");
    std::vector<std::pair<QHostAddress, int>> fallbackCidrs_;
    QStringList fallbackDomains_;
    std::shared_ptr<const GeoIpDatabase> geo_;
    std::map<CacheKey, CacheEntry> cache_;
    std::map<CacheKey, std::shared_ptr<Inflight>> inflight_;
    struct Known {
        std::vector<QHostAddress> addresses;
        qint64 expiresUs = 0;
    };
    void keepKnown(const QString &name, const std::vector<QHostAddress> &addresses, quint32 ttl);
    void forgetKnown();
    mutable std::mutex knownLock_;
    QHash<QString, Known> known_; // under knownLock_
    // The pool changes on this thread under fakeLock_; other threads read it under the lock too.
    mutable std::mutex fakeLock_;
    QHash<QString, QHostAddress> bootstrap_; // upstream names, looked up once
    QSet<QString> warned_;
    PerSourceLimit newNames_{newNamesPerSecond, newNamesBurst};
    RouteOf routeOf_;
    DialThrough dialThrough_;
    PolicyKeyMatcher policyKeys_;
    GeoSiteMatch geoSite_;
    QStringList fallbackGeoSites_;
    // A prefixed policy key: "geosite:" through the geosite lists, others
    // through the key matcher; nothing when it cannot be told.
    std::optional<bool> keyMatches(const QString &key, const QString &name) const;
    quint64 dropped_ = 0;
    quint16 id_ = 0;
    // Last: as it ends it writes what is due, with the pool, its lock and
    // the warnings still there.
    FakeIpStore fakeStore_{pool_, fakeLock_, log_, [this](const QString &text) { warnOnce(text); }};
};

} // namespace kerravo::corepeer
