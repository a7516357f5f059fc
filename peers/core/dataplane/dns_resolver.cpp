/*
 * Answers DNS questions from the hosts tables, the fake address pool, a cache or servers, for
 * clients that send wire messages and for callers inside the core that want addresses. Both ways
 * meet in resolveIn, which tries the local sources, joins a question already in flight or goes on
 * to resolveUncached to choose a server group; ask then settles the route and askRaw races the
 * servers of the group. The resolver can be destroyed while a coroutine waits, so each keeps a
 * guarded pointer and checks it before touching members again. apply() replaces the settings and
 * drops what was learned under the old ones.
 */
#include "dns_resolver.h"

#include "dns_message.h"
#include "geoip_database.h"
#include "json_fields.h"
#include "stream_codec.h"

#include "core/completion.h"

#include <QPointer>

#include <limits>

namespace kerravo::corepeer {

using json = nlohmann::json;

namespace {

quint16 queryType(const QHostAddress &a) {
    return a.protocol() == QAbstractSocket::IPv4Protocol ? dns::typeA : dns::typeAaaa;
}

bool isAddressType(quint16 type) {
    return type == dns::typeA || type == dns::typeAaaa;
}

// The TTL an answer is cached for: its records' lowest, or for an answer
// without records the SOA's negative TTL (RFC 2308).
quint32 cacheTtl(const DnsResolver::Answer &a) {
    // The lowest TTL is taken over all three sections, since they are cached and aged as one
    // entry.
    quint32 ttl = std::numeric_limits<quint32>::max();
    bool any = false;
    for (const auto *section : {&a.answers, &a.authority, &a.additional})
        for (const dns::Record &r : *section) {
            ttl = std::min(ttl, r.ttl);
            any = true;
        }
    if (!a.answers.empty())
        return ttl;
    // The minimum is the SOA's last 32-bit number, so it is read from the end of the data without
    // walking the two names. A record TTL of 3600 with a minimum of 300 keeps the answer for 300
    // seconds.
    for (const dns::Record &r : a.authority)
        if (r.type == dns::typeSoa && r.data.size() >= 20) {
            const QByteArray &d = r.data;
            const qsizetype at = d.size() - 4;
            const quint32 minimum = (quint32(quint8(d[at])) << 24) | (quint32(quint8(d[at + 1])) << 16) |
                                    (quint32(quint8(d[at + 2])) << 8) | quint32(quint8(d[at + 3]));
            return std::min(r.ttl, minimum);
        }
    // Without answers or an SOA the time is capped at negativeTtl, so that a long TTL on some
    // other record does not keep an empty answer alive.
    return any ? std::min(ttl, DnsResolver::negativeTtl) : DnsResolver::negativeTtl;
}

// TTLs are unsigned, so the comparison comes first: 30 less 45 seconds gives 0 and does not wrap
// to a huge number.
void ageRecords(std::vector<dns::Record> &records, quint32 elapsed) {
    for (dns::Record &r : records)
        r.ttl = r.ttl > elapsed ? r.ttl - elapsed : 0;
}

// The host part of "host:port" (or "[v6]:port").
QHostAddress hostOf(const QString &hostPortText) {
    QString host = hostPortText;
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && host.count(QLatin1Char(':')) == 1)
        host.truncate(colon);
    else if (host.startsWith(QLatin1Char('[')) && host.contains(QLatin1String("]:")))
        host = host.mid(1, host.indexOf(QLatin1String("]:")) - 1);
    return QHostAddress(host);
}

} // namespace

// Gives only the addresses that belong to `name` or to a name its aliases lead to; other address
// records in the answer are ignored. `name` must be in plain form, as it is compared with the
// records' lower-case text.
std::vector<QHostAddress> DnsResolver::Answer::addresses(const QString &name, quint16 type) const {
    // The chain's names, from the question's on (a loop ends it).
    QStringList chain{name};
    // Each round follows the first CNAME of the chain's last name, so the order of the records
    // does not matter. It ends when there is no further alias, when one leads back into the chain,
    // or at 16 names.
    for (bool grew = true; grew && chain.size() < 16;) {
        grew = false;
        for (const dns::Record &r : answers)
            if (r.type == dns::typeCname && r.name == chain.back()) {
                const QString next = dns::nameText(r.data);
                if (!chain.contains(next)) {
                    chain << next;
                    grew = true;
                }
                break;
            }
    }
    // A temporary message is filled so that Message::addresses can do the decoding and the size
    // checks.
    dns::Message m;
    for (const dns::Record &r : answers)
        if (r.type == type && chain.contains(r.name))
            m.answers.push_back(r);
    return m.addresses();
}

// ---- resolver

struct DnsResolver::Inflight {
    // Finished by the coroutine that asks the servers; others with the same question wait on it.
    Completion<Answer> done;
};

DnsResolver::DnsResolver(LogSink log, QObject *parent) : QObject(parent), log_(std::move(log)) {}

DnsResolver::~DnsResolver() = default;

// The texts remembered are capped at 4096. After that a new text is still logged, each time it
// comes, but memory does not grow. apply() does not clear them, so loading the same settings again
// does not repeat their warnings.
void DnsResolver::warnOnce(const QString &text) {
    if (warned_.contains(text))
        return;
    if (warned_.size() < 4096)
        warned_.insert(text);
    log_(LogLevel::warning, text);
}

quint16 DnsResolver::nextId() {
    return ++id_;
}

