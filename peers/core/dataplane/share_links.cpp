#include "share_links.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUrl>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// Base64 in either alphabet, with or without padding and line breaks.
std::optional<QByteArray> unbase64(QByteArray text) {
    text = text.simplified().replace(' ', QByteArray());
    text.replace('-', '+').replace('_', '/');
    while (text.size() % 4 != 0)
        text.append('=');
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.isEmpty())
        return std::nullopt;
    return *decoded;
}

QString percentDecoded(const QString &text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The parts of scheme://userinfo@host:port/path?query#fragment. The user part
// may hold base64 (with '/'), so the host starts after the last '@'.
struct LinkParts {
    QString user; // still encoded
    bool hasUser = false;
    QString host; // brackets removed
    int port = 0;
    QHash<QString, QString> query; // decoded
    QString name;                  // decoded fragment
    QString authority;             // what came before '?' and '#' and after any '@'
};

LinkParts split(QString rest) {
    LinkParts out;
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        out.name = percentDecoded(rest.mid(hash + 1)).trimmed();
        rest.truncate(hash);
    }
    if (const qsizetype ask = rest.indexOf(u'?'); ask >= 0) {
        for (const QString &pair : rest.mid(ask + 1).split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(u'=');
            const QString key = percentDecoded(eq < 0 ? pair : pair.left(eq));
            out.query.insert(key, eq < 0 ? QString() : percentDecoded(pair.mid(eq + 1)));
        }
        rest.truncate(ask);
    }
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        out.hasUser = true;
        out.user = rest.left(at);
        rest = rest.mid(at + 1);
    }
    out.authority = rest;
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0)
        rest.truncate(slash);
    QString portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(QLatin1String("]:"));
        if (close > 0) {
            out.host = rest.mid(1, close - 1);
            portText = rest.mid(close + 2);
        }
    } else if (const qsizetype colon = rest.lastIndexOf(u':'); colon > 0) {
        out.host = rest.left(colon);
        portText = rest.mid(colon + 1);
    }
    bool ok = false;
    const int port = portText.toInt(&ok);
    out.port = ok && port > 0 && port <= 65535 ? port : 0;
    return out;
}

