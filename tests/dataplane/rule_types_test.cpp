// Every rule type through the real core: connections through its mixed port,
// from chosen source addresses and ports and from real programs, and the rule
// the core names for each in its log.

#include "core_driver.h"
#include "dataplane/rule_matcher.h"
#include "geosite_file.h"
#include "models/tracker_info.h"
#include "support/free_port.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kerravo::test;
using json = nlohmann::json;

namespace {
json text(const json &object) {
    return json(object.dump());
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// "TYPE(PAYLOAD)" of a rule line, as the core's log names a matched rule.
QString named(const QString &line) {
    const QStringList parts = kerravo::corepeer::splitRule(line);
    if (parts.size() < 3)
        return parts.value(0) + QStringLiteral("()");
    return parts[0] + QLatin1Char('(') + parts[1] + QLatin1Char(')');
}

// A connection through the mixed port: where it goes (a name or an address)
// and where it comes from.
struct Probe {
    QString host;
    quint16 port = 80;
    QString source = QStringLiteral("127.0.0.1");
    quint16 sourcePort = 0;
};

struct RealCoreRules : ::testing::Test {
    QTemporaryDir work;
    OriginServer origin;
    CoreDriver core;
    QString home;
    quint16 mixedPort = 0;
    QString lastLine; // the log line ruleInLog read the rule from

    void SetUp() override {
        home = work.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(core.start(binDir() + "/KerravoCore"));
        ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
        call("startLog");
    }

    std::optional<json> call(const char *method, json data = nullptr, int limitMs = 10000) {
        auto answer = runTask(core.call(method, std::move(data), limitMs), limitMs + 1000);
        return answer ? *answer : std::nullopt;
    }

    // Sets the configuration up (the mixed port chosen by the system, kept
    // from one set-up to the next) and opens the port the first time.
    void setUp(json config) {
        config["mixed-port"] = 0;
        config["log-level"] = "info";
        config["mode"] = "rule";
        ASSERT_TRUE(writeFile(home + "/config.json", QByteArray::fromStdString(config.dump())));
        ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
        if (mixedPort == 0) {
            ASSERT_EQ(call("startListener"), json(true));
            ASSERT_TRUE(waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; }));
        }
    }

    // The providers the core reports loaded (with at least one entry).
    int loadedProviders() {
        const auto answer = call("getExternalProviders");
        const json list =
            answer && answer->is_string() ? json::parse(answer->get<std::string>(), nullptr, false) : json();
        int loaded = 0;
        if (list.is_array())
            for (const json &provider : list)
                loaded += provider.is_object() && provider.value("count", 0) > 0 ? 1 : 0;
        return loaded;
    }

    QStringList logLines() const {
        QStringList lines;
        for (const auto &[type, data] : core.events)
            if (type == QLatin1String("log") && data.is_object() && data.contains("Payload") &&
                data["Payload"].is_string())
                lines << QString::fromStdString(data["Payload"].get<std::string>());
        return lines;
    }

    // The rule the core names in the log line of the first connection whose
    // line contains `marker`, "" for none; null when no such line came.
    QString ruleInLog(const QString &marker) {
        QString found;
        lastLine.clear();
        // The line comes as the connection is routed; a loaded machine may
        // take its time.
        waitUntil(
            [&] {
                const QStringList lines = logLines();
                for (auto it = lines.crbegin(); it != lines.crend(); ++it)
                    if (const QString &line = *it;
                        line.contains(marker) && (line.contains(QLatin1String(" rejected by ")) ||
                                                  line.contains(QLatin1String(" using ")))) {
                        const qsizetype at = line.indexOf(QLatin1String(" match "));
                        if (at < 0)
                            return !(found = QStringLiteral("")).isNull();
                        const qsizetype end = line.contains(QLatin1String(" rejected by "))
                                                  ? line.indexOf(QLatin1String(" rejected by "))
                                                  : line.indexOf(QLatin1String(" using "));
                        found = line.mid(at + 7, end - at - 7);
                        lastLine = line;
                        return true;
                    }
                return false;
            },
            30000);
        return found;
    }