void DnsResolver::countDrop(const QString &what) {
    ++dropped_;
    log_(LogLevel::warning, QStringLiteral("dns: dropped %1 (%2 dropped so far)").arg(what).arg(dropped_));
}

// Without these, respect-rules has no effect on questions: ask() skips the routing and askOne()
// goes to the servers directly.
void DnsResolver::setRouting(RouteOf routeOf, DialThrough dial) {
    routeOf_ = std::move(routeOf);
    dialThrough_ = std::move(dial);
}

// Takes one text or a list of them and passes over items of other types. A server that cannot be
// parsed costs a warning and not the group, so the group may come back empty and callers must
// check for that.
DnsResolver::Group DnsResolver::readGroup(const json &list, const QString &key) {
    Group group;
    QStringList texts;
    if (list.is_string())
        texts << QString::fromStdString(list.get<std::string>());
    else if (list.is_array())
        for (const auto &item : list)
            if (item.is_string())
                texts << QString::fromStdString(item.get<std::string>());
    for (const QString &text : texts) {
        QString why;
        auto spec = DnsServerSpec::parse(text, why);
        if (!spec) {
            warnOnce(QStringLiteral("dns: %1 server skipped: %2").arg(key, why));
            continue;
        }
        group.servers.push_back(std::move(*spec));
    }
    return group;
}

void DnsResolver::apply(const json &config, std::shared_ptr<const GeoIpDatabase> geo,
                        const QString &homeDir) {
    const json dnsConfig = jsonSection(config, "dns");
    geo_ = std::move(geo);
    const bool wasEnabled = enabled_;
    enabled_ = jsonBool(dnsConfig, "enable");
    // Both the DNS section and the profile as a whole must allow IPv6; they differ in their
    // default, which is off for the first and on for the second.
    ipv6_ = jsonBool(dnsConfig, "ipv6") && jsonBool(config, "ipv6", true);
    useHosts_ = jsonBool(dnsConfig, "use-hosts", true);
    const bool useSystemHosts = jsonBool(dnsConfig, "use-system-hosts", true);
    respectRules_ = jsonBool(dnsConfig, "respect-rules");
    if (jsonBool(dnsConfig, "prefer-h3"))
        warnOnce(QStringLiteral("dns: prefer-h3 has no effect in this core (https servers are asked over "
                                "HTTP/1.1)"));

    const auto hosts = config.find("hosts");
    hosts_.load(hosts != config.end() ? *hosts : json(), useSystemHosts,
                [this](const QString &text) { warnOnce(text); });

    defaults_ =
        readGroup(dnsConfig.value("default-nameserver", json::array()), QStringLiteral("default-nameserver"));
    // serverAddress() uses this group to look up servers given by name. A server here that needed
    // such a look-up itself would lead back to this same group, so only literal addresses stay.
    std::erase_if(defaults_.servers, [this](const DnsServerSpec &s) {
        if (!QHostAddress(s.host).isNull())
            return false;
        warnOnce(QStringLiteral("dns: default-nameserver \"%1\" is not an address; skipped").arg(s.text));
        return true;
    });
    main_ = readGroup(dnsConfig.value("nameserver", json::array()), QStringLiteral("nameserver"));
    fallback_ = readGroup(dnsConfig.value("fallback", json::array()), QStringLiteral("fallback"));
    nodeServers_ = readGroup(dnsConfig.value("proxy-server-nameserver", json::array()),
                             QStringLiteral("proxy-server-nameserver"));
    if (respectRules_ && nodeServers_.servers.empty())
        warnOnce(QStringLiteral("dns: respect-rules without proxy-server-nameserver: node servers are "
                                "looked up through the nameservers, directly"));

    policies_.clear();
    if (const auto it = dnsConfig.find("nameserver-policy"); it != dnsConfig.end() && it->is_object())
        for (const auto &[key, value] : it->items()) {
            Policy policy;
            // One key may list several matches for the same servers: "+.example.com,geosite:cn"
            // gives one pattern and one matcher key in a single policy.
            for (const QString &part :
                 QString::fromStdString(key).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString pattern = part.trimmed();
                if (pattern.contains(QLatin1Char(':')))
                    policy.keys << pattern; // geosite:, rule-set: and the like: the matcher's
                else
                    policy.patterns << pattern;
            }
            policy.group = readGroup(value, QStringLiteral("nameserver-policy"));
            // A policy with no usable server is dropped, so its names go to the ordinary
            // nameservers and do not fail. The order here is the order of matching, and a json
            // object gives its entries sorted by key.
            if ((!policy.patterns.isEmpty() || !policy.keys.isEmpty()) && !policy.group.servers.empty())
                policies_.push_back(std::move(policy));
        }
    // The probe name is of no importance: false is a fine result, and just an empty optional means
    // that no matcher can judge the key. The matchers have to be set before apply() for that
    // reason.
    for (const Policy &p : policies_)
        for (const QString &key : p.keys)
            if (!keyMatches(key, QStringLiteral("example.com")))
                warnOnce(
                    QStringLiteral("dns: nameserver-policy \"%1\" cannot be matched by this core; skipped")
                        .arg(key));

    const json filter = jsonSection(dnsConfig, "fallback-filter");
    fallbackGeoIp_ = jsonBool(filter, "geoip", true);
    const QString code = jsonText(filter, "geoip-code");
    fallbackGeoCode_ = code.isEmpty() ? QStringLiteral("CN") : code.toUpper();
    fallbackCidrs_.clear();
    for (const QString &cidr : jsonTexts(filter, "ipcidr")) {
        // A null first address is how parseSubnet reports text it cannot read.
        const auto subnet = QHostAddress::parseSubnet(cidr.trimmed());
        if (subnet.first.isNull())
            warnOnce(QStringLiteral("dns: fallback-filter ipcidr \"%1\" cannot be read; skipped").arg(cidr));
        else
            fallbackCidrs_.push_back(subnet);
    }
    fallbackDomains_ = jsonTexts(filter, "domain");
    fallbackGeoSites_ = jsonTexts(filter, "geosite");

    const json profile = jsonSection(config, "profile");
    const bool homeMoved = fakeStore_.place(homeDir, jsonBool(profile, "store-fake-ip", true));

    const QString mode = jsonText(dnsConfig, "enhanced-mode").toLower();
    fakeIp_ = mode == QLatin1String("fake-ip");
    fakeFilter_ = jsonTexts(dnsConfig, "fake-ip-filter");
    if (fakeIp_) {
        QString range = jsonText(dnsConfig, "fake-ip-range");
        if (range.isEmpty())
            range = QStringLiteral("198.18.0.1/16");
        // Taken before configure() so that a changed range can be seen afterwards.
        const QString before = pool_.range();
        bool configured = false;
        {
            // The lock covers the change of the pool and is let go before the logging and loading
            // below.
            const std::lock_guard<std::mutex> hold(fakeLock_);
            configured = pool_.configure(range);
        }
        if (!configured) {
            log_(LogLevel::error,
                 QStringLiteral("dns: fake-ip-range \"%1\" is not an IPv4 range this core can use; names are "
                                "answered with their real addresses")
                     .arg(range));
            fakeIp_ = false;
        } else if (pool_.range() != before || !poolLoaded_ || homeMoved) {
            // The store is read the first time fake addresses are used, after the range changed
            // and when the home directory moved; other calls of apply() skip it.
            poolLoaded_ = true;
            fakeStore_.load();
        }
    }

    if (enabled_ && main_.servers.empty())
        log_(LogLevel::warning, QStringLiteral("dns: no nameserver this core can ask; only hosts answer"));
    // New servers or hosts may answer differently.
    cache_.clear();
    forgetKnown();
    // The addresses of servers given by name are looked up again too, since default-nameserver may
    // be another one now.
    bootstrap_.clear();
    if (enabled_ && !wasEnabled)
        log_(LogLevel::info, QStringLiteral("dns: resolver on (%1)").arg(fakeIp_ ? "fake-ip" : "normal"));
}