bool truthy(const QString &value) {
    return value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

json base(const QString &type, const LinkParts &parts) {
    return json{{"name", parts.name.toStdString()},
                {"type", type.toStdString()},
                {"server", parts.host.toStdString()},
                {"port", parts.port},
                {"udp", true}};
}

json texts(const QString &commaList) {
    json out = json::array();
    for (const QString &item : commaList.split(u',', Qt::SkipEmptyParts))
        out.push_back(item.trimmed().toStdString());
    return out;
}

// The transport keys the URI forms share (type, host, path, serviceName).
void addTransport(json &node, const QHash<QString, QString> &q) {
    const QString net = q.value(QStringLiteral("type")).toLower();
    if (net.isEmpty() || net == QLatin1String("tcp"))
        return;
    node["network"] = net.toStdString();
    if (net == QLatin1String("ws")) {
        json opts{{"path", q.value(QStringLiteral("path"), QStringLiteral("/")).toStdString()}};
        if (const QString host = q.value(QStringLiteral("host")); !host.isEmpty())
            opts["headers"] = json{{"Host", host.toStdString()}};
        node["ws-opts"] = opts;
    } else if (net == QLatin1String("grpc")) {
        node["grpc-opts"] = json{{"grpc-service-name", q.value(QStringLiteral("serviceName")).toStdString()}};
    }
}

void addTls(json &node, const QHash<QString, QString> &q, const char *nameKey) {
    if (const QString sni = q.value(QStringLiteral("sni"), q.value(QStringLiteral("peer"))); !sni.isEmpty())
        node[nameKey] = sni.toStdString();
    if (const QString alpn = q.value(QStringLiteral("alpn")); !alpn.isEmpty())
        node["alpn"] = texts(alpn);
    if (truthy(q.value(QStringLiteral("allowInsecure"))) || truthy(q.value(QStringLiteral("insecure"))))
        node["skip-cert-verify"] = true;
    if (const QString fp = q.value(QStringLiteral("fp")); !fp.isEmpty())
        node["client-fingerprint"] = fp.toStdString();
}

// ss://base64(method:password)@host:port/?plugin=…#name, the same with the
// user part in clear, or the older ss://base64(method:password@host:port)#name.
std::optional<json> shadowsocks(const QString &rest) {
    LinkParts parts = split(rest);
    QString method, password;
    auto methodAndPassword = [&](const QString &text) {
        const qsizetype colon = text.indexOf(u':');
        if (colon <= 0)
            return false;
        method = text.left(colon);
        password = text.mid(colon + 1);
        return true;
    };
    if (parts.hasUser) {
        const auto decoded = unbase64(parts.user.toUtf8());
        if (!(decoded && methodAndPassword(QString::fromUtf8(*decoded))) &&
            !methodAndPassword(percentDecoded(parts.user)))
            return std::nullopt;
    } else {
        const auto decoded = unbase64(parts.authority.toUtf8());
        if (!decoded)
            return std::nullopt;
        const QString whole = QString::fromUtf8(*decoded);
        const qsizetype at = whole.lastIndexOf(u'@');
        if (at < 0 || !methodAndPassword(whole.left(at)))
            return std::nullopt;
        const LinkParts inner = split(whole.mid(at + 1));
        parts.host = inner.host;
        parts.port = inner.port;
    }
    json node = base(QStringLiteral("ss"), parts);
    node["cipher"] = method.toLower().toStdString();
    node["password"] = password.toStdString();
    if (const QString plugin = parts.query.value(QStringLiteral("plugin")); !plugin.isEmpty()) {
        QStringList fields = plugin.split(u';');
        QString name = fields.takeFirst();
        json opts = json::object();
        for (const QString &field : fields) {
            const qsizetype eq = field.indexOf(u'=');
            QString key = eq < 0 ? field : field.left(eq);
            const QString value = eq < 0 ? QStringLiteral("true") : field.mid(eq + 1);
            if (name.contains(QLatin1String("obfs")))
                key = key == QLatin1String("obfs")        ? QStringLiteral("mode")
                      : key == QLatin1String("obfs-host") ? QStringLiteral("host")
                                                          : key;
            opts[key.toStdString()] = value.toStdString();
        }
        if (name.contains(QLatin1String("obfs")))
            name = QStringLiteral("obfs");
        node["plugin"] = name.toStdString();
        node["plugin-opts"] = opts;
    }
    return node;
}

// vmess://base64({"ps","add","port","id","aid","scy","net","type","host","path","tls","sni","alpn"}).
std::optional<json> vmess(const QString &rest) {
    QString body = rest;
    QString fragment;
    if (const qsizetype hash = body.indexOf(u'#'); hash >= 0) {
        fragment = percentDecoded(body.mid(hash + 1)).trimmed();
        body.truncate(hash);
    }
    const auto decoded = unbase64(body.toUtf8());
    const json v = decoded ? json::parse(decoded->toStdString(), nullptr, false) : json();
    if (!v.is_object())
        return std::nullopt;
    auto field = [&](const char *key) -> QString {
        const auto it = v.find(key);
        if (it == v.end())
            return {};
        if (it->is_string())
            return QString::fromStdString(it->get<std::string>()).trimmed();
        if (it->is_number_integer())
            return QString::number(it->get<qint64>());
        return {};
    };
    LinkParts parts;
    parts.name = field("ps").isEmpty() ? fragment : field("ps");
    parts.host = field("add");
    const int port = field("port").toInt();
    parts.port = port > 0 && port <= 65535 ? port : 0;
    json node = base(QStringLiteral("vmess"), parts);
    node["uuid"] = field("id").toStdString();
    node["alterId"] = field("aid").toInt();
    node["cipher"] = (field("scy").isEmpty() ? QStringLiteral("auto") : field("scy")).toStdString();
    QHash<QString, QString> q;
    q.insert(QStringLiteral("type"), field("net"));
    q.insert(QStringLiteral("host"), field("host"));
    if (!field("path").isEmpty())
        q.insert(QStringLiteral("path"), field("path"));
    q.insert(QStringLiteral("serviceName"), field("path"));
    if (field("net").toLower() == QLatin1String("tcp") && field("type").toLower() == QLatin1String("http"))
        q.insert(QStringLiteral("type"), QStringLiteral("http"));
    addTransport(node, q);
    if (field("tls").toLower() == QLatin1String("tls")) {
        node["tls"] = true;
        QHash<QString, QString> t;
        t.insert(QStringLiteral("sni"), field("sni"));
        t.insert(QStringLiteral("alpn"), field("alpn"));
        addTls(node, t, "servername");
    }
    return node;
}

// trojan://password@host:port?sni=…&type=ws&host=…&path=…#name
std::optional<json> trojan(const QString &rest) {
    const LinkParts parts = split(rest);
    if (!parts.hasUser || parts.user.isEmpty())
        return std::nullopt;
    json node = base(QStringLiteral("trojan"), parts);
    node["password"] = percentDecoded(parts.user).toStdString();
    addTransport(node, parts.query);
    addTls(node, parts.query, "sni");
    return node;
}

// vless://uuid@host:port?security=tls&sni=…&type=ws&host=…&path=…&flow=…#name
std::optional<json> vless(const QString &rest) {
    const LinkParts parts = split(rest);
    if (!parts.hasUser || parts.user.isEmpty())
        return std::nullopt;
    json node = base(QStringLiteral("vless"), parts);
    node["uuid"] = percentDecoded(parts.user).toStdString();
    if (const QString flow = parts.query.value(QStringLiteral("flow")); !flow.isEmpty())
        node["flow"] = flow.toStdString();
    addTransport(node, parts.query);
    const QString security = parts.query.value(QStringLiteral("security")).toLower();
    if (security == QLatin1String("tls") || security == QLatin1String("reality")) {
        node["tls"] = true;
        addTls(node, parts.query, "servername");
    }
    if (security == QLatin1String("reality"))
        node["reality-opts"] = json{{"public-key", parts.query.value(QStringLiteral("pbk")).toStdString()},
                                    {"short-id", parts.query.value(QStringLiteral("sid")).toStdString()}};
    return node;
}

// socks://base64(user:password)@host:port#name, or the user part in clear.
std::optional<json> socks(const QString &rest) {
    const LinkParts parts = split(rest);
    json node = base(QStringLiteral("socks5"), parts);
    if (parts.hasUser && !parts.user.isEmpty()) {
        const auto decoded = unbase64(parts.user.toUtf8());
        QString user =
            decoded && decoded->contains(':') ? QString::fromUtf8(*decoded) : percentDecoded(parts.user);
        const qsizetype colon = user.indexOf(u':');
        node["username"] = (colon < 0 ? user : user.left(colon)).toStdString();
        node["password"] = (colon < 0 ? QString() : user.mid(colon + 1)).toStdString();
    }
    return node;
}

std::optional<json> readLink(const QString &line) {
    const qsizetype sep = line.indexOf(QLatin1String("://"));
    const QString scheme = line.left(sep).toLower();
    const QString rest = line.mid(sep + 3);
    std::optional<json> node;
    if (scheme == QLatin1String("ss"))
        node = shadowsocks(rest);
    else if (scheme == QLatin1String("vmess"))
        node = vmess(rest);
    else if (scheme == QLatin1String("trojan"))
        node = trojan(rest);
    else if (scheme == QLatin1String("vless"))
        node = vless(rest);
    else if (scheme == QLatin1String("socks") || scheme == QLatin1String("socks5"))
        node = socks(rest);
    if (!node || (*node)["server"].get<std::string>().empty() || (*node)["port"].get<int>() == 0)
        return std::nullopt;
    return node;
}

// The lines of a document that look like share links; none when it has none.
QStringList linkLines(const QByteArray &text) {
    QStringList out;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype sep = line.indexOf(QLatin1String("://"));
        if (sep > 0 && !line.left(sep).contains(u' '))
            out << line;
    }
    return out;
}
} // namespace

