/*
 * Checks country lookup at two levels: the database reader on its own, and GEOIP rules applied to
 * real proxy requests. Both write a small database first, so the expected codes follow from three
 * known ranges. The rule test sends its requests once without the file and then with it, applying
 * the configuration again in between; its log counts run over the whole test.
 */
#include "dataplane/geoip_database.h"
#include "geoip_file.h"
#include "plane_fixture.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {
// A country, a registered country only, and an IPv6 range.
bool writeCountryDatabase(const QString &path) {
    // The qualified name is needed: inside this namespace the two-argument function of the same
    // name hides the one from the header.
    return kerravo::test::writeCountryDatabase(
        path, {{"127.0.0.0/8", "ZZ"}, {"10.0.0.0/8", "registered:CN"}, {"2001:db8::/32", "DE"}});
}

QByteArray body(const QByteArray &answer) {
    // Without a blank line indexOf gives -1, and the result is the text from index 3 on.
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}
} // namespace

TEST(GeoIpDatabase, ReadsEachEntryFormAndRefusesOtherFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath("GEOIP.metadb");
    ASSERT_TRUE(writeCountryDatabase(path)) << "libmaxmind-db-writer-perl (scripts/setup-deps)";
    QString error;
    const auto db = corepeer::GeoIpDatabase::open(path, error);
    ASSERT_TRUE(db) << error.toStdString();
    for (const auto &[address, code] :
         std::vector<std::pair<const char *, const char *>>{{"127.0.0.1", "ZZ"},
                                                            {"10.1.2.3", "CN"},
                                                            {"2001:db8::1", "DE"},
                                                            {"::ffff:127.0.0.2", "ZZ"},
                                                            {"8.8.8.8", nullptr}}) {
        const QStringList found = db->countriesOf(QHostAddress(QString::fromLatin1(address)));
        EXPECT_EQ(found, code ? QStringList{QString::fromLatin1(code)} : QStringList()) << address;
    }
    EXPECT_TRUE(db->matches(QHostAddress("127.0.0.1"), "zz"));
    EXPECT_TRUE(db->matches(QHostAddress("192.168.1.1"), "LAN"));
    EXPECT_FALSE(db->matches(QHostAddress("8.8.8.8"), "LAN"));

    QFile garbage(dir.filePath("bad.mmdb"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    EXPECT_FALSE(corepeer::GeoIpDatabase::open(garbage.fileName(), error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(corepeer::GeoIpDatabase::open(dir.filePath("missing"), error));
}

using GeoIpRules = PlaneFixture;

TEST_F(GeoIpRules, MatchByTheHomesCountryDatabaseAndNeverWithoutIt) {
    const json config{{"mode", "rule"}, {"rules", {"GEOIP,CN,DIRECT", "GEOIP,ZZ,REJECT", "MATCH,DIRECT"}}};
    apply(config);
    ASSERT_TRUE(plane->startListener());
    // Without the file the rules never match, and that is said once.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(body(*runTask(getViaHttpProxy(port, originUrl("localhost", "/free")))), "hello /free");
    EXPECT_EQ(logsContaining("GEOIP rules cannot be evaluated"), 1);

    ASSERT_TRUE(writeCountryDatabase(home.filePath("GEOIP.metadb")));
    apply(config);
    // A name is looked up for the rule; both forms of the address are in ZZ.
    for (const char *host : {"localhost", "127.0.0.1"})
        EXPECT_TRUE(runTask(getViaHttpProxy(port, originUrl(host, "/zz")))->startsWith("HTTP/1.1 403"))
            << host;
    EXPECT_GE(logsContaining("match GEOIP(ZZ)"), 2);
    EXPECT_TRUE(origin.paths().filter("/zz").isEmpty());
}
