/*
 * Walks a parsed configuration in a fixed order and returns the text of the first problem, or an
 * empty text when nothing is wrong. checkConfig looks at the shape of the sections first, then at
 * proxies, groups, group members, group cycles, providers and finally rules. The order matters,
 * because later stages index into values that earlier ones proved to exist. One set of names,
 * filled by the proxies and then by the groups, serves the duplicate check, the member lookup and
 * the rule targets. The helpers share only constant tables.
 */
#include "config_check.h"

#include "dataplane/rule_matcher.h"

#include <QHash>
#include <QSet>

#include <vector>

namespace kerravo::corepeer {

namespace {
using ojson = nlohmann::ordered_json;

QString quoted(const QString &s) {
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// A whole number is turned into text, so a proxy named 123 is found by a member written "123".
// Null, booleans, fractions, lists and mappings give an empty text, which callers treat as a
// missing value.
QString textOf(const ojson &v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number_integer())
        return QString::number(v.get<qint64>());
    return {};
}

// Takes a port written as a whole number or as text: 443 and "443" pass, while 0, 65536 and "80a"
// fail. Null or any other kind leaves port at -1 and so fails the range test.
bool validPort(const ojson &v) {
    qint64 port = -1;
    if (v.is_number_integer())
        port = v.get<qint64>();
    else if (v.is_string()) {
        bool ok = false;
        port = QString::fromStdString(v.get<std::string>()).toLongLong(&ok);
        if (!ok)
            return false;
    }
    return port >= 1 && port <= 65535;
}

// Matched exactly as written: "URL-Test" is refused, unlike proxy types, which checkConfig
// lowercases before use.
const QSet<QString> &groupTypes() {
    static const QSet<QString> types{"select", "url-test", "fallback", "load-balance", "relay"};
    return types;
}

// A list-valued key: absent and null count as empty; anything else is an error.
bool listOf(const ojson &config, const char *key, ojson &out, QString &error) {
    // contains has to come first: operator[] on a const object cannot insert, and reading an
    // absent key through it is undefined.
    if (!config.contains(key) || config[key].is_null()) {
        out = ojson::array();
        return true;
    }
    if (!config[key].is_array()) {
        error = QStringLiteral("%1 must be a list").arg(QLatin1String(key));
        return false;
    }
    out = config[key];
    return true;
}

// Sections that are mappings: written with anything else (a text, a number,
// a list) they cannot be read. Empty (null) counts as absent.
QString checkSections(const ojson &config) {
    static const char *const sections[] = {"dns",      "tun",      "profile",         "hosts",
                                           "sniffer",  "geox-url", "proxy-providers", "rule-providers",
                                           "sub-rules"};
    // The key test precedes the indexing for the same reason as in listOf.
    const auto isMapping = [](const ojson &at, const char *key) {
        return !at.contains(key) || at[key].is_null() || at[key].is_object();
    };
    for (const char *key : sections)
        if (!isMapping(config, key))
            return QStringLiteral("%1 must be a mapping").arg(QLatin1String(key));
    // The loop lets a null dns through, so its kind is tested again before looking inside it.
    if (config.contains("dns") && config["dns"].is_object() && !isMapping(config["dns"], "fallback-filter"))
        return QStringLiteral("dns: fallback-filter must be a mapping");
    return {};
}

// An absent or null section gives an empty set, so a later reference into it is reported as not
// found.
QSet<QString> keysOf(const ojson &config, const char *key) {
    QSet<QString> keys;
    if (config.contains(key) && config[key].is_object())
        for (auto it = config[key].begin(); it != config[key].end(); ++it)
            keys.insert(QString::fromStdString(it.key()));
    return keys;
}

// Serves both the top-level rules and each sub-rule list. The caller passes a list, and where
// opens each error before the position counted from 1, as in "rule 3".
QString checkRules(const ojson &rules, const QString &where, const QSet<QString> &targets,
                   const QSet<QString> &subRules, const QSet<QString> &ruleSets) {
    int index = 0;
    for (const auto &item : rules) {
        ++index;
        if (!item.is_string())
            return QStringLiteral("%1 %2: a rule must be a text").arg(where).arg(index);
        const QString rule = QString::fromStdString(item.get<std::string>());
        const QStringList parts = splitRule(rule);
        // Uppercasing lets "domain-suffix" and "DOMAIN-SUFFIX" count as the same type. value(0)
        // gives an empty text if there are no parts, which the test below refuses.
        const QString type = parts.value(0).trimmed().toUpper();
        // These two types carry no payload, so their target is the second part: MATCH and DIRECT
        // are enough. Other types need three parts, with the target third.
        const bool isMatch = type == QLatin1String("MATCH") || type == QLatin1String("FINAL");
        if ((isMatch && parts.size() < 2) || (!isMatch && parts.size() < 3) || type.isEmpty())
            return QStringLiteral("%1 %2 %3: expected TYPE,PAYLOAD,TARGET")
                .arg(where)
                .arg(index)
                .arg(quoted(rule));
        // The size test above guarantees this index. Parts after the target are not examined.
        const QString target = parts[isMatch ? 1 : 2].trimmed();
        // The target of a SUB-RULE names another rule list rather than a proxy or group, so it is
        // looked up in subRules and the proxy target lookup is skipped.
        if (type == QLatin1String("SUB-RULE")) {
            // Rule and target go into one arg call, so a "%4" inside the rule's own text is not
            // taken for a placeholder.
            if (!subRules.contains(target))
                return QStringLiteral("%1 %2 %3: sub-rule %4 not found")
                    .arg(where)
                    .arg(index)
                    .arg(quoted(rule), quoted(target));
            continue;
        }
        // The payload of a RULE-SET names a rule provider. When it is found, the rule goes on to
        // the target check below like any other.
        if (type == QLatin1String("RULE-SET") && !ruleSets.contains(parts[1].trimmed()))
            return QStringLiteral("%1 %2 %3: rule provider %4 not found")
                .arg(where)
                .arg(index)
                .arg(quoted(rule), quoted(parts[1].trimmed()));
        if (!targets.contains(target) && !isBuiltinTarget(target))
            return QStringLiteral("%1 %2 %3: target %4 not found")
                .arg(where)
                .arg(index)
                .arg(quoted(rule), quoted(target));
    }
    return {};
}
// A group that reaches itself through its members (or lists itself) has no
// member to use: refused with the names along the cycle.
QString checkGroupCycles(const ojson &groups) {
    // Needs groups that are mappings with unique, non-empty names, as checkConfig has ensured by
    // then; a repeated name would overwrite the earlier member list. order keeps the document's
    // sequence, since QHash iterates in no fixed one, so the same document reports the same cycle.
    QHash<QString, QStringList> members;
    QStringList order;
    for (const auto &group : groups) {
        const QString name = textOf(group["name"]);
        QStringList list;
        if (group.contains("proxies") && group["proxies"].is_array())
            for (const auto &m : group["proxies"])
                list << textOf(m);
        members.insert(name, list);
        order << name;
    }
    // Depth-first without recursion: a chain of many groups must not use up
    // the stack. 0 unseen, 1 on the current path, 2 done.
    QHash<QString, int> state;
    for (const QString &start : order) {
        if (state.value(start) != 0)
            continue;
        // Each step holds a group and the index of its next member to visit, which is what a
        // recursive call would keep on the stack.
        std::vector<std::pair<QString, qsizetype>> path{{start, 0}};
        state[start] = 1;
        while (!path.empty()) {
            auto &[group, next] = path.back();
            const QStringList &list = members[group];
            // Marking the group done lets a group reached by several ways be walked only once.
            if (next == list.size()) {
                state[group] = 2;
                path.pop_back();
                continue;
            }
            // next is a reference into path, so it is advanced before emplace_back below, which
            // may move the steps and leave group and next dangling.
            const QString member = list[next++];
            // Proxies and built-in targets have no members of their own and cannot close a cycle.
            if (!members.contains(member))
                continue;
            // Meeting a group that is still on the path closes a cycle. With A listing B, B
            // listing C and C listing B, the path is A, B, C; the loop skips A and the text reads
            // "B" -> "C" -> "B". A group listing itself gives "A" -> "A".
            if (state.value(member) == 1) {
                QStringList cycle;
                bool in = false;
                for (const auto &step : path) {
                    in = in || step.first == member;
                    if (in)
                        cycle << quoted(step.first);
                }
                cycle << quoted(member);
                return QStringLiteral("proxy groups form a cycle: %1")
                    .arg(cycle.join(QStringLiteral(" -> ")));
            }
            if (state.value(member) == 0) {
                state[member] = 1;
                path.emplace_back(member, 0);
            }
        }
    }
    return {};
}

// Providers: a mapping of mappings whose texts are texts.
QString checkProviders(const ojson &config, const char *key, const char *what) {
    // key is the section to read, what the singular label used in errors about one provider.
    if (!config.contains(key) || config[key].is_null())
        return {};
    if (!config[key].is_object())
        return QStringLiteral("%1 must be a mapping").arg(QLatin1String(key));
    for (auto it = config[key].begin(); it != config[key].end(); ++it) {
        const QString name = quoted(QString::fromStdString(it.key()));
        if (!it.value().is_object())
            return QStringLiteral("%1 %2: must be a mapping").arg(QLatin1String(what), name);
        // These fields may be absent, but a null one is refused, unlike a null section.
        for (const char *field : {"type", "url", "path", "behavior", "format"})
            if (it.value().contains(field) && !it.value()[field].is_string())
                return QStringLiteral("%1 %2: %3 must be a text")
                    .arg(QLatin1String(what), name, QLatin1String(field));
        if (it.value().contains("interval") && !it.value()["interval"].is_number_integer())
            return QStringLiteral("%1 %2: interval must be a whole number").arg(QLatin1String(what), name);
    }
    return {};
}
} // namespace

// The match is case-sensitive: "DIRECT" is built in, "direct" is not. checkConfig also uses this
// to keep proxies and groups from taking one of these names.
bool isBuiltinTarget(const QString &name) {
    static const QSet<QString> builtins{"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL"};
    return builtins.contains(name);
}

QString checkConfig(const ojson &config) {
    if (!config.is_object())
        return QStringLiteral("the configuration must be a mapping");
    QString error = checkSections(config);
    if (!error.isEmpty())
        return error;
    ojson proxies, groups, rules;
    // The tests stop at the first list that fails, so error still holds that list's text on
    // return.
    if (!listOf(config, "proxies", proxies, error) || !listOf(config, "proxy-groups", groups, error) ||
        !listOf(config, "rules", rules, error))
        return error;

    QSet<QString> names;
    int index = 0;
    for (const auto &proxy : proxies) {
        ++index;
        if (!proxy.is_object())
            return QStringLiteral("proxy %1: must be a mapping").arg(index);
        // A missing key becomes null and then an empty text, so absent and unusable names end in
        // the same error.
        const QString name = textOf(proxy.value("name", ojson()));
        if (name.isEmpty())
            return QStringLiteral("proxy %1: missing name").arg(index);
        const QString type = textOf(proxy.value("type", ojson())).toLower();
        if (type.isEmpty())
            return QStringLiteral("proxy %1: missing type").arg(quoted(name));
        // For these three types neither server nor port is asked for.
        const bool needsServer = type != QLatin1String("direct") && type != QLatin1String("reject") &&
                                 type != QLatin1String("dns");
        if (needsServer) {
            // The kind is tested before textOf, which would turn a number into text and let it
            // pass as a server.
            const ojson server = proxy.value("server", ojson());
            if (!server.is_null() && !server.is_string())
                return QStringLiteral("proxy %1: server must be a text").arg(quoted(name));
            if (textOf(server).isEmpty())
                return QStringLiteral("proxy %1: missing server").arg(quoted(name));
            const bool hasPorts = proxy.contains("ports") && !proxy["ports"].is_null();
            // ports alone is enough, and its content is not examined here. Once a port key exists
            // it must be valid even beside ports, so a port of 0 or null is still refused.
            if (!(hasPorts && !proxy.contains("port")) && !validPort(proxy.value("port", ojson())))
                return QStringLiteral("proxy %1: port must be a number from 1 to 65535").arg(quoted(name));
        }
        // Built-in names count as taken; otherwise a rule or member naming DIRECT could mean two
        // things.
        if (names.contains(name) || isBuiltinTarget(name))
            return QStringLiteral("duplicate proxy name %1").arg(quoted(name));
        names.insert(name);
    }

    index = 0;
    // This first pass only collects names, so a group may list one defined further down. It also
    // proves that each group is a mapping with a name, which the later group["name"] reads depend
    // on.
    for (const auto &group : groups) {
        ++index;
        if (!group.is_object())
            return QStringLiteral("proxy group %1: must be a mapping").arg(index);
        const QString name = textOf(group.value("name", ojson()));
        if (name.isEmpty())
            return QStringLiteral("proxy group %1: missing name").arg(index);
        const QString type = textOf(group.value("type", ojson()));
        if (!groupTypes().contains(type))
            return QStringLiteral("proxy group %1: unknown type %2").arg(quoted(name), quoted(type));
        // names already holds the proxies, so a group cannot share a name with a proxy either.
        if (names.contains(name) || isBuiltinTarget(name))
            return QStringLiteral("duplicate proxy name %1").arg(quoted(name));
        names.insert(name);
    }

    const QSet<QString> providers = keysOf(config, "proxy-providers");
    for (const auto &group : groups) {
        const QString name = textOf(group["name"]);
        for (const char *key : {"proxies", "use"}) {
            if (!group.contains(key) || group[key].is_null())
                continue;
            if (!group[key].is_array())
                return QStringLiteral("proxy group %1: %2 must be a list")
                    .arg(quoted(name), QLatin1String(key));
            for (const auto &member : group[key]) {
                const QString m = textOf(member);
                // key is a plain pointer, so it is wrapped to compare the characters and not the
                // addresses.
                const bool isUse = std::string_view(key) == "use";
                // Entries of use must be proxy providers, while entries of proxies may be proxies,
                // groups or built-in targets.
                if (isUse ? !providers.contains(m) : !(names.contains(m) || isBuiltinTarget(m)))
                    return QStringLiteral("proxy group %1: %2 %3 not found")
                        .arg(quoted(name), isUse ? QStringLiteral("provider") : QStringLiteral("member"),
                             quoted(m));
            }
        }
    }

    if (error = checkGroupCycles(groups); !error.isEmpty())
        return error;
    if (error = checkProviders(config, "proxy-providers", "proxy provider"); !error.isEmpty())
        return error;
    if (error = checkProviders(config, "rule-providers", "rule provider"); !error.isEmpty())
        return error;

    const QSet<QString> &targets = names;
    // The names of all sub-rules are gathered before any rule is checked, so a rule can refer to a
    // sub-rule wherever it stands in the document.
    const QSet<QString> subRules = keysOf(config, "sub-rules");
    const QSet<QString> ruleSets = keysOf(config, "rule-providers");
    error = checkRules(rules, QStringLiteral("rule"), targets, subRules, ruleSets);
    if (!error.isEmpty())
        return error;
    if (config.contains("sub-rules") && config["sub-rules"].is_object())
        for (auto it = config["sub-rules"].begin(); it != config["sub-rules"].end(); ++it) {
            // keysOf took the names without looking at the values, so the kind of each value is
            // tested here; null is refused too.
            if (!it.value().is_array())
                return QStringLiteral("sub-rule %1 must be a list")
                    .arg(quoted(QString::fromStdString(it.key())));
            // The prefix leads to texts such as "sub-rule lan, rule 2".
            error = checkRules(it.value(),
                               QStringLiteral("sub-rule %1, rule").arg(QString::fromStdString(it.key())),
                               targets, subRules, ruleSets);
            if (!error.isEmpty())
                return error;
        }
    return {};
}

} // namespace kerravo::corepeer