    // A SOCKS5 CONNECT from the probe's source; the rule the core matched.
    QString ruleFor(const Probe &p) {
        QTcpSocket socket;
        if (!socket.bind(QHostAddress(p.source), p.sourcePort, QAbstractSocket::ReuseAddressHint))
            return QStringLiteral("cannot bind %1:%2").arg(p.source).arg(p.sourcePort);
        socket.connectToHost(QHostAddress::LocalHost, mixedPort);
        if (!socket.waitForConnected(5000))
            return QStringLiteral("cannot connect");
        const quint16 local = socket.localPort();
        socket.write(QByteArray("\x05\x01\x00", 3));
        QByteArray request("\x05\x01\x00", 3);
        const QHostAddress ip(p.host);
        if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 v4 = ip.toIPv4Address();
            request += '\x01';
            for (int shift = 24; shift >= 0; shift -= 8)
                request += static_cast<char>((v4 >> shift) & 0xff);
        } else {
            request += '\x03';
            request += static_cast<char>(p.host.size());
            request += p.host.toLatin1();
        }
        request += static_cast<char>(p.port >> 8);
        request += static_cast<char>(p.port & 0xff);
        socket.write(request);
        socket.waitForBytesWritten(2000);
        // The answer comes; a refusal closes the connection.
        for (int i = 0; i < 20 && socket.state() == QAbstractSocket::ConnectedState; ++i)
            socket.waitForReadyRead(100);
        // The source port alone is not enough: a loaded machine hands the
        // same ephemeral port to several probes in turn.
        return ruleInLog(
            QStringLiteral("] %1:%2 --> %3:%4 ").arg(p.source).arg(local).arg(p.host).arg(p.port));
    }
};

QString selfPath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
} // namespace