void DnsResolver::flushFakeIp() {
    {
        const std::lock_guard<std::mutex> hold(fakeLock_);
        pool_.flush();
    }
    fakeStore_.forget();
    log_(LogLevel::info, QStringLiteral("dns: fake-ip names flushed"));
}

// Empties the answer cache alone. Addresses kept for knownAddresses() stay until they expire or
// apply() runs.
void DnsResolver::flushCache() {
    cache_.clear();
    log_(LogLevel::info, QStringLiteral("dns: cache flushed"));
}

QString DnsResolver::nameOfFake(const QHostAddress &address) {
    if (!fakeIp_)
        return {};
    const QString name = pool_.nameOf(address);
    // Being asked for counts as use: the address is touched and the save scheduled, but just for
    // one that has a name. The change is made under the lock because fakeName() reads the pool
    // under it.
    if (!name.isEmpty()) {
        {
            const std::lock_guard<std::mutex> hold(fakeLock_);
            pool_.touch(address);
        }
        fakeStore_.scheduleSave();
    }
    return name;
}

// Three results: no value for an address outside the fake range, an empty text for one inside it
// that has no name, else the name. Callers must not take the first two for the same.
std::optional<QString> DnsResolver::fakeName(const QHostAddress &address) const {
    const std::lock_guard<std::mutex> hold(fakeLock_);
    if (!pool_.contains(address))
        return std::nullopt;
    return pool_.nameOf(address);
}

std::optional<std::vector<QHostAddress>> DnsResolver::fromHosts(const QString &name) const {
    return useHosts_ ? hosts_.addressesOf(name) : std::nullopt;
}

std::optional<QString> DnsResolver::hostsNameOf(const QHostAddress &address) const {
    return useHosts_ ? hosts_.nameOf(address) : std::nullopt;
}

// No value means that the key cannot be judged here, which is different from not matching; apply()
// warns about the first, and resolveUncached treats both as no match.
std::optional<bool> DnsResolver::keyMatches(const QString &key, const QString &name) const {
    if (key.startsWith(QLatin1String("geosite:"), Qt::CaseInsensitive)) {
        if (!geoSite_)
            return std::nullopt;
        // Drops the 8 characters of "geosite:" whatever their case, so "GeoSite:CN" is looked up
        // as "cn".
        return geoSite_(key.mid(8).trimmed().toLower(), name);
    }
    return policyKeys_ ? policyKeys_(key, name) : std::nullopt;
}

