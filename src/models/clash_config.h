#pragma once

// The user's settings for the proxy core. JSON keys are the core's own, so
// the same text serves the stored configuration and the core's document.

#include "models/record_base.h"

namespace kerravo {

struct Tun {
    bool enable = false;
    QString device = QStringLiteral("Kerravo");
    bool autoRoute = false;
    TunStack stack = TunStack::mixed;
    QStringList dnsHijack{QStringLiteral("any:53")};
    QStringList routeAddress;

    KERRAVO_JSON_RECORD(Tun);
    // The default when the object is absent or does not read.
    static Tun safeReadJson(const ordered_json *object);
    static Tun safeReadJson(const json *object);
    // The tun that reaches the core: auto-route on, no route addresses.
    Tun forRouteMode(RouteMode mode) const;
};

struct FallbackFilter {
    bool geoip = true;
    QString geoipCode = QStringLiteral("CN");
    QStringList geosite{QStringLiteral("gfw")};
    QStringList ipcidr{QStringLiteral("240.0.0.0/4")};
    QStringList domain{QStringLiteral("+.google.com"), QStringLiteral("+.facebook.com"),
                       QStringLiteral("+.youtube.com")};

    KERRAVO_JSON_RECORD(FallbackFilter);
};

struct Dns {
    bool enable = true;
    QString listen = QStringLiteral("0.0.0.0:1053");
    bool preferH3 = false;
    bool useHosts = true;
    bool useSystemHosts = true;
    bool respectRules = false;
    bool ipv6 = false;
    QStringList defaultNameserver{QStringLiteral("223.5.5.5")};
    DnsMode enhancedMode = DnsMode::fakeIp;
    QString fakeIpRange = QStringLiteral("198.18.0.1/16");
    QStringList fakeIpFilter{QStringLiteral("*.lan"), QStringLiteral("localhost.ptlogin2.qq.com")};
    OrderedMap<QString> nameserverPolicy{
        {QStringLiteral("www.baidu.com"), QStringLiteral("114.114.114.114")},
        {QStringLiteral("+.internal.crop.com"), QStringLiteral("10.0.0.1")},
        {QStringLiteral("geosite:cn"), QStringLiteral("https://doh.pub/dns-query")}};
    QStringList nameserver{QStringLiteral("https://doh.pub/dns-query"),
                           QStringLiteral("https://dns.alidns.com/dns-query")};
    QStringList fallback{QStringLiteral("tls://8.8.4.4"), QStringLiteral("tls://1.1.1.1")};
    QStringList proxyServerNameserver{QStringLiteral("https://doh.pub/dns-query")};
    FallbackFilter fallbackFilter;

    KERRAVO_JSON_RECORD(Dns);
    static Dns safeReadJson(const ordered_json *object);
    static Dns safeReadJson(const json *object);
};

struct GeoXUrl {
    QString mmdb =
        QStringLiteral("https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.metadb");
    QString asn = QStringLiteral(
        "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/GeoLite2-ASN.mmdb");
    QString geoip =
        QStringLiteral("https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.dat");
    QString geosite =
        QStringLiteral("https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geosite.dat");

    KERRAVO_JSON_RECORD(GeoXUrl);
    static GeoXUrl safeReadJson(const ordered_json *object);
    static GeoXUrl safeReadJson(const json *object);
};

// A proxy group as the core's configuration describes it. Its type travels
// as the core's texts ("select", "url-test", …) both ways, so a stored
// group reads back.
struct ProxyGroup {
    QString name;
    GroupType type = GroupType::Selector;
    std::optional<QStringList> proxies;
    std::optional<QStringList> use;
    std::optional<qint64> interval;
    std::optional<bool> lazy;
    std::optional<QString> url;
    std::optional<qint64> timeout;
    std::optional<qint64> maxFailedTimes;
    std::optional<QString> filter;
    std::optional<QString> excludeFilter;
    std::optional<QString> excludeType;
    ordered_json expectedStatus; // any JSON value, as read
    std::optional<bool> hidden;
    std::optional<QString> icon;

    KERRAVO_JSON_RECORD(ProxyGroup);
};

// One line of a profile's rule override.
struct Rule {
    QString id;
    QString value;

    KERRAVO_JSON_RECORD(Rule);
};

struct ClashConfig {
    qint64 mixedPort = 7890;
    qint64 socksPort = 0;
    qint64 port = 0;
    qint64 redirPort = 0;
    qint64 tproxyPort = 0;
    Mode mode = Mode::rule;
    bool allowLan = false;
    LogLevel logLevel = LogLevel::error;
    bool ipv6 = true;
    FindProcessMode findProcessMode = FindProcessMode::always;
    qint64 keepAliveInterval = 30; // seconds
    bool unifiedDelay = true;
    bool tcpConcurrent = true;
    Tun tun;
    Dns dns;
    GeoXUrl geoXUrl;
    GeodataLoader geodataLoader = GeodataLoader::memconservative;
    QList<ProxyGroup> proxyGroups;
    QStringList rule;
    std::optional<QString> globalUa;
    ExternalControllerStatus externalController = ExternalControllerStatus::close;
    OrderedMap<QString> hosts;

    KERRAVO_JSON_RECORD(ClashConfig);
};

} // namespace kerravo