TEST_F(RealCoreRules, EachRuleTypeMatchesAndMissesInRulesLogicRulesAndProviders) {
    ASSERT_TRUE(writeFile(home + "/GEOSITE.dat", sampleGeoSite()));
    ASSERT_TRUE(writeFile(home + "/rules/classical.txt", "DOMAIN-REGEX,^rs[0-9]+\\.lab$\n"
                                                         "DOMAIN-WILDCARD,*.rswild.lab\n"
                                                         "GEOSITE,other\n"
                                                         "AND,((DST-PORT,7010),(NETWORK,tcp))\n"
                                                         "SRC-IP-CIDR,127.0.0.3/32\n"));
    ASSERT_TRUE(writeFile(home + "/rules/domains.yaml",
                          "payload:\n  - '+.rsdomain.lab'\n  - 'exact.rsdomain2.lab'\n"));
    ASSERT_TRUE(writeFile(home + "/rules/ranges.txt", "10.88.0.0/16\n"));
    // The listener's port goes into the IN-PORT rules: it is known once open.
    setUp({{"rules", {"MATCH,REJECT"}}});
    const QString self = QFileInfo(selfPath()).fileName();
    const uint uid = ::geteuid();
    const QStringList rules{
        "DOMAIN-REGEX,^re[0-9]+\\.lab$,REJECT",                                     // 0
        "DOMAIN-WILDCARD,*.wild.lab,REJECT",                                        // 1
        "GEOSITE,testsite@ads,REJECT",                                              // 2
        "GEOSITE,testsite,REJECT",                                                  // 3
        "SRC-IP-CIDR,127.0.0.2/32,REJECT",                                          // 4
        "SRC-PORT,30999,REJECT",                                                    // 5
        QStringLiteral("AND,((IN-PORT,%1),(DST-PORT,7001)),REJECT").arg(mixedPort), // 6
        QStringLiteral("AND,((IN-PORT,%1),(DST-PORT,7002)),REJECT").arg(mixedPort + 1),
        "NETWORK,udp,REJECT",                                                 // 8
        "AND,((NETWORK,tcp),(DST-PORT,7003)),REJECT",                         // 9
        "OR,((DOMAIN,or1.lab),(DOMAIN,or2.lab)),REJECT",                      // 10
        "AND,((DOMAIN-SUFFIX,not.lab),(NOT,((DOMAIN,keep.not.lab)))),REJECT", // 11
        "OR,((AND,((DOMAIN-KEYWORD,deep),(OR,((DST-PORT,81),(DST-PORT,82))))),(DOMAIN,never.lab)),REJECT",
        QStringLiteral("AND,((PROCESS-NAME,%1),(DST-PORT,7004)),REJECT").arg(self), // 13
        QStringLiteral("AND,((PROCESS-PATH,%1),(DST-PORT,7005)),REJECT").arg(selfPath()),
        "AND,((PROCESS-NAME,no-such-program),(DST-PORT,7006)),REJECT", // 15
        "RULE-SET,classical,REJECT",                                   // 16
        "RULE-SET,domains,REJECT",                                     // 17
        "RULE-SET,ranges,REJECT,no-resolve",                           // 18
        "IP-CIDR,10.77.0.0/16,REJECT,no-resolve",                      // 19
        "IP-SUFFIX,0.0.0.7/8,REJECT,no-resolve",                       // 20
        "SRC-IP-SUFFIX,0.0.0.9/8,REJECT",                              // 21
        // Programs by pattern, without case.
        QStringLiteral("AND,((PROCESS-NAME-REGEX,^%1.*$),(DST-PORT,7040)),REJECT")
            .arg(QRegularExpression::escape(self.left(4).toUpper())),
        QStringLiteral("AND,((PROCESS-PATH-REGEX,/%1$),(DST-PORT,7041)),REJECT")
            .arg(QRegularExpression::escape(self)),
        QStringLiteral("AND,((PROCESS-NAME-WILDCARD,*%1),(DST-PORT,7042)),REJECT").arg(self.mid(2)),
        QStringLiteral("AND,((UID,%1),(DST-PORT,7043)),REJECT").arg(uid), // 25
        QStringLiteral("AND,((UID,%1-%2/%3),(DST-PORT,7044)),REJECT").arg(uid + 1).arg(uid + 5).arg(uid + 7),
        "AND,((IN-TYPE,HTTP/HTTPS/SOCKS4),(DST-PORT,7045)),REJECT",
        "AND,((IN-TYPE,SOCKS),(DST-PORT,7046)),REJECT",
        "AND,((IN-NAME,DEFAULT-MIXED),(DST-PORT,7047)),REJECT",
        "AND,((IN-NAME,DEFAULT-SOCKS/DEFAULT-HTTP),(DST-PORT,7048)),REJECT", // 30
        "DST-PORT,7050-7052/7060,REJECT", "SRC-PORT,30990-30992/30995,REJECT",
        "MATCH,REJECT", // 33
    };
    json config{
        {"find-process-mode", "strict"},
        {"rules", json::array()},
        {"rule-providers",
         {{"classical",
           {{"type", "file"},
            {"behavior", "classical"},
            {"format", "text"},
            {"path", "rules/classical.txt"}}},
          {"domains", {{"type", "file"}, {"behavior", "domain"}, {"path", "rules/domains.yaml"}}},
          {"ranges",
           {{"type", "file"}, {"behavior", "ipcidr"}, {"format", "text"}, {"path", "rules/ranges.txt"}}}}}};
    for (const QString &rule : rules)
        config["rules"].push_back(rule.toStdString());
    setUp(config);

    struct Case {
        Probe probe;
        int rule;
    };
    const int match = 33;
    const Case cases[] = {
        {{"re42.lab"}, 0},
        {{"re.lab"}, match},
        {{"x.wild.lab"}, 1},
        {{"wild.lab"}, match},
        {{"full.lab"}, 2},
        {{"a.kwsite.lab"}, 3},
        {{"re7.site.lab"}, 3},
        {{"www.full.lab"}, match},
        {{"src.lab", 80, "127.0.0.2"}, 4},
        {{"src.lab", 80, "127.0.0.1", 30999}, 5},
        {{"port.lab", 7001}, 6},
        {{"port.lab", 7002}, match},
        {{"port.lab", 7003}, 9},
        {{"or2.lab"}, 10},
        {{"or3.lab"}, match},
        {{"a.not.lab"}, 11},
        {{"keep.not.lab"}, match},
        {{"deep.lab", 82}, 12},
        {{"deep.lab", 83}, match},
        {{"proc.lab", 7004}, 13},
        {{"proc.lab", 7005}, 14},
        {{"proc.lab", 7006}, match},
        {{"rs5.lab"}, 16},
        {{"a.rswild.lab"}, 16},
        {{"other.lab"}, 16},
        {{"x.lab", 7010}, 16},
        {{"x.lab", 80, "127.0.0.3"}, 16},
        {{"a.b.rsdomain.lab"}, 17},
        {{"exact.rsdomain2.lab"}, 17},
        {{"www.exact.rsdomain2.lab"}, match},
        {{"10.88.1.1"}, 18},
        {{"10.77.1.1"}, 19},
        {{"10.99.0.1"}, match},
        {{"10.99.3.7"}, 20},
        {{"10.99.3.8"}, match},
        {{"suffix.lab", 80, "127.0.0.9"}, 21},
        {{"suffix.lab", 80, "127.0.0.10"}, match},
        {{"proc.lab", 7040}, 22},
        {{"proc.lab", 7041}, 23},
        {{"proc.lab", 7042}, 24},
        {{"proc.lab", 7043}, 25},
        {{"proc.lab", 7044}, match},
        {{"in.lab", 7045}, match},
        {{"in.lab", 7046}, 28},
        {{"in.lab", 7047}, 29},
        {{"in.lab", 7048}, match},
        {{"ports.lab", 7051}, 31},
        {{"ports.lab", 7060}, 31},
        {{"ports.lab", 7053}, match},
        {{"ports.lab", 80, "127.0.0.1", 30995}, 32},
        {{"ports.lab", 80, "127.0.0.1", 30993}, match},
    };
    // Every provider is loaded, as the core reports it with its entries,
    // before the first connection.
    ASSERT_TRUE(waitUntil([&] { return loadedProviders() == 3; }, 60000))
        << logLines().join('\n').toStdString();
    for (const Case &c : cases)
        EXPECT_EQ(ruleFor(c.probe), named(rules[c.rule]))
            << c.probe.host.toStdString() << ":" << c.probe.port << " from " << c.probe.source.toStdString();
    // None of these types is said to be unsupported.
    for (const QString &line : logLines())
        EXPECT_FALSE(line.contains(QLatin1String("cannot be evaluated"))) << line.toStdString();
}

