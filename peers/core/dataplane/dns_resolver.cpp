#include "dns_resolver.h"

#include "dns_message.h"
#include "geoip_database.h"
#include "json_fields.h"

#include "core/completion.h"

#include <QPointer>

namespace kerravo::corepeer {

using json = nlohmann::json;

namespace {

QString plainName(QString name) {
    name = name.trimmed().toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

bool labelsMatch(const QStringList &pattern, qsizetype p, const QStringList &name, qsizetype n) {
    if (pattern.size() - p != name.size() - n)
        return false;
    for (; p < pattern.size(); ++p, ++n)
        if (pattern[p] != QLatin1String("*") && pattern[p] != name[n])
            return false;
    return true;
}

std::vector<QHostAddress> addressesIn(const json &value) {
    std::vector<QHostAddress> out;
    auto add = [&out](const json &item) {
        if (!item.is_string())
            return;
        const QHostAddress a(QString::fromStdString(item.get<std::string>()).trimmed());
        if (!a.isNull())
            out.push_back(a);
    };
    if (value.is_array())
        for (const auto &item : value)
            add(item);
    else
        add(value);
    return out;
}

quint16 queryType(const QHostAddress &a) {
    return a.protocol() == QAbstractSocket::IPv4Protocol ? dns::typeA : dns::typeAaaa;
}

} // namespace

bool dnsPatternMatches(const QString &rawPattern, const QString &name) {
    const QString pattern = plainName(rawPattern);
    if (pattern.isEmpty() || name.isEmpty())
        return false;
    if (pattern.startsWith(QLatin1String("+."))) {
        const QString base = pattern.mid(2);
        if (!base.contains(QLatin1Char('*')))
            return name == base || name.endsWith(QLatin1Char('.') + base);
        const QStringList p = base.split(QLatin1Char('.')), n = name.split(QLatin1Char('.'));
        return n.size() >= p.size() && labelsMatch(p, 0, n, n.size() - p.size());
    }
    if (pattern.startsWith(QLatin1Char('.')))
        return name.endsWith(pattern);
    if (!pattern.contains(QLatin1Char('*')))
        return name == pattern;
    return labelsMatch(pattern.split(QLatin1Char('.')), 0, name.split(QLatin1Char('.')), 0);
}

// ---- fake addresses

bool FakeIpPool::configure(const QString &cidr) {
    const auto [address, prefix] = QHostAddress::parseSubnet(cidr.trimmed());
    if (address.protocol() != QAbstractSocket::IPv4Protocol || prefix < 8 || prefix > 30)
        return false;
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    const quint32 network = address.toIPv4Address() & mask;
    quint32 first = address.toIPv4Address();
    if (first == network)
        ++first;
    const quint32 last = (network | ~mask) - 1; // the broadcast address stays out
    if (first + 1 > last)
        return false;
    if (cidr.trimmed() == range_)
        return true; // names keep their addresses across a reload
    range_ = cidr.trimmed();
    network_ = network;
    mask_ = mask;
    first_ = first;
    last_ = last;
    next_ = first + 1;
    byName_.clear();
    byAddress_.clear();
    return true;
}

bool FakeIpPool::contains(const QHostAddress &address) const {
    if (range_.isEmpty() || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return (address.toIPv4Address() & mask_) == network_;
}

QHostAddress FakeIpPool::addressFor(const QString &name) {
    if (const auto it = byName_.constFind(name); it != byName_.constEnd())
        return QHostAddress(*it);
    const quint32 ip = next_;
    next_ = next_ >= last_ ? first_ + 1 : next_ + 1;
    if (const auto old = byAddress_.constFind(ip); old != byAddress_.constEnd())
        byName_.remove(*old);
    byAddress_.insert(ip, name);
    byName_.insert(name, ip);
    return QHostAddress(ip);
}

void FakeIpPool::flush() {
    next_ = first_ + 1;
    byName_.clear();
    byAddress_.clear();
}

QString FakeIpPool::nameOf(const QHostAddress &address) const {
    if (!contains(address))
        return {};
    return byAddress_.value(address.toIPv4Address());
}

// ---- resolver

struct DnsResolver::Inflight {
    Completion<Answer> done;
};

DnsResolver::DnsResolver(Log log, QObject *parent) : QObject(parent), log_(std::move(log)) {}
DnsResolver::~DnsResolver() = default;

void DnsResolver::warnOnce(const QString &text) {
    if (warned_.contains(text))
        return;
    warned_ << text;
    log_(QStringLiteral("warning"), text);
}

quint16 DnsResolver::nextId() {
    return ++id_;
}

void DnsResolver::countDrop(const QString &what) {
    ++dropped_;
    log_(QStringLiteral("warning"),
         QStringLiteral("dns: dropped %1 (%2 dropped so far)").arg(what).arg(dropped_));
}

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

void DnsResolver::apply(const json &config, std::shared_ptr<const GeoIpDatabase> geo) {
    const json dnsConfig = config.is_object() ? config.value("dns", json::object()) : json::object();
    geo_ = std::move(geo);
    const bool wasEnabled = enabled_;
    enabled_ = jsonBool(dnsConfig, "enable");
    ipv6_ = jsonBool(dnsConfig, "ipv6") && jsonBool(config, "ipv6", true);
    useHosts_ = jsonBool(dnsConfig, "use-hosts", true);

    hosts_.clear();
    if (const auto it = config.find("hosts"); it != config.end() && it->is_object())
        for (const auto &[pattern, value] : it->items()) {
            auto addresses = addressesIn(value);
            if (addresses.empty())
                warnOnce(QStringLiteral("dns: hosts entry \"%1\" has no address")
                             .arg(QString::fromStdString(pattern)));
            else
                hosts_.emplace_back(plainName(QString::fromStdString(pattern)), std::move(addresses));
        }

    defaults_ =
        readGroup(dnsConfig.value("default-nameserver", json::array()), QStringLiteral("default-nameserver"));
    std::erase_if(defaults_.servers, [this](const DnsServerSpec &s) {
        if (!QHostAddress(s.host).isNull())
            return false;
        warnOnce(QStringLiteral("dns: default-nameserver \"%1\" is not an address; skipped").arg(s.text));
        return true;
    });
    main_ = readGroup(dnsConfig.value("nameserver", json::array()), QStringLiteral("nameserver"));
    fallback_ = readGroup(dnsConfig.value("fallback", json::array()), QStringLiteral("fallback"));

    policies_.clear();
    if (const auto it = dnsConfig.find("nameserver-policy"); it != dnsConfig.end() && it->is_object())
        for (const auto &[key, value] : it->items()) {
            Policy policy;
            for (const QString &part :
                 QString::fromStdString(key).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString pattern = part.trimmed();
                if (pattern.contains(QLatin1Char(':'))) {
                    // geosite:, rule-set: and the like need data this core does not hold.
                    warnOnce(QStringLiteral(
                                 "dns: nameserver-policy \"%1\" cannot be matched by this core; skipped")
                                 .arg(pattern));
                    continue;
                }
                policy.patterns << pattern;
            }
            policy.group = readGroup(value, QStringLiteral("nameserver-policy"));
            if (!policy.patterns.isEmpty() && !policy.group.servers.empty())
                policies_.push_back(std::move(policy));
        }

    const json filter = dnsConfig.value("fallback-filter", json::object());
    fallbackGeoIp_ = jsonBool(filter, "geoip", true);
    const QString code = jsonText(filter, "geoip-code");
    fallbackGeoCode_ = code.isEmpty() ? QStringLiteral("CN") : code.toUpper();
    fallbackCidrs_.clear();
    for (const QString &cidr : jsonTexts(filter, "ipcidr")) {
        const auto subnet = QHostAddress::parseSubnet(cidr.trimmed());
        if (subnet.first.isNull())
            warnOnce(QStringLiteral("dns: fallback-filter ipcidr \"%1\" cannot be read; skipped").arg(cidr));
        else
            fallbackCidrs_.push_back(subnet);
    }
    fallbackDomains_ = jsonTexts(filter, "domain");

    const QString mode = jsonText(dnsConfig, "enhanced-mode").toLower();
    fakeIp_ = mode == QLatin1String("fake-ip");
    fakeFilter_ = jsonTexts(dnsConfig, "fake-ip-filter");
    if (fakeIp_) {
        QString range = jsonText(dnsConfig, "fake-ip-range");
        if (range.isEmpty())
            range = QStringLiteral("198.18.0.1/16");
        if (!pool_.configure(range)) {
            log_(QStringLiteral("error"),
                 QStringLiteral("dns: fake-ip-range \"%1\" is not an IPv4 range this core can use; names are "
                                "answered with their real addresses")
                     .arg(range));
            fakeIp_ = false;
        }
    }

    if (enabled_ && main_.servers.empty())
        log_(QStringLiteral("warning"),
             QStringLiteral("dns: no nameserver this core can ask; only hosts answer"));
    // New servers or hosts may answer differently.
    cache_.clear();
    bootstrap_.clear();
    if (enabled_ && !wasEnabled)
        log_(QStringLiteral("info"),
             QStringLiteral("dns: resolver on (%1)").arg(fakeIp_ ? "fake-ip" : "normal"));
}

QString DnsResolver::nameOfFake(const QHostAddress &address) const {
    return fakeIp_ ? pool_.nameOf(address) : QString();
}

std::optional<std::vector<QHostAddress>> DnsResolver::fromHosts(const QString &name) const {
    if (!useHosts_)
        return std::nullopt;
    for (const auto &[pattern, addresses] : hosts_)
        if (dnsPatternMatches(pattern, name))
            return addresses;
    return std::nullopt;
}

bool DnsResolver::trusted(const QString &name, const std::vector<QHostAddress> &addresses) const {
    for (const QString &pattern : fallbackDomains_)
        if (dnsPatternMatches(pattern, name))
            return false;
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

QCoro::Task<std::vector<QHostAddress>> DnsResolver::lookUp(QString rawName) {
    const QString name = plainName(rawName);
    if (const QHostAddress literal(name); !literal.isNull())
        co_return std::vector<QHostAddress>{literal};
    QPointer<DnsResolver> self(this);
    Answer v4 = co_await resolve(name, dns::typeA);
    if (!self)
        co_return {};
    std::vector<QHostAddress> out = std::move(v4.addresses);
    if (ipv6_) {
        Answer v6 = co_await resolve(name, dns::typeAaaa);
        if (!self)
            co_return {};
        out.insert(out.end(), v6.addresses.begin(), v6.addresses.end());
    }
    co_return out;
}

QCoro::Task<DnsResolver::Answer> DnsResolver::resolve(QString name, quint16 type) {
    name = plainName(name);
    Answer answer;
    if (const auto hosts = fromHosts(name)) {
        answer.rcode = dns::rcodeNoError;
        answer.ttl = 10;
        for (const QHostAddress &a : *hosts)
            if (queryType(a) == type)
                answer.addresses.push_back(a);
        co_return answer;
    }
    if (const QHostAddress literal(name); !literal.isNull()) {
        answer.rcode = dns::rcodeNoError;
        answer.ttl = 10;
        if (queryType(literal) == type)
            answer.addresses.push_back(literal);
        co_return answer;
    }
    if (type == dns::typeAaaa && !ipv6_) {
        answer.rcode = dns::rcodeNoError; // no IPv6: the name simply has no such records
        co_return answer;
    }
    const auto key = std::make_pair(name, type);
    const qint64 now = Clock::instance().monotonicUs();
    if (const auto it = cache_.find(key); it != cache_.end()) {
        if (it->second.expiresUs > now) {
            answer = it->second.answer;
            answer.ttl = quint32(std::max<qint64>(1, (it->second.expiresUs - now) / 1000000));
            co_return answer;
        }
        cache_.erase(it);
    }
    // One question in flight per name and type, however many ask.
    if (const auto it = inflight_.find(key); it != inflight_.end()) {
        auto shared = it->second;
        const auto got = co_await shared->done.wait(Clock::instance());
        co_return got.value_or(Answer{});
    }
    auto inflight = std::make_shared<Inflight>();
    inflight_[key] = inflight;
    QPointer<DnsResolver> self(this);
    answer = co_await resolveUncached(name, type);
    if (!self) {
        inflight->done.finish(answer);
        co_return answer;
    }
    inflight_.erase(key);
    if (answer.rcode == dns::rcodeNoError || answer.rcode == dns::rcodeNxDomain) {
        const quint32 ttl = answer.addresses.empty() ? negativeTtl : answer.ttl;
        if (ttl > 0) {
            if (cache_.size() >= maxCacheEntries)
                std::erase_if(cache_, [now](const auto &entry) { return entry.second.expiresUs <= now; });
            if (cache_.size() >= maxCacheEntries)
                cache_.clear();
            cache_[key] = CacheEntry{answer, now + qint64(ttl) * 1000000};
        }
    }
    inflight->done.finish(answer);
    co_return answer;
}

QCoro::Task<DnsResolver::Answer> DnsResolver::resolveUncached(QString name, quint16 type) {
    QPointer<DnsResolver> self(this);
    Answer answer;
    const Policy *policy = nullptr;
    for (const Policy &p : policies_) {
        for (const QString &pattern : p.patterns)
            if (dnsPatternMatches(pattern, name)) {
                policy = &p;
                break;
            }
        if (policy)
            break;
    }
    const bool useFallback = !policy && !fallback_.servers.empty();
    std::optional<dns::Message> got;
    bool fromFallback = false;
    if (useFallback && !trusted(name, {})) {
        // The fallback filter lists the name: only the fallback servers are asked.
        got = co_await ask(fallback_, name, type);
        fromFallback = true;
    } else {
        Group servers = policy ? policy->group : main_;
        got = co_await ask(std::move(servers), name, type);
    }
    if (!self)
        co_return answer;
    if (useFallback && !fromFallback && got && !trusted(name, got->addresses())) {
        auto second = co_await ask(fallback_, name, type);
        if (!self)
            co_return answer;
        if (second)
            got = std::move(second);
    }
    if (!got)
        co_return answer;
    answer.rcode = got->rcode();
    for (const QHostAddress &a : got->addresses())
        if (queryType(a) == type)
            answer.addresses.push_back(a);
    answer.ttl = got->minTtl();
    co_return answer;
}

QCoro::Task<QHostAddress> DnsResolver::serverAddress(DnsServerSpec server) {
    if (const QHostAddress literal(server.host); !literal.isNull())
        co_return literal;
    if (const auto it = bootstrap_.constFind(server.host); it != bootstrap_.constEnd())
        co_return *it;
    QPointer<DnsResolver> self(this);
    const auto got = co_await ask(defaults_, server.host, dns::typeA);
    if (!self)
        co_return QHostAddress();
    QHostAddress found;
    if (got)
        for (const QHostAddress &a : got->addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                found = a;
                break;
            }
    if (found.isNull())
        warnOnce(
            QStringLiteral("dns: server %1 cannot be found through default-nameserver").arg(server.text));
    else
        bootstrap_.insert(server.host, found);
    co_return found;
}

QCoro::Task<std::optional<dns::Message>> DnsResolver::ask(Group group, QString name, quint16 type) {
    const quint16 id = nextId();
    const QByteArray query = dns::buildQuery(id, name, type);
    if (query.isEmpty())
        co_return std::nullopt;
    QPointer<DnsResolver> self(this);
    const auto raw = co_await askRaw(std::move(group), query);
    if (!self || !raw)
        co_return std::nullopt;
    co_return dns::Message::parse(*raw);
}

// Asks every server of the group at once; the first answer that fits the
// question wins. Servers that fail or answer nonsense are passed over.
QCoro::Task<std::optional<QByteArray>> DnsResolver::askRaw(Group group, QByteArray query) {
    if (group.servers.empty())
        co_return std::nullopt;
    const auto question = dns::Message::parse(query);
    if (!question || question->questions.size() != 1)
        co_return std::nullopt;
    auto race = std::make_shared<Race>();
    race->left = group.servers.size();
    QPointer<DnsResolver> self(this);
    const Deadline deadline = Deadline::after(queryLimitMs);
    for (const DnsServerSpec &server : group.servers)
        askOne(self, race, server, question->questions.front(), query, deadline);
    const auto got = co_await race->done.wait(Clock::instance(), Clock::Duration(queryLimitMs + 1000));
    co_return got;
}

QCoro::Task<> DnsResolver::askOne(QPointer<DnsResolver> self, std::shared_ptr<Race> race,
                                  DnsServerSpec server, dns::Question asked, QByteArray query,
                                  Deadline deadline) {
    std::optional<QByteArray> raw;
    QHostAddress address;
    if (self)
        address = co_await self->serverAddress(server);
    if (self && !address.isNull() && !race->done.isDone())
        raw = co_await exchangeDns(server, address, query, deadline);
    if (raw && self && !race->done.isDone()) {
        const auto parsed = dns::Message::parse(*raw);
        const bool fits = parsed && parsed->isResponse() && parsed->questions.size() == 1 &&
                          parsed->questions.front().name == asked.name &&
                          parsed->questions.front().type == asked.type;
        if (!fits) {
            self->countDrop(QStringLiteral("a malformed answer from %1").arg(server.text));
        } else if (parsed->rcode() == dns::rcodeNoError || parsed->rcode() == dns::rcodeNxDomain ||
                   race->left == 1) {
            race->done.finish(*raw);
            co_return;
        }
    }
    if (--race->left == 0)
        race->done.finish(std::nullopt);
}

QCoro::Task<QByteArray> DnsResolver::answer(QByteArray query, QString from) {
    if (query.size() > dns::maxMessageBytes) {
        countDrop(QStringLiteral("an oversized query (%1 bytes) from %2").arg(query.size()).arg(from));
        co_return QByteArray();
    }
    const auto message = dns::Message::parse(query);
    if (!message || message->isResponse() || message->questions.size() != 1) {
        countDrop(QStringLiteral("a malformed query from %1").arg(from));
        co_return QByteArray();
    }
    const dns::Question question = message->questions.front();
    if (message->opcode() != 0 || question.klass != dns::classIn)
        co_return dns::buildAnswer(*message, dns::rcodeRefused, {}, 0);
    QPointer<DnsResolver> self(this);
    if (question.type == dns::typeA || question.type == dns::typeAaaa) {
        const bool fake = fakeIp_ && !fromHosts(question.name) && QHostAddress(question.name).isNull() &&
                          std::none_of(fakeFilter_.cbegin(), fakeFilter_.cend(), [&](const QString &pattern) {
                              return dnsPatternMatches(pattern, question.name);
                          });
        if (fake) {
            // Fake addresses are IPv4: an IPv6 question has no records.
            std::vector<QHostAddress> addresses;
            if (question.type == dns::typeA)
                addresses.push_back(pool_.addressFor(question.name));
            co_return dns::buildAnswer(*message, dns::rcodeNoError, addresses, 1);
        }
        const Answer found = co_await resolve(question.name, question.type);
        if (!self)
            co_return QByteArray();
        co_return dns::buildAnswer(*message, found.rcode, found.addresses, found.ttl);
    }
    // Other questions go to the nameservers as they are.
    const QByteArray forwarded = dns::withId(query, nextId());
    const auto raw = co_await askRaw(main_, forwarded);
    if (!self)
        co_return QByteArray();
    if (!raw)
        co_return dns::buildAnswer(*message, dns::rcodeServFail, {}, 0);
    co_return dns::withId(*raw, message->id);
}

} // namespace kerravo::corepeer