// Decides whether the main servers' answer may stand; false sends the question to the fallback
// servers. With no addresses just the name rules are checked, which lets resolveUncached ask
// before any server has been asked.
bool DnsResolver::trusted(const QString &name, const std::vector<QHostAddress> &addresses) const {
    for (const QString &pattern : fallbackDomains_)
        if (dnsPatternMatches(pattern, name))
            return false;
    for (const QString &code : fallbackGeoSites_)
        if (geoSite_ && geoSite_(code.trimmed().toLower(), name))
            return false;
    // One address that fails is enough to turn down the whole answer. LAN addresses are spared the
    // country test, as they belong to no country, but not the subnet test before it. Without a
    // loaded database the country is not judged.
    for (const QHostAddress &a : addresses) {
        for (const auto &subnet : fallbackCidrs_)
            if (a.isInSubnet(subnet))
                return false;
        // An answer outside the trusted country comes from the fallback servers.
        if (fallbackGeoIp_ && geo_ && !isLanAddress(a) && !geo_->matches(a, fallbackGeoCode_))
            return false;
    }
    return true;
}

// Names with a hosts entry, literal addresses and names on the filter list keep their real
// answers; all others get a fake address while that mode is on.
bool DnsResolver::fakeEligible(const QString &name) const {
    return fakeIp_ && !fromHosts(name) && QHostAddress(name).isNull() &&
           std::none_of(fakeFilter_.cbegin(), fakeFilter_.cend(),
                        [&](const QString &pattern) { return dnsPatternMatches(pattern, name); });
}

// Asks for IPv4 and then IPv6, so the IPv4 addresses come first in the result. A failed look-up
// gives an empty list.
QCoro::Task<std::vector<QHostAddress>> DnsResolver::lookUp(QString rawName) {
    const QString name = dnsPlainName(rawName);
    if (const QHostAddress literal(name); !literal.isNull())
        co_return std::vector<QHostAddress>{literal};
    QPointer<DnsResolver> self(this);
    Answer v4 = co_await resolve(name, dns::typeA);
    if (!self)
        co_return {};
    std::vector<QHostAddress> out = v4.addresses(name, dns::typeA);
    // A TTL of 0 tells keepKnown not to keep anything. As the lower of the two times is used, a
    // name with just IPv6 addresses is returned but not kept.
    quint32 ttl = out.empty() ? 0 : cacheTtl(v4);
    if (ipv6_) {
        Answer v6 = co_await resolve(name, dns::typeAaaa);
        if (!self)
            co_return {};
        const auto more = v6.addresses(name, dns::typeAaaa);
        out.insert(out.end(), more.begin(), more.end());
        // If the IPv6 question failed, the IPv4 addresses serve this caller but are not kept, so
        // that the next look-up tries for the full set again.
        ttl = std::min(ttl, v6.rcode == dns::rcodeNoError ? cacheTtl(v6) : 0);
    }
    // Hosts are read as they are at each look-up.
    if (!out.empty() && !fromHosts(name))
        keepKnown(name, out, ttl);
    co_return out;
}

// Fills the table that knownAddresses() reads. When it is full, expired entries go first; if that
// frees nothing, it is emptied, which costs new look-ups and nothing else.
void DnsResolver::keepKnown(const QString &name, const std::vector<QHostAddress> &addresses, quint32 ttl) {
    if (ttl == 0)
        return;
    const qint64 now = Clock::instance().monotonicUs();
    const std::lock_guard<std::mutex> hold(knownLock_);
    if (known_.size() >= qsizetype(maxCacheEntries))
        known_.removeIf([now](const auto &entry) { return entry.value().expiresUs <= now; });
    if (known_.size() >= qsizetype(maxCacheEntries))
        known_.clear();
    // The TTL is widened before the multiplication: even the largest, about 4.3e9 seconds, gives
    // 4.3e15 microseconds, well within 64 bits.
    known_.insert(name, Known{addresses, now + qint64(ttl) * 1000000});
}

void DnsResolver::forgetKnown() {
    const std::lock_guard<std::mutex> hold(knownLock_);
    known_.clear();
}

// Answers at once from memory and asks no server. No value means that the addresses are not known
// now, not that the name has none. Expired entries are just ignored, as keepKnown does the
// removing.
std::optional<std::vector<QHostAddress>> DnsResolver::knownAddresses(const QString &rawName) const {
    const QString name = dnsPlainName(rawName);
    if (const QHostAddress literal(name); !literal.isNull())
        return std::vector<QHostAddress>{literal};
    const qint64 now = Clock::instance().monotonicUs();
    const std::lock_guard<std::mutex> hold(knownLock_);
    const auto it = known_.constFind(name);
    if (it == known_.cend() || it->expiresUs <= now)
        return std::nullopt;
    return it->addresses;
}

// The same steps as lookUp, but in the scope whose questions are not sent through the rules:
// reaching a node must not depend on a route that may need that node. The result is not put in the
// known addresses.
QCoro::Task<std::vector<QHostAddress>> DnsResolver::lookUpNodeServer(QString rawName) {
    const QString name = dnsPlainName(rawName);
    if (const QHostAddress literal(name); !literal.isNull())
        co_return std::vector<QHostAddress>{literal};
    QPointer<DnsResolver> self(this);
    Answer v4 = co_await resolveIn(name, dns::typeA, Scope::NodeServer);
    if (!self)
        co_return {};
    std::vector<QHostAddress> out = v4.addresses(name, dns::typeA);
    if (ipv6_) {
        Answer v6 = co_await resolveIn(name, dns::typeAaaa, Scope::NodeServer);
        if (!self)
            co_return {};
        const auto more = v6.addresses(name, dns::typeAaaa);
        out.insert(out.end(), more.begin(), more.end());
    }
    co_return out;
}