// The program behind a connection is found from its socket, as
// "find-process-mode" says: always, only when a rule names one, or never. It
// shows in the connection's row.
TEST_F(RealCoreRules, ProcessesAreNamedFromTheirSocketsAsTheModeSays) {
    const QString self = QFileInfo(selfPath()).fileName();
    const auto openRow = [&](const char *mode, const json &rules) {
        json config{{"find-process-mode", mode}, {"rules", rules}};
        setUp(config);
        std::unique_ptr<QTcpSocket> held(*runTask(openTunnel(mixedPort, true, "127.0.0.1", origin.port())));
        EXPECT_TRUE(held);
        if (!held)
            return json();
        held->write(getRequest("127.0.0.1", origin.port(), "/hold"));
        EXPECT_TRUE(waitUntil([&] { return held->bytesAvailable() > 0; }));
        const auto listed = call("getConnections");
        const json rows = json::parse(listed->get<std::string>())["connections"];
        EXPECT_EQ(rows.size(), 1u);
        json row = rows.empty() ? json() : rows[0];
        held.reset();
        waitUntil(
            [&] { return json::parse(call("getConnections")->get<std::string>())["connections"].empty(); });
        return row;
    };
    struct Case {
        const char *mode;
        json rules;
        const char *process; // "" for none
        const char *rule;
    };
    const std::string name = self.toStdString();
    const Case cases[] = {
        {"always", {"MATCH,DIRECT"}, name.c_str(), "MATCH"},
        {"strict", {"MATCH,DIRECT"}, "", "MATCH"},
        {"strict", {"PROCESS-NAME," + name + ",DIRECT", "MATCH,DIRECT"}, name.c_str(), "PROCESS-NAME"},
        {"off", {"PROCESS-NAME," + name + ",DIRECT", "MATCH,DIRECT"}, "", "MATCH"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.rules.dump());
        const json row = openRow(c.mode, c.rules);
        EXPECT_EQ(row["metadata"]["process"], c.process);
        EXPECT_EQ(row["metadata"]["processPath"], *c.process ? selfPath().toStdString() : "");
        EXPECT_EQ(row["metadata"]["uid"], *c.process ? ::geteuid() : 0);
        EXPECT_EQ(row["rule"], c.rule);
        // The client's reader of the connection rows takes the program as it is.
        const auto tracker = kerravo::TrackerInfo::fromJson(row);
        ASSERT_TRUE(tracker) << tracker.error().toStdString();
        EXPECT_EQ(tracker->metadata.process.toStdString(), c.process);
    }

    // Another program: curl, refused by its name, let through under another.
    setUp({{"find-process-mode", "strict"},
           {"rules",
            {"AND,((PROCESS-NAME,curl),(DST-PORT,7020)),REJECT",
             "AND,((PROCESS-NAME,wget),(DST-PORT,7021)),REJECT", "MATCH,REJECT"}}});
    for (const auto &[port, rule] : {std::pair{7020, "AND("}, std::pair{7021, "MATCH("}}) {
        QProcess curl;
        curl.start("curl", {"-s", "--max-time", "5", "--socks5-hostname",
                            QStringLiteral("127.0.0.1:%1").arg(mixedPort),
                            QStringLiteral("http://curl.lab:%1/").arg(port)});
        ASSERT_TRUE(curl.waitForFinished(10000));
        const QString matched = ruleInLog(QStringLiteral("--> curl.lab:%1").arg(port));
        EXPECT_TRUE(matched.startsWith(QLatin1String(rule))) << matched.toStdString();
    }
}

