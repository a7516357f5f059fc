/*
 * Answers host lookups from two lists, the profile's entries and the system's hosts file, in both
 * directions. load() rebuilds both lists, storing names in the plain form that dnsPlainName gives.
 * Lookups compare against that form, so the name asked for must be plain already. The profile goes
 * first, and its keys may be patterns, while system names match exactly.
 */
#include "dns_hosts.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QStringList>

namespace kerravo::corepeer {

using json = nlohmann::json;

namespace {

// The system's hosts file, read after the profile's hosts.
constexpr const char *systemHostsPath = "/etc/hosts";
constexpr qint64 maxSystemHostsBytes = 4 * 1024 * 1024;

// Compares the labels from `p` and `n` to the end, whose counts must be equal. An asterisk stands
// for exactly one whole label; inside a longer label it is an ordinary character.
bool labelsMatch(const QStringList &pattern, qsizetype p, const QStringList &name, qsizetype n) {
    if (pattern.size() - p != name.size() - n)
        return false;
    for (; p < pattern.size(); ++p, ++n)
        if (pattern[p] != QLatin1String("*") && pattern[p] != name[n])
            return false;
    return true;
}

// Takes one string or an array of them, in order. Items that are not IP addresses are left out, so
// the result may be empty.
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

} // namespace

QString dnsPlainName(QString name) {
    name = name.trimmed().toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

// "+.example.com" matches example.com and names at any depth below it, ".example.com" only those
// below, and "*.example.com" just one label more.
bool dnsPatternMatches(const QString &rawPattern, const QString &name) {
    const QString pattern = dnsPlainName(rawPattern);
    if (pattern.isEmpty() || name.isEmpty())
        return false;
    if (pattern.startsWith(QLatin1String("+."))) {
        const QString base = pattern.mid(2);
        if (!base.contains(QLatin1Char('*')))
            return name == base || name.endsWith(QLatin1Char('.') + base);
        const QStringList p = base.split(QLatin1Char('.')), n = name.split(QLatin1Char('.'));
        // The size test comes first so the start index cannot be negative. "+.*.example.com"
        // matches b.a.example.com by its last three labels, but not example.com.
        return n.size() >= p.size() && labelsMatch(p, 0, n, n.size() - p.size());
    }
    if (pattern.startsWith(QLatin1Char('.')))
        return name.endsWith(pattern);
    if (!pattern.contains(QLatin1Char('*')))
        return name == pattern;
    return labelsMatch(pattern.split(QLatin1Char('.')), 0, name.split(QLatin1Char('.')), 0);
}

void DnsHosts::load(const json &hosts, bool withSystem, const Warn &warn) {
    profile_.clear();
    if (hosts.is_object())
        for (const auto &[pattern, value] : hosts.items()) {
            auto addresses = addressesIn(value);
            if (addresses.empty())
                warn(QStringLiteral("dns: hosts entry \"%1\" has no address")
                         .arg(QString::fromStdString(pattern)));
            else
                profile_.emplace_back(dnsPlainName(QString::fromStdString(pattern)), std::move(addresses));
        }
    system_.clear();
    if (withSystem)
        loadSystem();
}

void DnsHosts::loadSystem() {
    QFile file(QString::fromLatin1(systemHostsPath));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.read(maxSystemHostsBytes);
    QHash<QString, std::size_t> at;
    for (const QByteArray &rawLine : text.split('\n')) {
        QByteArray line = rawLine;
        if (const qsizetype hash = line.indexOf('#'); hash >= 0)
            line.truncate(hash);
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2)
            continue;
        const QHostAddress address(QString::fromLatin1(words[0]));
        if (address.isNull())
            continue;
        for (qsizetype i = 1; i < words.size(); ++i) {
            const QString name = dnsPlainName(QString::fromUtf8(words[i]));
            if (name.isEmpty())
                continue;
            if (const auto it = at.constFind(name); it != at.constEnd()) {
                system_[*it].second.push_back(address);
            } else {
                // The size is read before the append, when it is the new entry's position.
                at.insert(name, system_.size());
                system_.emplace_back(name, std::vector<QHostAddress>{address});
            }
        }
    }
}

// The first matching profile entry answers alone; addresses from the system's file are not added
// to it.
std::optional<std::vector<QHostAddress>> DnsHosts::addressesOf(const QString &name) const {
    for (const auto &[pattern, addresses] : profile_)
        if (dnsPatternMatches(pattern, name))
            return addresses;
    for (const auto &[hostName, addresses] : system_)
        if (hostName == name)
            return addresses;
    return std::nullopt;
}

std::optional<QString> DnsHosts::nameOf(const QHostAddress &address) const {
    for (const auto *list : {&profile_, &system_})
        for (const auto &[name, addresses] : *list) {
            // A pattern stands for many names, so it cannot be the answer for one address.
            if (name.contains(QLatin1Char('*')) || name.startsWith(QLatin1Char('.')) ||
                name.startsWith(QLatin1String("+.")))
                continue;
            for (const QHostAddress &a : addresses)
                if (a.isEqual(address, QHostAddress::TolerantConversion))
                    return name;
        }
    return std::nullopt;
}

} // namespace kerravo::corepeer