QCoro::Task<DnsResolver::Answer> DnsResolver::resolve(QString name, quint16 type) {
    Answer answer = co_await resolveIn(std::move(name), type, Scope::Normal);
    co_return answer;
}

// Tries hosts, literal addresses, reverse names in hosts, the IPv6 switch, the cache and questions
// in flight, in that order, before it asks servers. What comes before the cache is worked out anew
// each time, so it needs no expiry.
QCoro::Task<DnsResolver::Answer> DnsResolver::resolveIn(QString name, quint16 type, Scope scope) {
    name = dnsPlainName(name);
    Answer answer;
    const QByteArray owner = dns::nameWire(name);
    if (isAddressType(type)) {
        // A name in hosts is settled here even if it has no address of the type asked: with just
        // an IPv4 entry, an AAAA question gets an empty answer and no server is asked for the real
        // one.
        if (const auto hosts = fromHosts(name)) {
            answer.rcode = dns::rcodeNoError;
            for (const QHostAddress &a : *hosts)
                if (queryType(a) == type)
                    answer.answers.push_back(dns::addressRecord(owner, a, hostsTtl));
            co_return answer;
        }
        if (const QHostAddress literal(name); !literal.isNull()) {
            answer.rcode = dns::rcodeNoError;
            if (queryType(literal) == type)
                answer.answers.push_back(dns::addressRecord(owner, literal, hostsTtl));
            co_return answer;
        }
    }
    if (type == dns::typePtr)
        if (const auto address = dns::addressOfReverse(name))
            if (const auto hostName = hostsNameOf(*address)) {
                answer.rcode = dns::rcodeNoError;
                answer.answers.push_back(dns::nameRecord(owner, dns::typePtr, *hostName, hostsTtl));
                co_return answer;
            }
    // Comes after the hosts, so an IPv6 address given there is still answered while IPv6 is off.
    if (type == dns::typeAaaa && !ipv6_) {
        answer.rcode = dns::rcodeNoError; // no IPv6: the name simply has no such records
        co_return answer;
    }
    // The scope is part of the key because the same name may be answered by other servers, or over
    // another route, when it is a node's.
    const CacheKey key{name, type, int(scope)};
    const qint64 now = Clock::instance().monotonicUs();
    if (const auto it = cache_.find(key); it != cache_.end()) {
        if (it->second.expiresUs > now) {
            answer = it->second.answer;
            // Whole seconds, rounded down: a record stored with TTL 100 and read 40.9 seconds
            // later goes out with 60. Ageing works on the copy, so the stored TTLs stay as they
            // came.
            const quint32 elapsed = quint32((now - it->second.storedUs) / 1000000);
            ageRecords(answer.answers, elapsed);
            ageRecords(answer.authority, elapsed);
            ageRecords(answer.additional, elapsed);
            co_return answer;
        }
        cache_.erase(it);
    }
    // One question in flight per name and type, however many ask.
    if (const auto it = inflight_.find(key); it != inflight_.end()) {
        // The pointer is copied because the entry is erased from the map before its waiters go on.
        auto shared = it->second;
        const auto got = co_await shared->done.wait(Clock::instance());
        co_return got.value_or(Answer{});
    }
    auto inflight = std::make_shared<Inflight>();
    // Entered before the first wait below, so a second caller that comes in meanwhile finds it and
    // does not ask again.
    inflight_[key] = inflight;
    QPointer<DnsResolver> self(this);
    answer = co_await resolveUncached(name, type, scope);
    // The resolver is gone, so neither the map nor the cache may be touched; the waiters are still
    // released, as they hold the shared state themselves.
    if (!self) {
        inflight->done.finish(answer);
        co_return answer;
    }
    // Erased, and the answer cached, before the waiters are released, so that one that asks again
    // at once finds the cache and not a finished question.
    inflight_.erase(key);
    // Other codes are passed on but not stored, so a server's failure is tried again with the next
    // question.
    if (answer.rcode == dns::rcodeNoError || answer.rcode == dns::rcodeNxDomain) {
        const quint32 ttl = cacheTtl(answer);
        if (ttl > 0) {
            // The clock is read again because the servers may have taken seconds; the TTL counts
            // from when the answer came.
            const qint64 at = Clock::instance().monotonicUs();
            if (cache_.size() >= maxCacheEntries)
                std::erase_if(cache_, [at](const auto &entry) { return entry.second.expiresUs <= at; });
            if (cache_.size() >= maxCacheEntries)
                cache_.clear();
            cache_[key] = CacheEntry{answer, at, at + qint64(ttl) * 1000000};
        }
    }
    inflight->done.finish(answer);
    co_return answer;
}