// IN-TYPE names the inbound as the family does (a plain HTTP request is
// HTTP, a CONNECT one HTTPS, SOCKS either SOCKS version) and IN-NAME the
// listener that took it: curl through the mixed port and the SOCKS port.
TEST_F(RealCoreRules, InboundTypesAndListenersAreMatchedByTheirNames) {
    const quint16 socksPort = freePort();
    setUp({{"socks-port", socksPort},
           {"rules",
            {"AND,((IN-TYPE,HTTP),(DST-PORT,7070)),REJECT", "AND,((IN-TYPE,HTTPS),(DST-PORT,7071)),REJECT",
             "AND,((IN-TYPE,SOCKS4),(DST-PORT,7072)),REJECT",
             "AND,((IN-NAME,DEFAULT-SOCKS),(DST-PORT,7073)),REJECT", "MATCH,REJECT"}}});
    ASSERT_TRUE(waitUntil([&] {
        return core.portFromLog(QStringLiteral("socks port listening at 127.0.0.1:")) == socksPort;
    })) << logLines().join('\n').toStdString();
    const QString mixed = QStringLiteral("127.0.0.1:%1").arg(mixedPort);
    const QString socks = QStringLiteral("127.0.0.1:%1").arg(socksPort);
    struct Case {
        QStringList proxy;
        const char *host;
        int port;
        const char *rule;
    };
    const Case cases[] = {
        {{"-x", "http://" + mixed}, "h1.lab", 7070, "AND("},
        {{"-x", "http://" + mixed, "-p"}, "h2.lab", 7070, "MATCH("},
        {{"-x", "http://" + mixed, "-p"}, "h3.lab", 7071, "AND("},
        {{"-x", "http://" + mixed}, "h4.lab", 7071, "MATCH("},
        {{"--socks4a", mixed}, "h5.lab", 7072, "AND("},
        {{"--socks5-hostname", mixed}, "h6.lab", 7072, "MATCH("},
        {{"--socks5-hostname", socks}, "h7.lab", 7073, "AND("},
        {{"--socks5-hostname", mixed}, "h8.lab", 7073, "MATCH("},
    };
    for (const Case &c : cases) {
        QProcess curl;
        curl.start("curl",
                   QStringList{"-s", "--max-time", "5", "--noproxy", ""} + c.proxy +
                       QStringList{QStringLiteral("http://%1:%2/").arg(QLatin1String(c.host)).arg(c.port)});
        ASSERT_TRUE(curl.waitForFinished(10000));
        const QString matched = ruleInLog(QStringLiteral("--> %1:%2").arg(QLatin1String(c.host)).arg(c.port));
        EXPECT_TRUE(matched.startsWith(QLatin1String(c.rule))) << c.host << ": " << matched.toStdString();
    }
}