std::optional<ShareLinks> readShareLinks(const QByteArray &document) {
    QStringList lines = linkLines(document);
    if (lines.isEmpty())
        if (const auto decoded = unbase64(document))
            lines = linkLines(*decoded);
    if (lines.isEmpty())
        return std::nullopt;
    ShareLinks out;
    QSet<QString> names;
    QHash<QString, int> nextNumber;
    for (const QString &line : lines) {
        auto node = readLink(line);
        if (!node) {
            ++out.skipped;
            continue;
        }
        QString name = QString::fromStdString((*node)["name"].get<std::string>());
        if (name.isEmpty())
            name = QStringLiteral("%1:%2")
                       .arg(QString::fromStdString((*node)["server"].get<std::string>()))
                       .arg((*node)["port"].get<int>());
        // Names pick nodes in groups, so two links of one name stay two nodes.
        // Each name goes on from the number its last copy took (every one
        // below is taken), so many copies of one name cost no search each.
        if (names.contains(name)) {
            const QString first = name;
            int &n = nextNumber[first];
            if (n < 2)
                n = 2;
            for (name = QStringLiteral("%1 %2").arg(first).arg(n); names.contains(name);)
                name = QStringLiteral("%1 %2").arg(first).arg(++n);
            ++n;
        }
        names.insert(name);
        (*node)["name"] = name.toStdString();
        out.proxies.push_back(std::move(*node));
    }
    return out;
}

} // namespace kerravo::corepeer