// Chooses who is asked. Node servers have their own group; without one they take the ordinary
// path, but directly. Otherwise the first matching policy decides, and names without a policy go
// to the main servers with the fallback servers behind them.
QCoro::Task<DnsResolver::Answer> DnsResolver::resolveUncached(QString name, quint16 type, Scope scope) {
    QPointer<DnsResolver> self(this);
    Answer answer;
    std::optional<dns::Message> got;
    if (scope == Scope::NodeServer && !nodeServers_.servers.empty()) {
        got = co_await ask(nodeServers_, name, type, true);
    } else {
        const bool direct = scope == Scope::NodeServer;
        const Policy *policy = nullptr;
        // Within a policy the patterns are tried before the matcher keys, and the first policy
        // that matches ends the search. A key that cannot be judged counts as no match.
        for (const Policy &p : policies_) {
            for (const QString &pattern : p.patterns)
                if (dnsPatternMatches(pattern, name)) {
                    policy = &p;
                    break;
                }
            if (!policy)
                for (const QString &key : p.keys)
                    if (keyMatches(key, name).value_or(false)) {
                        policy = &p;
                        break;
                    }
            if (policy)
                break;
        }
        // A policy names its servers on purpose, so its answers are not put to the fallback
        // filter.
        const bool useFallback = !policy && !fallback_.servers.empty();
        bool fromFallback = false;
        if (useFallback && !trusted(name, {})) {
            // The fallback filter lists the name: only the fallback servers are asked.
            got = co_await ask(fallback_, name, type, direct);
            fromFallback = true;
        } else {
            // Copied, since apply() may replace the policies while the servers are asked. For the
            // same reason `policy` is not read after the wait.
            Group servers = policy ? policy->group : main_;
            got = co_await ask(std::move(servers), name, type, direct);
        }
        if (!self)
            co_return answer;
        // The fallback filter judges addresses: other types keep the main answer.
        if (useFallback && !fromFallback && got && isAddressType(type)) {
            // Goes through Answer::addresses, so that only addresses the name really leads to are
            // judged, not others that came along.
            Answer first;
            first.answers = got->answers;
            if (!trusted(name, first.addresses(name, type))) {
                auto second = co_await ask(fallback_, name, type, direct);
                if (!self)
                    co_return answer;
                // If the fallback servers do not answer, the main answer stays, although the
                // filter turned it down.
                if (second)
                    got = std::move(second);
            }
        }
    }
    if (!self || !got)
        co_return answer;
    answer.rcode = got->rcode();
    answer.answers = std::move(got->answers);
    answer.authority = std::move(got->authority);
    answer.additional = std::move(got->additional);
    co_return answer;
}

// Gives the address of a server that may be written as a name. A result is kept until the next
// apply(), whatever its TTL, while a failure is not kept and is tried again with the next
// question.
QCoro::Task<QHostAddress> DnsResolver::serverAddress(DnsServerSpec server) {
    if (const QHostAddress literal(server.host); !literal.isNull())
        co_return literal;
    if (const auto it = bootstrap_.constFind(server.host); it != bootstrap_.constEnd())
        co_return *it;
    QPointer<DnsResolver> self(this);
    // Asked directly and for IPv4 alone. It calls ask(), which comes back here for each default
    // server; those are literal addresses, so that second call returns at once.
    const auto got = co_await ask(defaults_, server.host, dns::typeA, true);
    if (!self)
        co_return QHostAddress();
    QHostAddress found;
    if (got) {
        Answer a;
        a.answers = got->answers;
        for (const QHostAddress &address : a.addresses(dnsPlainName(server.host), dns::typeA)) {
            found = address;
            break;
        }
    }
    if (found.isNull())
        warnOnce(
            QStringLiteral("dns: server %1 cannot be found through default-nameserver").arg(server.text));
    else
        bootstrap_.insert(server.host, found);
    co_return found;
}

// Sends one question to a group. No value means that no usable answer came; a refusal by the rules
// comes back as a REFUSED message, so that the caller can tell them apart.
QCoro::Task<std::optional<dns::Message>> DnsResolver::ask(Group group, QString name, quint16 type,
                                                          bool direct) {
    const quint16 id = nextId();
    const QByteArray query = dns::buildQuery(id, name, type, true);
    if (query.isEmpty())
        co_return std::nullopt;
    QPointer<DnsResolver> self(this);
    // A list without hops means straight to the server, which is what stays when the rules are not
    // asked.
    std::optional<std::vector<json>> hops = std::vector<json>{};
    if (respectRules_ && !direct && routeOf_) {
        // The question goes out the way the rules send the name.
        hops = co_await routeOf_(name);
        if (!self)
            co_return std::nullopt;
        if (!hops) {
            // Made here and not received: it has no id and no question, as resolveUncached takes
            // just its code and its empty sections.
            dns::Message refused;
            refused.flags = dns::flagResponse | dns::rcodeRefused;
            co_return refused;
        }
    }
    const auto raw = co_await askRaw(std::move(group), query, std::move(hops));
    if (!self || !raw)
        co_return std::nullopt;
    co_return dns::Message::parse(*raw);
}

// Asks every server of the group at once; the first answer that fits the
// question wins. Servers that fail or answer nonsense are passed over.
QCoro::Task<std::optional<QByteArray>> DnsResolver::askRaw(Group group, QByteArray query,
                                                           std::optional<std::vector<json>> hops) {
    if (group.servers.empty())
        co_return std::nullopt;
    // The query is read back so that answers are compared with the name in the same lower-case
    // form the parser gives theirs.
    const auto question = dns::Message::parse(query);
    if (!question || question->questions.size() != 1)
        co_return std::nullopt;
    // Shared with each asker, because the slower ones go on after the first answer has ended this
    // function.
    auto race = std::make_shared<Race>();
    // Set before the first asker starts, as one that ends without waiting counts it down at once.
    race->left = group.servers.size();
    QPointer<DnsResolver> self(this);
    const Deadline deadline = Deadline::after(queryLimitMs);
    // The tasks are not awaited here, so the servers are asked side by side. They share one
    // deadline, which also covers finding a server's address and dialling.
    for (const DnsServerSpec &server : group.servers)
        askOne(self, race, server, question->questions.front(), query, deadline, hops);
    // Waits a second longer than the askers' own deadline, so that in the usual case they end the
    // race and this limit is just a backstop.
    const auto got = co_await race->done.wait(Clock::instance(), Clock::Duration(queryLimitMs + 1000));
    co_return got;
}