// SUB-RULE: when its condition matches, the connection goes where the first
// rule of the named list that matches sends it (a SUB-RULE there too); when
// none does, the rules below it go on. A list that leads back to itself
// never matches there, and says so.
TEST_F(RealCoreRules, SubRulesDecideWhereTheirConditionMatches) {
    const QString web = QStringLiteral("SUB-RULE,(AND,((DST-PORT,%1),(NETWORK,tcp))),web").arg(origin.port());
    setUp({{"rules",
            {QStringLiteral("SUB-RULE,(DST-PORT,%1),none").arg(origin.port()).toStdString(),
             web.toStdString(), "SUB-RULE,(DST-PORT,7090),loop", "DST-PORT,7090,REJECT", "MATCH,DIRECT"}},
           {"sub-rules",
            {{"none", {"DOMAIN,nothing.lab,DIRECT"}},
             {"web",
              {"SRC-IP-CIDR,127.0.0.5/32,REJECT", "SUB-RULE,(SRC-IP-CIDR,127.0.0.6/32),inner",
               "DOMAIN,localhost,DIRECT"}},
             {"inner", {"DST-PORT,1-100,DIRECT", "MATCH,REJECT"}},
             {"loop", {"DOMAIN,other.lab,DIRECT", "SUB-RULE,(NETWORK,tcp),loop"}}}}});
    struct Case {
        Probe probe;
        QString rule;
        const char *verdict; // as the log line ends
    };
    const QString webName = named(web);
    const Case cases[] = {
        {{"127.0.0.1", origin.port(), "127.0.0.5"}, webName, "rejected by REJECT"},
        {{"127.0.0.1", origin.port(), "127.0.0.6"}, webName, "rejected by REJECT"},
        {{"localhost", origin.port()}, webName, "using DIRECT"},
        {{"127.0.0.1", origin.port()}, "MATCH()", "using DIRECT"},
        {{"loop.lab", 7090}, "DST-PORT(7090)", "rejected by REJECT"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ruleFor(c.probe), c.rule)
            << c.probe.host.toStdString() << " from " << c.probe.source.toStdString();
        EXPECT_TRUE(lastLine.endsWith(QLatin1String(c.verdict))) << lastLine.toStdString();
    }
    EXPECT_EQ(logLines().filter("sub-rule \"loop\" leads back to itself").size(), 1)
        << logLines().join('\n').toStdString();
}

// Without a geosite file a GEOSITE rule never matches and says why once; the
// geo data update brings the file, and the rule matches at once. A download
// that is no geosite list is refused and the working list stays.
// A missing list is downloaded from "geox-url" as soon as the rules name one;
// a download the client asks for later replaces it only with a list.
TEST_F(RealCoreRules, GeoSiteDataMissingThenDownloaded) {
    origin.setDocument("/geosite.dat", sampleGeoSite());
    // Past the file check of the download (a list entry of the right length), but no list.
    origin.setDocument("/broken.dat", QByteArray("\x0a\x03", 2) + "abc");
    const auto configWith = [&](const char *path) {
        return json{{"rules", {"GEOSITE,testsite,REJECT", "MATCH,REJECT"}},
                    {"geox-url",
                     {{"geosite",
                       QStringLiteral("http://127.0.0.1:%1%2").arg(origin.port()).arg(path).toStdString()}}}};
    };
    setUp(configWith("/geosite.dat"));
    EXPECT_EQ(core.waitForLog(QStringLiteral("geo data GEOSITE updated")), 1)
        << logLines().join('\n').toStdString();
    EXPECT_EQ(ruleFor({"root.lab"}), "GEOSITE(testsite)");
    EXPECT_EQ(origin.paths().count("/geosite.dat"), 1);

    EXPECT_EQ(call("updateGeoData", text({{"geo-type", "GEOSITE"}, {"geo-name", "GEOSITE.dat"}}), 20000),
              json(""));
    EXPECT_TRUE(QFile::exists(home + "/GEOSITE.dat"));
    EXPECT_EQ(ruleFor({"full.lab"}), "GEOSITE(testsite)");
    EXPECT_EQ(ruleFor({"other.lab"}), "MATCH()");

    setUp(configWith("/broken.dat"));
    const auto refused =
        call("updateGeoData", text({{"geo-type", "GEOSITE"}, {"geo-name", "GEOSITE.dat"}}), 20000);
    ASSERT_TRUE(refused && refused->is_string());
    EXPECT_NE(refused->get<std::string>(), "");
    EXPECT_EQ(ruleFor({"a.root.lab"}), "GEOSITE(testsite)");
}
