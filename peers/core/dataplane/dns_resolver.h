#pragma once

#include "dns_message.h"
#include "dns_upstream.h"

#include "core/completion.h"

#include "runtime/clock.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kerravo::corepeer {

class GeoIpDatabase;

// Domain patterns of the DNS settings (hosts, nameserver-policy,
// fake-ip-filter, fallback-filter): "example.com" is that name, "+.example.com"
// the name and every name below it, ".example.com" only the names below it,
// and "*" stands for one label ("*.lan", "www.*.com").
bool dnsPatternMatches(const QString &pattern, const QString &name);

// Names the listener answers with made-up addresses of "fake-ip-range", so
// that a connection to such an address tells its name again. The range's
// first address belongs to the device; names get the ones after it, in turn,
// an old name giving its address up once the range is used up.
class FakeIpPool {
public:
    // False when `cidr` is not an IPv4 range with room for names.
    bool configure(const QString &cidr);
    bool contains(const QHostAddress &address) const;
    QHostAddress addressFor(const QString &name);
    // Empty when the address was never given out (or was given to another name since).
    QString nameOf(const QHostAddress &address) const;
    QHostAddress gateway() const { return QHostAddress(first_); }
    QString range() const { return range_; }
    // Forgets every name: addresses are handed out afresh from the start.
    void flush();

private:
    QString range_;
    quint32 network_ = 0, mask_ = 0, first_ = 0, last_ = 0, next_ = 0;
    QHash<QString, quint32> byName_;
    QHash<quint32, QString> byAddress_;
};

// The core's DNS: hosts, a cache held by the answers' TTL, the nameservers
// (with the policy's servers for the names it lists, and the fallback servers
// for answers the fallback filter does not trust) and the fake-ip range. Lives
// on the data plane's thread.
class DnsResolver : public QObject {
public:
    using Log = std::function<void(const QString &level, const QString &text)>;
    explicit DnsResolver(Log log, QObject *parent = nullptr);
    ~DnsResolver() override;

    // The whole running configuration: its "dns", "hosts" and "ipv6".
    void apply(const nlohmann::json &config, std::shared_ptr<const GeoIpDatabase> geo);
    bool enabled() const { return enabled_; }
    bool fakeIp() const { return fakeIp_; }
    const FakeIpPool &fakePool() const { return pool_; }

    // The addresses of `name` (IPv4 first, IPv6 too when "ipv6" is on); empty
    // when it has none or no server answered.
    QCoro::Task<std::vector<QHostAddress>> lookUp(QString name);
    // The name a fake address was given to; empty for other addresses.
    QString nameOfFake(const QHostAddress &address) const;
    // Forgets the names the fake-ip range gave out (the controller's flush).
    void flushFakeIp() { pool_.flush(); }

    // The answer to a query sent to the core's DNS (the listener, a hijacked
    // query); empty when the query is dropped (malformed or oversized: counted
    // and said in the log; `from` names the sender in that line).
    QCoro::Task<QByteArray> answer(QByteArray query, QString from);
    quint64 droppedCount() const { return dropped_; }
    // Counts and says one dropped packet.
    void countDrop(const QString &what);

    struct Answer {
        int rcode = 2; // SERVFAIL until something answered
        std::vector<QHostAddress> addresses;
        quint32 ttl = 0;
    };
    // One question, from hosts, the cache or the servers.
    QCoro::Task<Answer> resolve(QString name, quint16 type);

    static constexpr int queryLimitMs = 5000;
    static constexpr std::size_t maxCacheEntries = 4096;
    static constexpr quint32 negativeTtl = 10;

private:
    struct Group {
        std::vector<DnsServerSpec> servers;
    };
    struct Policy {
        QStringList patterns;
        Group group;
    };
    struct CacheEntry {
        Answer answer;
        qint64 expiresUs = 0;
    };
    struct Inflight;
    struct Race {
        Completion<QByteArray> done;
        std::size_t left = 0;
    };
    static QCoro::Task<> askOne(QPointer<DnsResolver> self, std::shared_ptr<Race> race, DnsServerSpec server,
                                dns::Question asked, QByteArray query, Deadline deadline);

    Group readGroup(const nlohmann::json &list, const QString &key);
    QCoro::Task<Answer> resolveUncached(QString name, quint16 type);
    QCoro::Task<std::optional<dns::Message>> ask(Group group, QString name, quint16 type);
    QCoro::Task<std::optional<QByteArray>> askRaw(Group group, QByteArray query);
    QCoro::Task<QHostAddress> serverAddress(DnsServerSpec server);
    bool trusted(const QString &name, const std::vector<QHostAddress> &addresses) const;
    std::optional<std::vector<QHostAddress>> fromHosts(const QString &name) const;
    void warnOnce(const QString &text);
    quint16 nextId();

    Log log_;
    bool enabled_ = false;
    bool ipv6_ = false;
    bool useHosts_ = true;
    bool fakeIp_ = false;
    FakeIpPool pool_;
    QStringList fakeFilter_;
    std::vector<std::pair<QString, std::vector<QHostAddress>>> hosts_;
    Group defaults_, main_, fallback_;
    std::vector<Policy> policies_;
    bool fallbackGeoIp_ = true;
    QString fallbackGeoCode_ = QStringLiteral("CN");
    std::vector<std::pair<QHostAddress, int>> fallbackCidrs_;
    QStringList fallbackDomains_;
    std::shared_ptr<const GeoIpDatabase> geo_;
    std::map<std::pair<QString, quint16>, CacheEntry> cache_;
    std::map<std::pair<QString, quint16>, std::shared_ptr<Inflight>> inflight_;
    QHash<QString, QHostAddress> bootstrap_; // upstream names, looked up once
    QStringList warned_;
    quint64 dropped_ = 0;
    quint16 id_ = 0;
};

} // namespace kerravo::corepeer