// Asks one server and reports to the race. After each wait it checks that the resolver is still
// there and that no other server has won, so that a late one does no needless work.
QCoro::Task<> DnsResolver::askOne(QPointer<DnsResolver> self, std::shared_ptr<Race> race,
                                  DnsServerSpec server, dns::Question asked, QByteArray query,
                                  Deadline deadline, std::optional<std::vector<json>> hops) {
    std::optional<QByteArray> raw;
    QHostAddress address;
    if (self)
        address = co_await self->serverAddress(server);
    if (self && !address.isNull() && !race->done.isDone()) {
        if (hops && !hops->empty() && self->dialThrough_) {
            // The hops are given the server's address as text, and what is left of the deadline,
            // so a slow dial leaves less time for the exchange.
            auto stream = co_await self->dialThrough_(*hops, address.toString(), server.port,
                                                      int(deadline.left().count()));
            if (self && !race->done.isDone())
                raw = co_await exchangeDnsThrough(server, std::move(stream), query, deadline);
        } else {
            raw = co_await exchangeDns(server, address, query, deadline);
        }
    }
    if (raw && self && !race->done.isDone()) {
        const auto parsed = dns::Message::parse(*raw);
        // The answer must repeat the question that was asked; a server that answers for another
        // name or type is counted as a drop and loses its turn.
        const bool fits = parsed && parsed->isResponse() && parsed->questions.size() == 1 &&
                          parsed->questions.front().name == asked.name &&
                          parsed->questions.front().type == asked.type;
        if (!fits) {
            self->countDrop(QStringLiteral("a malformed answer from %1").arg(server.text));
        } else if (parsed->rcode() == dns::rcodeNoError || parsed->rcode() == dns::rcodeNxDomain ||
                   race->left == 1) {
            // A failure code wins just when this is the last asker. With two servers, a first
            // SERVFAIL takes `left` from 2 to 1 and the other may still do better; if it fails
            // too, its code is passed on. The winner returns without counting itself down, so
            // `left` cannot reach 0 and no empty result follows.
            race->done.finish(*raw);
            co_return;
        }
    }
    if (--race->left == 0)
        race->done.finish(std::nullopt);
}

// Answers from the pool without asking a server. A question for IPv6 gets an empty success, not a
// failure, so the client goes on with the IPv4 address.
DnsResolver::Answer DnsResolver::answerFake(const dns::Question &question, const DnsClient &client) {
    Answer answer;
    answer.rcode = dns::rcodeNoError;
    // Fake addresses are IPv4: an IPv6 question has no records.
    if (question.type != dns::typeA)
        return answer;
    // Names the pool already holds cost nothing; just new ones draw on the client's allowance. The
    // order matters: take() spends a token, so it must not run for a held name.
    if (!pool_.holds(question.name) && !newNames_.take(client.address.toString())) {
        warnOnce(QStringLiteral("dns: %1 asks for new names faster than fake addresses are given; refused")
                     .arg(client.address.toString()));
        answer.rcode = dns::rcodeRefused;
        return answer;
    }
    QHostAddress fake;
    {
        const std::lock_guard<std::mutex> hold(fakeLock_);
        fake = pool_.addressFor(question.name);
    }
    if (fake.isNull()) {
        warnOnce(QStringLiteral("dns: every fake address is held by a connection or was handed out in the "
                                "last %1 minutes; new names get no answer")
                     .arg(FakeIpPool::reuseAfterMs / 60000));
        answer.rcode = dns::rcodeServFail;
        return answer;
    }
    fakeStore_.scheduleSave();
    // A TTL of one second makes clients come back soon, so they do not go on using an address
    // after the pool has given it to another name.
    answer.answers.push_back(dns::addressRecord(question.owner, fake, 1));
    return answer;
}

QCoro::Task<QByteArray> DnsResolver::answer(QByteArray query, QString from) {
    DnsClient client;
    client.text = from;
    client.address = hostOf(from);
    QByteArray reply = co_await answer(std::move(query), std::move(client));
    co_return reply;
}

