// The data plane's rules: reading them with the geo data they use, and
// matching a connection against them, on the plane's thread or, where nothing
// there is needed, on the relay loop that asks.
#include "data_plane.h"

#include "dns_resolver.h"

#include "core/completion.h"
#include "geoip_database.h"
#include "geosite_database.h"
#include "json_fields.h"
#include "process_lookup.h"
#include "provider_store.h"
#include "socket_io.h"
#include "tun_routes.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// Whether the rule, one inside it or one of its sub-rules reads a rule
// provider: providers belong to the plane's thread.
bool readsProvider(const Rule &rule) {
    return rule.anyWithin([](const Rule &r) { return r.kind == Rule::Kind::RuleSet; });
}

void providersNamed(const Rule &rule, QStringList &out) {
    rule.anyWithin([&out](const Rule &r) {
        if (r.kind == Rule::Kind::RuleSet)
            out << r.payload;
        return false;
    });
}

// Whether the rule, one inside it or one of its sub-rules asks for a country
// (LAN needs no data).
bool namesCountry(const Rule &rule) {
    return rule.anyWithin([](const Rule &r) {
        return (r.kind == Rule::Kind::GeoIp || r.kind == Rule::Kind::SrcGeoIp) &&
               r.payload != QLatin1String("LAN");
    });
}

// Whether the rule, one inside it or one of its sub-rules asks for an autonomous system.
bool namesSystem(const Rule &rule) {
    return rule.anyWithin(
        [](const Rule &r) { return r.kind == Rule::Kind::IpAsn || r.kind == Rule::Kind::SrcIpAsn; });
}

// The document's "sub-rules" lists, each read once, for the SUB-RULE lines
// that name them. A line that would lead back into a list being read, or
// names no list, never matches and says why.
class SubRuleLists {
public:
    SubRuleLists(const json &lists, std::function<void(const QString &)> skipped)
        : lists_(lists.is_object() ? lists : json::object()), skipped_(std::move(skipped)) {}

    void attach(Rule &rule) {
        if (rule.kind != Rule::Kind::SubRule)
            return;
        if (!lists_.contains(toStd(rule.target))) {
            rule.notice =
                QStringLiteral("sub-rule \"%1\" is not in the document; SUB-RULE lines naming it never "
                               "match")
                    .arg(rule.target);
            return;
        }
        if (reading_.contains(rule.target)) {
            rule.notice = QStringLiteral("sub-rule \"%1\" leads back to itself; the SUB-RULE line that does "
                                         "so never matches")
                              .arg(rule.target);
            return;
        }
        rule.subRules = table(rule.target);
        if (rule.notice.isEmpty())
            for (const Rule &r : rule.subRules->rules())
                if (!r.notice.isEmpty()) {
                    rule.notice = r.notice;
                    break;
                }
    }

private:
    std::shared_ptr<const RuleTable> table(const QString &name) {
        if (const auto it = read_.constFind(name); it != read_.cend())
            return *it;
        reading_ << name;
        std::vector<Rule> rules;
        for (const QString &line : jsonTexts(lists_, toStd(name).c_str())) {
            auto rule = Rule::parse(line);
            if (!rule) {
                skipped_(QStringLiteral("sub-rule \"%1\": rule \"%2\" cannot be read and is skipped")
                             .arg(name, line.left(200)));
                continue;
            }
            attach(*rule);
            rules.push_back(std::move(*rule));
        }
        reading_.removeAll(name);
        auto made = std::make_shared<const RuleTable>(std::move(rules));
        read_.insert(name, made);
        return made;
    }

    json lists_;
    std::function<void(const QString &)> skipped_;
    QHash<QString, std::shared_ptr<const RuleTable>> read_;
    QStringList reading_;
};

// Whether the rule needs geo data the context lacks, so that it never matches.
bool lacksGeoData(const Rule &rule, const MatchContext &context) {
    switch (rule.kind) {
    case Rule::Kind::GeoIp:
    case Rule::Kind::SrcGeoIp:
        return !context.geoIp && rule.payload != QLatin1String("LAN");
    case Rule::Kind::IpAsn:
    case Rule::Kind::SrcIpAsn:
        return !context.systems;
    case Rule::Kind::GeoSite:
        return !context.geoSite;
    default:
        return false;
    }
}

