// The geo data the build ships, and the geosite list the core downloads when
// its rules first need it, in the real core program: routes through its mixed
// port by curl, to servers on addresses of the shipped countries.

#include "controller_fixture.h"
#include "dataplane/geoip_database.h"
#include "geosite_file.h"
#include "runtime/geo_data.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {

QString shipped(const char *name) {
    return QDir(binDir()).filePath(QStringLiteral("assets/data/") + QLatin1String(name));
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the process runs in a network namespace whose only device is the
// loopback one (the test's own: the host's loopback device is never given
// addresses).
bool loopbackOnlyNamespace() {
    QFile devices(QStringLiteral("/proc/net/dev"));
    if (!devices.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = devices.readAll().trimmed().split('\n');
    // Two lines of headings, then one a device.
    return lines.size() == 3 && lines[2].trimmed().startsWith("lo:");
}

bool addLoopbackAddress(const QString &address) {
    QProcess ip;
    ip.start(QStringLiteral("ip"), {"addr", "replace", address + "/32", "dev", "lo"});
    return ip.waitForFinished(5000) && ip.exitCode() == 0;
}

// Answers every request with its path, on every address of the namespace.
struct AnyAddressServer : QObject {
    QTcpServer server;
    QStringList paths;
    AnyAddressServer() {
        server.listen(QHostAddress::AnyIPv4, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->readAll();
                    const QByteArray path = head.split(' ').value(1);
                    paths << QString::fromLatin1(path);
                    const QByteArray body = "at " + path;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
};

// The country codes of the geo data list (GEOIP.dat) with the networks each
// holds, as "address/prefix".
std::map<QString, QStringList> countryList(const QByteArray &bytes) {
    std::map<QString, QStringList> out;
    qsizetype at = 0;
    const auto varint = [&](const QByteArray &b, qsizetype &i) {
        quint64 value = 0;
        for (int shift = 0; i < b.size(); shift += 7) {
            const auto c = static_cast<unsigned char>(b[i++]);
            value |= quint64(c & 0x7F) << shift;
            if (!(c & 0x80))
                break;
        }
        return value;
    };
    // Field 1 (length-delimited) of each level holds what the next one reads.
    const auto field = [&](const QByteArray &b, qsizetype &i, int &number) {
        number = int(varint(b, i) >> 3);
        const auto length = qsizetype(varint(b, i));
        const QByteArray inner = b.mid(i, length);
        i += length;
        return inner;
    };
    while (at < bytes.size()) {
        int number = 0;
        const QByteArray entry = field(bytes, at, number);
        QString code;
        QStringList networks;
        for (qsizetype i = 0; i < entry.size();) {
            const QByteArray part = field(entry, i, number);
            if (number == 1) {
                code = QString::fromLatin1(part);
                continue;
            }
            qsizetype j = 0;
            int inner = 0;
            const QByteArray address = field(part, j, inner);
            ++j; // the prefix's tag
            const quint64 prefix = varint(part, j);
            QHostAddress host;
            if (address.size() == 4)
                host.setAddress(qFromBigEndian<quint32>(address.constData()));
            else
                host.setAddress(reinterpret_cast<const quint8 *>(address.constData()));
            networks << host.toString() + QLatin1Char('/') + QString::number(prefix);
        }
        out[code] = networks;
    }
    return out;
}

struct GeoData : Controller {
    // The configuration read again, as the client sends it after a change.
    void reload() {
        ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
    }
};

} // namespace

// The build's files are whole databases of their kind, with the licence
// beside them, and say the countries the location database gives.
TEST(ShippedGeoData, AreWholeAndSayTheCountriesOfTheLocationDatabase) {
    for (const char *name : {"GEOIP.metadb", "ASN.mmdb", "GEOIP.dat"})
        EXPECT_EQ(geoFileProblem(shipped(name)), QString()) << name;
    EXPECT_TRUE(readAll(shipped("LICENSE")).contains("CC BY-SA 4.0"));

    QString error;
    const auto countries = corepeer::GeoIpDatabase::open(shipped("GEOIP.metadb"), error);
    ASSERT_TRUE(countries) << error.toStdString();
    for (const auto &[address, code] :
         std::vector<std::pair<const char *, const char *>>{{"1.0.1.1", "CN"},
                                                            {"::ffff:1.0.1.1", "CN"},
                                                            {"1.0.0.1", "AU"},
                                                            {"2400:3200::1", "CN"},
                                                            {"8.8.8.8", "US"},
                                                            {"192.168.1.1", nullptr}})
        EXPECT_EQ(countries->countriesOf(QHostAddress(QLatin1String(address))),
                  code ? QStringList{QLatin1String(code)} : QStringList())
            << address;

    const auto systems = corepeer::GeoIpDatabase::open(shipped("ASN.mmdb"), error);
    ASSERT_TRUE(systems) << error.toStdString();
    for (const auto &[address, system] :
         std::vector<std::pair<const char *, const char *>>{{"1.1.1.1", "AS13335 CLOUDFLARENET"},
                                                            {"::ffff:1.1.1.1", "AS13335 CLOUDFLARENET"},
                                                            {"2606:4700:4700::1111", "AS13335 CLOUDFLARENET"},
                                                            {"8.8.8.8", "AS15169 GOOGLE"},
                                                            {"1.0.1.1", nullptr},
                                                            {"127.0.0.1", nullptr}}) {
        const auto found = systems->systemOf(QHostAddress(QLatin1String(address)));
        EXPECT_EQ(found ? found->text() : QString(), QLatin1String(system)) << address;
    }
    EXPECT_TRUE(systems->countriesOf(QHostAddress(QStringLiteral("1.1.1.1"))).isEmpty());

    const auto list = countryList(readAll(shipped("GEOIP.dat")));
    EXPECT_GT(list.size(), 200u);
    ASSERT_TRUE(list.count("CN"));
    EXPECT_TRUE(list.at("CN").contains("1.0.1.0/24")) << list.at("CN").mid(0, 5).join(' ').toStdString();
    EXPECT_FALSE(list.at("AU").contains("1.0.1.0/24"));
    EXPECT_TRUE(std::any_of(list.at("CN").begin(), list.at("CN").end(), [](const QString &n) {
        return n.contains(':');
    })) << "IPv6 networks are listed too";
}

// GEOIP rules route by the shipped country database: a server on an address
// of CN is reached directly, one on an address of AU falls to MATCH and is
// refused.
TEST_F(GeoData, GeoIpRulesRouteByTheShippedCountryDatabase) {
    if (!loopbackOnlyNamespace() || !addLoopbackAddress("1.0.1.1") || !addLoopbackAddress("1.0.0.1"))
        GTEST_SKIP() << "needs a network namespace of its own (unshare -rn)";
    AnyAddressServer server;
    ASSERT_TRUE(QFile::copy(shipped("GEOIP.metadb"), home + "/GEOIP.metadb"));
    json config = baseConfig("127.0.0.1:0", secret);
    config["rules"] = {"GEOIP,CN,DIRECT", "MATCH,REJECT"};
    setUp(config);
    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(mixedPort);
    const auto get = [&](const char *address, const char *path) {
        return curl({"-x", proxy,
                     QStringLiteral("http://%1:%2%3")
                         .arg(QLatin1String(address))
                         .arg(server.server.serverPort())
                         .arg(QLatin1String(path))});
    };
    const Reply cn = get("1.0.1.1", "/cn");
    EXPECT_EQ(cn.status, 200);
    EXPECT_EQ(cn.body, "at /cn");
    EXPECT_NE(get("1.0.0.1", "/au").status, 200);
    EXPECT_EQ(server.paths, QStringList{"/cn"});
    // The line comes as the request's log reaches the link, after curl is done.
    EXPECT_TRUE(waitUntil([&] { return !logLines().filter("match GEOIP(CN)").isEmpty(); }))
        << logLines().join('\n').toStdString();
    EXPECT_TRUE(logLines().filter("GEOIP rules cannot be evaluated").isEmpty());
}

// IP-ASN (by the destination's address, looked up for a name unless the rule
// says no-resolve), SRC-IP-ASN and SRC-GEOIP route by the shipped databases:
// servers and clients on addresses of known systems and countries, reached
// directly when a rule matches and refused by MATCH when none does. The
// connections list names the systems of both ends.
TEST_F(GeoData, AutonomousSystemAndSourceCountryRulesRouteByTheShippedDatabases) {
    const QStringList addresses{"1.1.1.1", "8.8.8.8", "9.9.9.9", "1.0.1.1"};
    if (!loopbackOnlyNamespace() || !std::all_of(addresses.begin(), addresses.end(),
                                                 [](const QString &a) { return addLoopbackAddress(a); }))
        GTEST_SKIP() << "needs a network namespace of its own (unshare -rn)";
    AnyAddressServer server;
    const quint16 port = server.server.serverPort();
    for (const char *name : {"GEOIP.metadb", "ASN.mmdb"})
        ASSERT_TRUE(QFile::copy(shipped(name), home + QLatin1Char('/') + QLatin1String(name)));
    json config = baseConfig("127.0.0.1:0", secret);
    config["rules"] = {
        "IP-ASN,19281,DIRECT,no-resolve", "SRC-IP-ASN,13335,DIRECT", "SRC-GEOIP,CN,DIRECT",
        "IP-ASN,AS15169,DIRECT",          "RULE-SET,systems,DIRECT", "MATCH,REJECT",
    };
    ASSERT_TRUE(QDir().mkpath(home + "/rules"));
    ASSERT_TRUE(writeFile(home + "/rules/systems.txt", "IP-ASN,13335\n"));
    config["rule-providers"] = {
        {"systems",
         {{"type", "file"}, {"behavior", "classical"}, {"format", "text"}, {"path", "rules/systems.txt"}}}};
    // The names are the core's own hosts; its one nameserver takes no query.
    config["hosts"] = {{"google.lab", "8.8.8.8"}, {"quad9.lab", "9.9.9.9"}, {"cloudflare.lab", "1.1.1.1"}};
    config["dns"] = {
        {"enable", true}, {"ipv6", false}, {"use-system-hosts", false}, {"nameserver", {"127.0.0.1:9"}}};
    setUp(config);

    struct Case {
        const char *target; // a name or an address
        const char *source;
        const char *rule; // as the log names it
    };
    const Case cases[] = {
        {"9.9.9.9", "127.0.0.1", "IP-ASN(19281)"},
        {"quad9.lab", "127.0.0.1", "MATCH()"}, // no-resolve; AS19281 is not AS15169
        {"google.lab", "127.0.0.1", "IP-ASN(AS15169)"},
        {"8.8.8.8", "127.0.0.1", "IP-ASN(AS15169)"},
        {"1.0.1.1", "127.0.0.1", "MATCH()"}, // in no system
        {"cloudflare.lab", "127.0.0.1", "RULE-SET(systems)"},
        {"127.0.0.1", "1.1.1.1", "SRC-IP-ASN(13335)"},
        {"127.0.0.1", "1.0.1.1", "SRC-GEOIP(CN)"},
        {"127.0.0.1", "8.8.8.8", "MATCH()"},
    };
    ASSERT_TRUE(waitUntil([&] {
        const json providers = rest("GET", "/providers/rules").data()["providers"];
        return providers.contains("systems") && providers["systems"].value("ruleCount", 0) == 1;
    })) << rest("GET", "/providers/rules").body.toStdString();
    const QRegularExpression named(QStringLiteral(" match (\\S+) (?:using|rejected by) "));
    for (const Case &c : cases) {
        const QString target = QStringLiteral("%1:%2").arg(QLatin1String(c.target)).arg(port);
        const QString path =
            QStringLiteral("/%1-from-%2").arg(QLatin1String(c.target), QLatin1String(c.source));
        const Reply reply = curl({"--interface", QLatin1String(c.source), "--socks5-hostname",
                                  QStringLiteral("127.0.0.1:%1").arg(mixedPort), "http://" + target + path});
        const bool direct = QLatin1String(c.rule) != QLatin1String("MATCH()");
        EXPECT_EQ(reply.status == 200, direct) << c.target << " from " << c.source;
        EXPECT_EQ(server.paths.contains(path), direct) << c.target << " from " << c.source;
        QString rule;
        EXPECT_TRUE(waitUntil([&] {
            for (const QString &line : logLines())
                if (line.startsWith(QStringLiteral("[TCP] %1:").arg(QLatin1String(c.source))) &&
                    line.contains(QStringLiteral("--> %1 ").arg(target)))
                    rule = named.match(line).captured(1);
            return !rule.isEmpty();
        })) << c.target
            << " from " << c.source << "\n"
            << logLines().join('\n').toStdString();
        EXPECT_EQ(rule, QLatin1String(c.rule)) << c.target << " from " << c.source;
    }
    EXPECT_TRUE(logLines().filter("cannot be evaluated").isEmpty()) << logLines().join('\n').toStdString();

    // An open connection from 1.1.1.1 to 8.8.8.8, as the controller lists it.
    QTcpSocket held;
    ASSERT_TRUE(held.bind(QHostAddress(QStringLiteral("1.1.1.1")), 0));
    held.connectToHost(QHostAddress::LocalHost, mixedPort);
    ASSERT_TRUE(held.waitForConnected(5000));
    held.write(
        QStringLiteral("CONNECT 8.8.8.8:%1 HTTP/1.1\r\nHost: 8.8.8.8:%1\r\n\r\n").arg(port).toLatin1());
    ASSERT_TRUE(waitUntil([&] { return held.bytesAvailable() > 0; }));
    EXPECT_TRUE(held.readAll().contains(" 200 "));
    const json rows = rest("GET", "/connections").data()["connections"];
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["rule"], "SRC-IP-ASN");
    EXPECT_EQ(rows[0]["metadata"]["sourceIPASN"], "AS13335 CLOUDFLARENET");
    EXPECT_EQ(rows[0]["metadata"]["destinationIPASN"], "AS15169 GOOGLE");
}

// Without the autonomous system database an IP-ASN rule never matches and
// says so once; with a "geox-url" address for it the missing file is
// downloaded, and the rule matches from then on.
TEST_F(GeoData, AMissingAutonomousSystemDatabaseIsSaidAndDownloaded) {
    if (!loopbackOnlyNamespace() || !addLoopbackAddress("8.8.8.8"))
        GTEST_SKIP() << "needs a network namespace of its own (unshare -rn)";
    AnyAddressServer server;
    origin.setDocument("/asn.mmdb", readAll(shipped("ASN.mmdb")));
    json config = baseConfig("127.0.0.1:0", secret);
    config["rules"] = {"IP-ASN,15169,DIRECT", "MATCH,REJECT"};
    setUp(config);
    const auto get = [&](const char *path) {
        return curl(
            {"-x", QStringLiteral("http://127.0.0.1:%1").arg(mixedPort),
             QStringLiteral("http://8.8.8.8:%1%2").arg(server.server.serverPort()).arg(QLatin1String(path))});
    };
    for (const char *path : {"/before", "/again"})
        EXPECT_NE(get(path).status, 200);
    EXPECT_TRUE(server.paths.isEmpty());
    EXPECT_TRUE(waitUntil([&] {
        return !logLines()
                    .filter("IP-ASN rules cannot be evaluated by this core (no autonomous system database")
                    .isEmpty();
    })) << logLines().join('\n').toStdString();
    EXPECT_EQ(logLines().filter("IP-ASN rules cannot be evaluated").size(), 1);

    config["geox-url"] = {
        {"asn", QStringLiteral("http://127.0.0.1:%1/asn.mmdb").arg(origin.port()).toStdString()}};
    ASSERT_TRUE(writeFile(home + "/config.json", QByteArray::fromStdString(config.dump())));
    reload();
    ASSERT_TRUE(waitUntil([&] { return !logLines().filter("geo data ASN updated").isEmpty(); }))
        << logLines().join('\n').toStdString();
    EXPECT_EQ(readAll(home + "/ASN.mmdb"), readAll(shipped("ASN.mmdb")));
    EXPECT_EQ(get("/after").status, 200);
    EXPECT_EQ(server.paths, QStringList{"/after"});
}

// A missing geosite list is downloaded from "geox-url" when the rules need it,
// and its rules then match; a later download that is no such list is refused
// and the list in use is kept, as it is on disk.
TEST_F(GeoData, AMissingGeositeListIsDownloadedAndABadOneNeverReplacesIt) {
    using D = GeoSiteDomain;
    const QByteArray list = geoSiteList({{"LOCAL", {{D::full, "localhost", {}}}}});
    origin.setDocument("/geosite.dat", list);
    json config = baseConfig("127.0.0.1:0", secret);
    config["rules"] = {"GEOSITE,local,DIRECT", "MATCH,REJECT"};
    config["geox-url"] = {
        {"geosite", QStringLiteral("http://127.0.0.1:%1/geosite.dat").arg(origin.port()).toStdString()}};
    ASSERT_FALSE(QFile::exists(home + "/GEOSITE.dat"));
    setUp(config);
    ASSERT_TRUE(waitUntil([&] { return logLines().filter("geo data GEOSITE updated").size() == 1; }))
        << logLines().join('\n').toStdString();
    EXPECT_EQ(origin.paths().count("/geosite.dat"), 1);
    EXPECT_EQ(readAll(home + "/GEOSITE.dat"), list);
    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(mixedPort);
    const QString site = QStringLiteral("http://localhost:%1/site").arg(origin.port());
    const Reply direct = curl({"-x", proxy, site});
    EXPECT_EQ(direct.status, 200);
    EXPECT_EQ(direct.body, "hello /site");

    // An error page, then a cut-off list: each refused, the file unchanged.
    for (const QByteArray &bad : {QByteArray("<html>502 Bad Gateway</html>"), list.left(list.size() - 3)}) {
        origin.setDocument("/geosite.dat", bad);
        const auto answer =
            call("updateGeoData", text({{"geo-type", "GEOSITE"}, {"geo-name", "GEOSITE.dat"}}));
        ASSERT_TRUE(answer && answer->is_string());
        EXPECT_TRUE(QString::fromStdString(answer->get<std::string>()).startsWith("download refused"))
            << answer->dump();
        EXPECT_EQ(readAll(home + "/GEOSITE.dat"), list);
        EXPECT_EQ(curl({"-x", proxy, site}).body, "hello /site") << "the list in use stays";
    }
    // A reload asks no more: the list is there.
    reload();
    EXPECT_EQ(origin.paths().count("/geosite.dat"), 3);
}

// A first download that is no list leaves the file missing and the rules
// unmatched, said in the log, and is not asked again at every reload.
TEST_F(GeoData, AMissingGeositeListWhoseDownloadIsBadStaysMissing) {
    origin.setDocument("/geosite.dat", "<html>not found</html>");
    json config = baseConfig("127.0.0.1:0", secret);
    config["rules"] = {"GEOSITE,local,DIRECT", "MATCH,REJECT"};
    config["geox-url"] = {
        {"geosite", QStringLiteral("http://127.0.0.1:%1/geosite.dat").arg(origin.port()).toStdString()}};
    setUp(config);
    ASSERT_TRUE(waitUntil([&] { return !logLines().filter("GEOSITE.dat stays missing").isEmpty(); }))
        << logLines().join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(home + "/GEOSITE.dat"));
    const Reply refused = curl({"-x", QStringLiteral("http://127.0.0.1:%1").arg(mixedPort),
                                QStringLiteral("http://localhost:%1/site").arg(origin.port())});
    EXPECT_NE(refused.status, 200);
    EXPECT_TRUE(origin.paths().filter("/site").isEmpty());
    reload();
    EXPECT_EQ(origin.paths().count("/geosite.dat"), 1);
}

// A country database whose download is no database the library can read (an
// error page under the marker, one cut in the middle) never replaces the one
// in use; a whole one does.
TEST_F(GeoData, ACountryDatabaseDownloadReplacesTheFileOnlyWhenWhole) {
    const QByteArray whole = readAll(shipped("GEOIP.metadb"));
    ASSERT_FALSE(whole.isEmpty());
    ASSERT_TRUE(QFile::copy(shipped("GEOIP.metadb"), home + "/GEOIP.metadb"));
    json config = baseConfig("127.0.0.1:0", secret);
    config["geox-url"] = {
        {"mmdb", QStringLiteral("http://127.0.0.1:%1/country.mmdb").arg(origin.port()).toStdString()}};
    setUp(config);
    const QByteArray tail = whole.right(4096); // the metadata, marker included
    for (const QByteArray &bad :
         {QByteArray("<html>502</html>") + tail, whole.left(whole.size() / 2) + tail}) {
        origin.setDocument("/country.mmdb", bad);
        const auto answer = call("updateGeoData", text({{"geo-type", "MMDB"}, {"geo-name", "GEOIP.metadb"}}));
        ASSERT_TRUE(answer && answer->is_string());
        EXPECT_TRUE(QString::fromStdString(answer->get<std::string>()).startsWith("download refused"))
            << answer->dump();
        EXPECT_EQ(readAll(home + "/GEOIP.metadb"), whole);
    }
    origin.setDocument("/country.mmdb", whole);
    EXPECT_EQ(call("updateGeoData", text({{"geo-type", "MMDB"}, {"geo-name", "GEOIP.metadb"}})), json(""));
}