// Handles one wire query from start to end. An empty result means that nothing is to be sent;
// whatever has a readable header gets a reply with a code.
QCoro::Task<QByteArray> DnsResolver::answer(QByteArray query, DnsClient client) {
    if (query.size() > dns::maxQueryBytes) {
        countDrop(QStringLiteral("an oversized query (%1 bytes) from %2").arg(query.size()).arg(client.text));
        co_return QByteArray();
    }
    // Without a whole header there is no one to answer; an answer sent here
    // is never answered (two resolvers would answer each other for ever).
    if (query.size() < 12 || (quint8(query[2]) & 0x80)) {
        countDrop(QStringLiteral("a malformed query from %1").arg(client.text));
        co_return QByteArray();
    }
    // The header is taken from the raw bytes before the message is parsed, so that even a query
    // whose body cannot be read gets a FORMERR with its own id.
    dns::Message reply;
    reply.id = quint16((quint8(query[0]) << 8) | quint8(query[1]));
    const quint16 queryFlags = quint16((quint8(query[2]) << 8) | quint8(query[3]));
    // Response, the query's opcode, recursion wish and checking flag, recursion available.
    reply.flags = quint16(dns::flagResponse | (queryFlags & 0x7900) |
                          (queryFlags & dns::flagCheckingDisabled) | dns::flagRecursionAvailable);
    const auto finish = [&](int rcode) {
        // Splits the code between header and OPT record: 16 puts 0 here and 1 in extendedRcode.
        reply.flags = quint16((reply.flags & 0xfff0) | (rcode & 0xf));
        if (reply.edns)
            reply.edns->extendedRcode = quint8(rcode >> 4);
        int limit = dns::maxMessageBytes;
        // Over UDP the client's offer is held between 512 and 1232 bytes: 4096 becomes 1232 and
        // 100 becomes 512. Without EDNS it is 512.
        if (!client.tcp)
            limit = reply.edns ? std::clamp<int>(reply.edns->udpSize, dns::plainUdpBytes, dns::ednsUdpBytes)
                               : dns::plainUdpBytes;
        // Until here the field held the client's size, which the limit needed; now it is replaced
        // by the size this side offers. The two steps cannot change places.
        if (reply.edns)
            reply.edns->udpSize = dns::ednsUdpBytes;
        return dns::encode(reply, limit);
    };
    const auto message = dns::Message::parse(query);
    if (!message || message->questions.size() != 1) {
        log_(LogLevel::debug,
             QStringLiteral("dns: a query from %1 cannot be read (FORMERR)").arg(client.text));
        co_return finish(dns::rcodeFormErr);
    }
    const dns::Question question = message->questions.front();
    reply.questions.push_back(question);
    // Set up before the checks that follow, so that their refusals carry an OPT record as well;
    // code 16 cannot be told without one.
    if (message->edns) {
        dns::Edns e;
        e.udpSize = message->edns->udpSize;
        e.dnssecOk = message->edns->dnssecOk;
        reply.edns = e;
        if (message->edns->version != 0)
            co_return finish(dns::rcodeBadVers);
    }
    if (message->opcode() != 0)
        co_return finish(dns::rcodeNotImp);
    if (question.klass != dns::classIn)
        co_return finish(dns::rcodeRefused);

    QPointer<DnsResolver> self(this);
    Answer found;
    if (question.type == dns::typeAny) {
        // Not a list of everything the name holds (RFC 8482): one small record.
        found.rcode = dns::rcodeNoError;
        dns::Record hinfo;
        hinfo.owner = question.owner;
        hinfo.name = question.name;
        hinfo.type = dns::typeHinfo;
        hinfo.ttl = 3600;
        // Two length-prefixed texts: 7 and "RFC8482", then an empty one, 9 bytes in all. The
        // length is given because the data ends in a zero byte that a plain C string would lose.
        hinfo.data = QByteArray("\x07RFC8482\x00", 9);
        found.answers.push_back(hinfo);
    } else if (fakeEligible(question.name) && isAddressType(question.type)) {
        found = answerFake(question, client);
    } else if (const auto address = dns::addressOfReverse(question.name);
               question.type == dns::typePtr && fakeIp_ && address && pool_.contains(*address)) {
        // A fake address is this core's own: its name comes from the pool.
        const QString name = pool_.nameOf(*address);
        // An address inside the range without a name is answered as not existing and is not passed
        // on to a server, which could not know it.
        found.rcode = name.isEmpty() ? dns::rcodeNxDomain : dns::rcodeNoError;
        if (!name.isEmpty())
            found.answers.push_back(dns::nameRecord(question.owner, dns::typePtr, name, 1));
    } else {
        found = co_await resolve(question.name, question.type);
        if (!self)
            co_return QByteArray();
        if (fakeIp_ && !isAddressType(question.type)) {
            // A name whose address is a fake one: no record may tell the real
            // one (the A beside an MX's or SRV's target, an HTTPS record's hints).
            // An address question here is of a name outside the fake range: kept whole.
            const bool hinted = (question.type == dns::typeHttps || question.type == dns::typeSvcb) &&
                                fakeEligible(question.name);
            // `found` is a copy, so the cache keeps the full records and lookUp() still sees the
            // real addresses.
            for (auto *section : {&found.answers, &found.authority, &found.additional}) {
                // For an MX question on example.com, the A record of mail.example.com among the
                // additional ones is taken out if that name would get a fake address. The MX
                // record stays, and the client asks for the address itself.
                std::erase_if(*section, [&](const dns::Record &r) {
                    return isAddressType(r.type) && (hinted || fakeEligible(r.name));
                });
                for (dns::Record &r : *section)
                    if ((r.type == dns::typeHttps || r.type == dns::typeSvcb) &&
                        (hinted || fakeEligible(r.name)))
                        r.data = dns::withoutAddressHints(r.data);
            }
        }
    }
    // The question's own name as the client wrote it (its letters' case).
    for (auto *section : {&found.answers, &found.authority, &found.additional})
        for (dns::Record &r : *section)
            if (r.name == question.name)
                r.owner = question.owner;
    // finish() encodes `reply` as it stands, so the sections have to be moved in before it is
    // called.
    reply.answers = std::move(found.answers);
    reply.authority = std::move(found.authority);
    reply.additional = std::move(found.additional);
    co_return finish(found.rcode);
}

} // namespace kerravo::corepeer