// The geosite file of the home: the client's name for it, or the name in
// another case.
QString geoSitePath(const QString &home) {
    const QDir dir(home);
    if (dir.exists(QLatin1String(GeoSiteDatabase::fileName)))
        return dir.filePath(QLatin1String(GeoSiteDatabase::fileName));
    for (const QString &name : dir.entryList(QDir::Files))
        if (name.compare(QLatin1String(GeoSiteDatabase::fileName), Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    return dir.filePath(QLatin1String(GeoSiteDatabase::fileName));
}
} // namespace

void DataPlane::applyRules() {
    std::vector<Rule> rules;
    const char *rulesKey = config_.contains("rules") ? "rules" : "rule";
    SubRuleLists subRules(config_.value("sub-rules", json::object()),
                          [this](const QString &text) { log(LogLevel::warning, text); });
    for (const QString &line : jsonTexts(config_, rulesKey)) {
        auto rule = Rule::parse(line);
        if (!rule) {
            log(LogLevel::warning,
                QStringLiteral("rule \"%1\" cannot be read and is skipped").arg(line.left(200)));
            continue;
        }
        subRules.attach(*rule);
        rules.push_back(std::move(*rule));
    }
    rules_ = std::make_shared<const RuleTable>(std::move(rules));

    const QString mode = jsonText(config_, "find-process-mode").toLower();
    findProcess_ =
        mode == QLatin1String("always") || mode == QLatin1String("off") ? mode : QStringLiteral("strict");
    // The low-memory loader keeps no copy of the geosite file.
    const bool keep = jsonText(config_, "geodata-loader").toLower() == QLatin1String("standard");
    if (keep != geoSiteKept_) {
        geoSiteKept_ = keep;
        geoSiteStamp_ = {};
        geoSiteSize_ = -1;
    }
    loadGeoIp();
    loadGeoSite();
    fetchMissingGeo();
    updateProcessWanted();
}

void DataPlane::fetchMissingGeo() {
    const json addresses = config_.value("geox-url", json::object());
    if (homeDir_.isEmpty() || !addresses.is_object())
        return;
    const auto fetch = [&](const char *type, const char *key, const char *name) {
        const QString url = jsonText(addresses, key);
        if (url.isEmpty() || geoFetched_.contains(QLatin1String(type) + QLatin1Char(' ') + url))
            return;
        geoFetched_.insert(QLatin1String(type) + QLatin1Char(' ') + url);
        log(LogLevel::info, QStringLiteral("geo data %1: %2 is missing; downloading it from %3")
                                .arg(QLatin1String(type), QLatin1String(name), url));
        fetchGeo(QPointer<DataPlane>(this), QLatin1String(type), QLatin1String(name));
    };
    const std::vector<Rule> &rules = rules_->rules();
    if (!geoIp_.db && std::any_of(rules.begin(), rules.end(), namesCountry))
        fetch("MMDB", "mmdb", GeoIpDatabase::fileName);
    if (!systems_.db && std::any_of(rules.begin(), rules.end(), namesSystem))
        fetch("ASN", "asn", GeoIpDatabase::systemsFileName);
    if (!geoSite_ && !rules_->geoSiteCodes().isEmpty())
        fetch("GEOSITE", "geosite", GeoSiteDatabase::fileName);
}

QCoro::Task<> DataPlane::fetchGeo(QPointer<DataPlane> plane, QString geoType, QString geoName) {
    // The rules match once the file is in (updateGeoData reloads it).
    const QString error = co_await plane->updateGeoData(geoType, geoName);
    if (plane && !error.isEmpty())
        plane->log(LogLevel::warning,
                   QStringLiteral("geo data %1: %2 stays missing (%3)").arg(geoType, geoName, error));
}

void DataPlane::updateProcessWanted() {
    bool wanted = findProcess_ == QLatin1String("always");
    if (findProcess_ == QLatin1String("strict")) {
        wanted = rules_->namesProcess();
        QStringList named;
        for (const Rule &rule : rules_->rules())
            providersNamed(rule, named);
        for (const QString &name : named)
            if (const RuleSetData *set = providers_->ruleSet(name); set && set->namesProcess())
                wanted = true;
    }
    processWanted_.store(wanted, std::memory_order_relaxed);
}

void DataPlane::nameProcess(Destination &dest, const QHostAddress &peer, quint16 peerPort) const {
    if (!processWanted_.load(std::memory_order_relaxed) || !dest.process.isEmpty())
        return;
    if (const auto owner = socketOwner(dest.network, dest.sourceIp, dest.sourcePort, peer, peerPort)) {
        dest.process = owner->name;
        dest.processPath = owner->path;
        dest.uid = owner->uid;
    }
}

bool DataPlane::admitTunStream(Destination &dest, const QString &from) {
    const auto refused = [&] {
        log(LogLevel::warning,
            QStringLiteral("[TCP] %1 --> %2 refused: the stream comes from this core itself")
                .arg(from, hostPort(dest.ip.toString(), dest.port)));
        return false;
    };
    // A stream the core opened into the device (its sockets unmarked, say
    // while the device is routed by hand).
    if (own_.isFromOwnSocket(dest.sourceIp, dest.sourcePort, dest.ip, dest.port))
        return refused();
    // The program behind the stream is asked for only while the core is
    // connected to a node on this machine, or while its own sockets are not
    // marked to pass the device by (its routes set by hand): then a stream it
    // is still opening may come back before it knows its own end.
    const std::vector<std::pair<QHostAddress, quint16>> nodes = own_.localPeers();
    if (nodes.empty() && tunroutes::ownSocketMark().load(std::memory_order_relaxed) != 0)
        return true;
    const long pid = streamOwner(dest.sourceIp, dest.sourcePort, dest.ip, dest.port);
    if (pid <= 0)
        return true;
    if (pid == static_cast<long>(::getpid()))
        return refused();
    for (const auto &[address, port] : nodes) {
        if (!holdsListener(pid, address, port))
            continue;
        dest.direct = true;
        const ProcessInfo program = processInfo(pid);
        noticeOnce(QStringLiteral("tun: the streams of %1 (process %2), the node at %3 that this core "
                                  "connects to, go DIRECT: through the node they would come back to it")
                       .arg(program.name.isEmpty() ? QStringLiteral("a program") : program.name)
                       .arg(pid)
                       .arg(hostPort(address.toString(), port)));
        return true;
    }
    return true;
}

void DataPlane::loadGeoIp() {
    loadMaxMind(geoIp_);
    loadMaxMind(systems_);
}

void DataPlane::loadMaxMind(MaxMindFile &held) {
    // Read again only when the file changed (a download replaced it).
    const QFileInfo file(QDir(homeDir_).filePath(QLatin1String(held.name)));
    const QDateTime stamp = file.exists() ? file.lastModified() : QDateTime();
    if (homeDir_.isEmpty() ||
        (stamp == held.stamp && file.size() == held.size && (held.db || !file.exists())))
        return;
    held.stamp = stamp;
    held.size = file.size();
    QString error;
    held.db = GeoIpDatabase::open(file.filePath(), error);
    held.problem =
        file.exists() ? error : QStringLiteral("no %1 %2").arg(QLatin1String(held.holds), file.filePath());
    if (!held.db && file.exists())
        log(LogLevel::warning, error);
}

QString DataPlane::missingGeoNotice(const Rule &rule) const {
    if (rule.kind == Rule::Kind::GeoSite)
        return geoSiteNotice_;
    const bool country = rule.kind == Rule::Kind::GeoIp || rule.kind == Rule::Kind::SrcGeoIp;
    return QStringLiteral("%1 rules cannot be evaluated by this core (%2); they never match")
        .arg(rule.type, country ? geoIp_.problem : systems_.problem);
}

void DataPlane::loadGeoSite() {
    const QFileInfo file(geoSitePath(homeDir_));
    const QDateTime stamp = file.exists() ? file.lastModified() : QDateTime();
    if (!homeDir_.isEmpty() &&
        !(stamp == geoSiteStamp_ && file.size() == geoSiteSize_ && (geoSite_ || !file.exists()))) {
        geoSiteStamp_ = stamp;
        geoSiteSize_ = file.size();
        QString error;
        geoSite_ = GeoSiteDatabase::open(file.filePath(), geoSiteKept_, error);
        geoSiteNotice_ =
            QStringLiteral("GEOSITE rules cannot be evaluated by this core (%1); they never match")
                .arg(error);
        if (!geoSite_ && file.exists())
            log(LogLevel::warning, error);
    }
    // The lists the rules and the DNS settings name are indexed before a
    // connection or a question needs them.
    if (!geoSite_)
        return;
    QStringList codes = rules_->geoSiteCodes();
    const json dns = jsonSection(config_, "dns");
    if (const auto policy = dns.find("nameserver-policy"); policy != dns.end() && policy->is_object())
        for (const auto &[key, value] : policy->items())
            for (const QString &part : QString::fromStdString(key).split(QLatin1Char(',')))
                if (part.trimmed().startsWith(QLatin1String("geosite:"), Qt::CaseInsensitive))
                    codes << part.trimmed().mid(8);
    codes << jsonTexts(jsonSection(dns, "fallback-filter"), "geosite");
    geoSite_->prepare(codes);
}

RuleTable::Use DataPlane::planeUse(const Rule &rule, const MatchContext &context) {
    if (lacksGeoData(rule, context)) {
        const QString notice = missingGeoNotice(rule);
        warnOnce(notice, notice);
        return RuleTable::Use::Pass;
    }
    switch (rule.kind) {
    case Rule::Kind::Unsupported:
        warnOnce(rule.notice, rule.notice);
        return RuleTable::Use::Pass;
    case Rule::Kind::RuleSet:
        if (!providers_->ruleSet(rule.payload)) {
            warnOnce(rule.notice, rule.notice);
            return RuleTable::Use::Pass;
        }
        return RuleTable::Use::Try;
    default:
        // A logic rule holding one that cannot match says so, and is tried.
        if (!rule.notice.isEmpty())
            warnOnce(rule.notice, rule.notice);
        return RuleTable::Use::Try;
    }
}

void DataPlane::updateRouteSnapshot() {
    const bool dns = dns_ && dns_->enabled(), fakeIp = dns_ && dns_->fakeIp();
    auto next = std::make_shared<const RouteSnapshot>(
        RouteSnapshot{mode_, rules_, resolver_, geoIp_.db, geoSite_, systems_.db, dns, fakeIp});
    const std::lock_guard lock(routeSnapshotMutex_);
    routeSnapshot_.swap(next);
}

std::optional<Route> DataPlane::routeFromSnapshot(const Destination &given) const {
    const std::shared_ptr<const RouteSnapshot> snapshot = [this] {
        const std::lock_guard lock(routeSnapshotMutex_);
        return routeSnapshot_;
    }();
    if (!snapshot)
        return std::nullopt;
    Destination dest = given;
    Route route;
    // A fake address stands for the name it was given to, as on the plane's
    // thread; one no name holds now is the plane's thread's to refuse.
    if (snapshot->fakeIp && !dest.ip.isNull())
        if (const std::optional<QString> name = dns_->fakeName(dest.ip)) {
            if (name->isEmpty())
                return std::nullopt;
            route.host = *name;
            dest.host = *name;
            dest.ip = QHostAddress();
        }
    // Groups and the global selector follow choices and delays that the
    // plane's thread holds.
    const auto resolved = [&](const QString &target) {
        if (target == QLatin1String("GLOBAL") || snapshot->resolver.isGroup(target))
            return false;
        snapshot->resolver.resolve(target, dest, route);
        return snapshot->dns ? addressedByKnown(dest, route) : true;
    };
    if (snapshot->mode == QLatin1String("direct") || dest.direct) {
        if (!resolved(QStringLiteral("DIRECT")))
            return std::nullopt;
        return route;
    }
    if (snapshot->mode != QLatin1String("rule"))
        return std::nullopt;
    // Rules that read a provider, or that cannot match and have not said so
    // yet to someone who listens, are left to the plane's thread.
    const bool listened = logs(LogLevel::warning);
    const MatchContext context{nullptr, snapshot->geoIp.get(), snapshot->geoSite.get(),
                               snapshot->systems.get()};
    const RuleTable::Visit visit = [&](const Rule &rule) {
        const bool cannot = rule.kind == Rule::Kind::Unsupported || lacksGeoData(rule, context);
        if (readsProvider(rule) || (listened && (cannot || !rule.notice.isEmpty())))
            return RuleTable::Use::Defer;
        return cannot ? RuleTable::Use::Pass : RuleTable::Use::Try;
    };
    const bool addressKnown = !dest.ip.isNull() || dest.host.isEmpty();
    const RuleTable::Step step = snapshot->rules->find(RuleInput(dest), context, 0, addressKnown, visit);
    if (step.outcome == RuleTable::Step::Outcome::Matched) {
        const Rule &rule = snapshot->rules->rules()[step.index];
        if (!resolved(rule.targetFor(RuleInput(dest), context)))
            return std::nullopt;
        route.rule = rule.type;
        route.rulePayload = rule.payload;
        return route;
    }
    if (step.outcome != RuleTable::Step::Outcome::None || !resolved(QStringLiteral("DIRECT")))
        return std::nullopt;
    return route;
}

bool DataPlane::addressedByKnown(const Destination &dest, Route &route) const {
    // As the plane's thread routes with its DNS on: a named first hop is
    // looked up there, and a direct stream to a name goes to its addresses.
    if (!route.hops.empty())
        return !firstHopNamed(route.hops);
    if (!route.direct() || dest.host.isEmpty() || !dest.ip.isNull())
        return true;
    const std::optional<std::vector<QHostAddress>> known = dns_->knownAddresses(dest.host);
    if (!known || known->empty())
        return false;
    route.address = known->front();
    if (tcpConcurrent())
        route.alternatives.assign(known->begin() + 1, known->end());
    return true;
}

QCoro::Task<Route> DataPlane::matchRoute(Destination &dest) {
    QPointer<DataPlane> self(this);
    Route route;
    if (mode_ == QLatin1String("direct") || dest.direct) {
        resolver_.resolve(QStringLiteral("DIRECT"), dest, route);
        co_return route;
    }
    if (mode_ == QLatin1String("global")) {
        resolver_.resolve(QStringLiteral("GLOBAL"), dest, route);
        co_return route;
    }
    // The rules and data may change while a name is looked up; holding them keeps this pass whole.
    const std::shared_ptr<const RuleTable> rules = rules_;
    const std::shared_ptr<const GeoIpDatabase> geoIp = geoIp_.db, systems = systems_.db;
    const std::shared_ptr<const GeoSiteDatabase> geoSite = geoSite_;
    const MatchContext context{[this](const QString &name) { return providers_->ruleSet(name); }, geoIp.get(),
                               geoSite.get(), systems.get()};
    const RuleTable::Visit visit = [this, &context](const Rule &rule) { return planeUse(rule, context); };
    bool addressKnown = !dest.ip.isNull() || dest.host.isEmpty();
    int from = 0;
    for (;;) {
        const RuleTable::Step step = rules->find(RuleInput(dest), context, from, addressKnown, visit);
        if (step.outcome == RuleTable::Step::Outcome::NeedsAddress) {
            addressKnown = true;
            from = step.index;
            const QHostAddress address = co_await lookUpForRule(dest.host);
            if (!self)
                co_return route;
            dest.ip = address;
            continue;
        }
        if (step.outcome == RuleTable::Step::Outcome::Matched) {
            const Rule &rule = rules->rules()[step.index];
            resolver_.resolve(rule.targetFor(RuleInput(dest), context), dest, route);
            route.rule = rule.type;
            route.rulePayload = rule.payload;
            co_return route;
        }
        break;
    }
    resolver_.resolve(QStringLiteral("DIRECT"), dest, route);
    co_return route;
}

QCoro::Task<QHostAddress> DataPlane::lookUpForRule(QString host) {
    const qint64 now = Clock::instance().monotonicUs();
    if (const auto it = unresolved_.constFind(host); it != unresolved_.cend()) {
        if (*it > now)
            co_return QHostAddress();
        unresolved_.erase(it);
    }
    auto done = std::make_shared<Completion<QHostAddress>>();
    [](QPointer<DataPlane> plane, QString name,
       std::weak_ptr<Completion<QHostAddress>> weak) -> QCoro::Task<> {
        if (!plane)
            co_return;
        const QHostAddress found = co_await plane->lookUp(std::move(name));
        if (const auto c = weak.lock())
            c->finish(found);
    }(QPointer<DataPlane>(this), host, done);
    QPointer<DataPlane> self(this);
    const std::optional<QHostAddress> found = co_await done->wait(Clock::instance(), ruleLookUpLimit);
    if (!found && self) {
        if (unresolved_.size() > 4096)
            unresolved_.clear();
        unresolved_.insert(
            host, Clock::instance().monotonicUs() +
                      std::chrono::duration_cast<std::chrono::microseconds>(ruleLookUpPause).count());
        log(LogLevel::warning,
            QStringLiteral("the rules go on without the address of %1: its look-up took longer than %2 ms")
                .arg(host)
                .arg(ruleLookUpLimit.count()));
    }
    co_return found.value_or(QHostAddress());
}

QString DataPlane::memberFor(const QString &group, const QString &url) const {
    const QUrl address(url);
    Destination dest;
    const QHostAddress ip(address.host());
    if (ip.isNull())
        dest.host = address.host();
    else
        dest.ip = ip;
    dest.port = static_cast<quint16>(address.port(address.scheme() == QLatin1String("https") ? 443 : 80));
    Route route;
    resolver_.resolve(group, dest, route);
    // A relay's chain is no one member's.
    if (route.reject || !route.error.isEmpty() || route.hops.size() > 1)
        return {};
    return route.chains.isEmpty() ? QStringLiteral("DIRECT") : route.chains.front();
}

} // namespace kerravo::corepeer
