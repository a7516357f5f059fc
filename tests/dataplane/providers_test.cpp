/*
 * Tests provider documents from parsing to use. The ProviderDocuments tests hand text straight to
 * the parsers, and the HttpFetch test ends a download by destroying its fetcher. The Providers
 * tests run a whole data plane against a loopback web server: a configuration is applied, the test
 * waits for events or log lines, and then compares the stored files, the provider descriptions and
 * the requests the server saw. Across them runs one rule: content that is refused leaves the
 * earlier file and entries in place.
 */
#include "plane_fixture.h"

#include "dataplane/http_fetcher.h"
#include "dataplane/provider_store.h"
#include "dataplane/share_links.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>

using namespace kerravo;
using namespace kerravo::test;
using json = nlohmann::json;

namespace {
const QByteArray twoProxies = "proxies:\n"
                              "  - {name: p1, type: socks5, server: 127.0.0.1, port: 1081}\n"
                              "  - {name: p2, type: http, server: 127.0.0.1, port: 1082}\n";
// Built from `twoProxies`, which has to stay above it: constants of one file are initialised in
// the order they are written.
const QByteArray threeProxies = twoProxies + "  - {name: p3, type: http, server: 127.0.0.1, port: 1083}\n";
// The "+." form covers the bare name as well, so a request to localhost itself is blocked by it
// below.
const QByteArray blockedHosts = "payload:\n  - '+.localhost'\n";

// The marker keeps a file that cannot be opened apart from an empty one, and shows up in the
// failure message.
QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

TEST(ProviderDocuments, OnlyWellFormedDocumentsParse) {
    QString error;
    EXPECT_TRUE(corepeer::ProviderStore::parseProxies(twoProxies, error));
    // In turn: a list that is never closed, a document without "proxies", a proxy without name or
    // type, and text that is no mapping at all.
    for (const QByteArray &bad : {QByteArray("proxies: [ {name: x"), QByteArray("other: 1\n"),
                                  QByteArray("proxies:\n  - {server: 1.2.3.4}\n"), QByteArray("just text")}) {
        // Cleared each time, so that the message of the previous document cannot satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(corepeer::ProviderStore::parseProxies(bad, error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    // Three lines give two entries, as the "#" line is a comment.
    const auto text = corepeer::ProviderStore::parseRules("a.test\n# c\n+.b.test\n", "domain", "text", error);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->count(), 2);
    // An empty format is accepted for a YAML document.
    EXPECT_TRUE(corepeer::ProviderStore::parseRules("payload:\n  - DST-PORT,25\n", "classical", "", error));
    // The address has three parts and a prefix length beyond 32. The next two documents are
    // refused for their arguments instead: a format and a behaviour that parseRules() does not
    // take.
    EXPECT_FALSE(corepeer::ProviderStore::parseRules("payload: [1.2.3/99]", "ipcidr", "yaml", error));
    EXPECT_FALSE(corepeer::ProviderStore::parseRules("payload: []", "domain", "mrs", error));
    EXPECT_FALSE(corepeer::ProviderStore::parseRules("payload: []", "nonsense", "yaml", error));
}

// Entries go into the set as the document is read: every form of the list a
// document may take gives what the whole document said, and a bad entry
// anywhere refuses it.
TEST(ProviderDocuments, RuleListsReadAsTheyStreamGiveTheWholeList) {
    // A count of 0 and a refusal are different results: "payload:" with nothing under it is a
    // valid empty list, while one bad entry refuses the good ones before it too. In the nested
    // case, counting the inner list as well would give 3 instead of 1.
    const struct {
        const char *what;
        QByteArray document;
        const char *behavior, *format;
        int count; // -1: refused
    } cases[] = {
        {"block list", "payload:\n  - a.test\n  - '+.b.test'\n", "domain", "yaml", 2},
        {"flow list", "payload: [a.test, b.test, c.test]\n", "domain", "", 3},
        {"list named by an alias", "list: &l [a.test, b.test]\npayload: *l\n", "domain", "yaml", 2},
        {"a nested payload is no list of the document's",
         "other: {payload: [x.test, y.test]}\npayload: [a.test]\n", "domain", "yaml", 1},
        {"no entries", "payload:\n", "domain", "yaml", 0},
        {"an entry that is a mapping", "payload:\n  - a.test\n  - {a: 1}\n", "domain", "yaml", -1},
        {"an entry that is a number", "payload:\n  - 1\n", "domain", "yaml", -1},
        {"a bad last entry", "payload:\n  - a.test\n  - 'b, c'\n", "domain", "yaml", -1},
        {"lines ending CRLF", "a.test\r\n\r\n# note\r\n+.b.test\r\n", "domain", "text", 2},
        {"a bad last line", "a.test\nb c\n", "domain", "text", -1},
        {"classical",
         "payload:\n  - DOMAIN,a.test\n  - DOMAIN-SUFFIX,b.test\n  - DOMAIN-KEYWORD,kw\n"
         "  - IP-CIDR,10.9.0.0/16\n  - DST-PORT,25\n",
         "classical", "yaml", 5},
    };
    for (const auto &c : cases) {
        QString error;
        const auto rules = corepeer::ProviderStore::parseRules(c.document, c.behavior, c.format, error);
        // A refused document has no rule set to ask, so it is mapped to the table's -1.
        EXPECT_EQ(rules ? rules->count() : -1, c.count) << c.what << ": " << error.toStdString();
        // The error text has to be set exactly when the document is refused.
        EXPECT_EQ(error.isEmpty(), c.count >= 0) << c.what;
    }
    // The domain lines of a classical list match as their rules say, beside the others.
    QString error;
    const auto classical = corepeer::ProviderStore::parseRules(
        "payload:\n  - DOMAIN,a.test\n  - DOMAIN-SUFFIX,b.test\n  - DOMAIN-KEYWORD,kw\n  - DST-PORT,25\n",
        "classical", "yaml", error);
    ASSERT_TRUE(classical) << error.toStdString();
    // Fills in the host and port alone, which is all that the rules of this list look at.
    const auto to = [](const QString &host, quint16 port) {
        corepeer::Destination d;
        d.host = host;
        d.port = port;
        return d;
    };
    EXPECT_TRUE(classical->matches(to("a.test", 80)));
    // DOMAIN takes the exact name only, whereas DOMAIN-SUFFIX takes the name and what is below it.
    // Letter case and a closing dot make no difference, as "B.TEST." shows.
    EXPECT_FALSE(classical->matches(to("x.a.test", 80)));
    EXPECT_TRUE(classical->matches(to("x.b.test", 80)));
    EXPECT_TRUE(classical->matches(to("B.TEST.", 80)));
    EXPECT_TRUE(classical->matches(to("has-kw-in.it", 80)));
    // No domain line fits this host; DST-PORT,25 decides alone, and the same host on port 80 finds
    // nothing.
    EXPECT_TRUE(classical->matches(to("other.test", 25)));
    EXPECT_FALSE(classical->matches(to("other.test", 80)));
    // A destination without a host name must not match a domain line by accident.
    EXPECT_FALSE(classical->matches(to("", 80)));
}

// Subscriptions of share links: each scheme's fields land in the keys a
// "proxies" list would hold, whether the body is base64 or plain lines.
TEST(ProviderDocuments, ShareLinkSubscriptionsGiveTheirNodes) {
    const QByteArray id = "0e8f3c9a-51a2-4b8c-9d0e-3f1a2b4c5d6e";
    // The port is a string here, as such links may carry it, while the node is expected to hold
    // the number 443.
    const json vmessJson{{"v", "2"},
                         {"ps", "vm ws"},
                         {"add", "vm.test"},
                         {"port", "443"},
                         {"id", id.toStdString()},
                         {"aid", 0},
                         {"scy", "auto"},
                         {"net", "ws"},
                         {"host", "cdn.test"},
                         {"path", "/w"},
                         {"tls", "tls"},
                         {"sni", "sni.test"}};
    // Only the keys listed in `expected` are compared, so a node may hold others. The ss links
    // come in three forms: base64 around the cipher and password only, base64 around everything
    // before the "#", and plain text with percent escapes. In the first, "aes-256-gcm:pa:ss" is
    // split at its first colon, so the password keeps the other one. In the third, "a%2Bb%3D"
    // becomes "a+b=", and the plugin's obfs and obfs-host become mode and host.
    const struct {
        QByteArray link;
        json expected; // the fields to check
    } cases[] = {
        {"ss://" +
             QByteArray("aes-256-gcm:pa:ss")
                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
             "@1.2.3.4:8388#%E8%8A%82%E7%82%B9%201",
         {{"name", "节点 1"},
          {"type", "ss"},
          {"server", "1.2.3.4"},
          {"port", 8388},
          {"cipher", "aes-256-gcm"},
          {"password", "pa:ss"},
          {"udp", true}}},
        {"ss://" + QByteArray("chacha20-ietf-poly1305:pw@[2001:db8::1]:443").toBase64() + "#old",
         {{"name", "old"},
          {"server", "2001:db8::1"},
          {"port", 443},
          {"cipher", "chacha20-ietf-poly1305"},
          {"password", "pw"}}},
        {"ss://2022-blake3-aes-128-gcm:a%2Bb%3D@h.test:1/"
         "?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dx.test#p",
         {{"cipher", "2022-blake3-aes-128-gcm"},
          {"password", "a+b="},
          {"server", "h.test"},
          {"plugin", "obfs"},
          {"plugin-opts", {{"mode", "http"}, {"host", "x.test"}}}}},
        {"vmess://" + QByteArray::fromStdString(vmessJson.dump()).toBase64(),
         {{"name", "vm ws"},
          {"type", "vmess"},
          {"server", "vm.test"},
          {"port", 443},
          {"uuid", id.toStdString()},
          {"alterId", 0},
          {"cipher", "auto"},
          {"network", "ws"},
          {"tls", true},
          {"servername", "sni.test"},
          {"ws-opts", {{"path", "/w"}, {"headers", {{"Host", "cdn.test"}}}}}}},
        {"trojan://p%40ss@t.test:443?sni=s.test&allowInsecure=1&alpn=h2,http/1.1#tr",
         {{"name", "tr"},
          {"type", "trojan"},
          {"password", "p@ss"},
          {"sni", "s.test"},
          {"skip-cert-verify", true},
          {"alpn", {"h2", "http/1.1"}}}},
        {"vless://" + id +
             "@v.test:8443?encryption=none&security=tls&sni=v.test&type=ws&path=%2Fv&host=c.test#vl",
         {{"name", "vl"},
          {"type", "vless"},
          {"uuid", id.toStdString()},
          {"tls", true},
          {"servername", "v.test"},
          {"network", "ws"},
          {"ws-opts", {{"path", "/v"}, {"headers", {{"Host", "c.test"}}}}}}},
        {"socks://" + QByteArray("u:p").toBase64() + "@10.0.0.1:1080#s",
         {{"name", "s"}, {"type", "socks5"}, {"username", "u"}, {"password", "p"}, {"port", 1080}}},
        // No name: its address stands for it.
        {"trojan://pw@n.test:443", {{"name", "n.test:443"}}},
    };
    QByteArray lines;
    for (const auto &c : cases)
        lines += c.link + "\r\n";
    // Links this core cannot read are passed over; the rest still count.
    lines += "ssr://abc\nvmess://not-base64!\ntrojan://@nohost\n\n";
    // The same lines three times: plain, in standard base64, and in the URL alphabet without
    // padding. Each has to give the same nodes.
    for (const QByteArray &document :
         {lines, lines.toBase64(),
          lines.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)}) {
        QString error;
        const auto proxies = corepeer::ProviderStore::parseProxies(document, error);
        ASSERT_TRUE(proxies) << error.toStdString();
        // Equal sizes prove that the unreadable links added no node; asserted first, since the
        // loop below indexes by case.
        ASSERT_EQ(proxies->size(), std::size(cases));
        // Nodes keep the order of their links, so the index of a case is also that of its node.
        for (std::size_t i = 0; i < std::size(cases); ++i)
            for (const auto &[key, value] : cases[i].expected.items())
                EXPECT_EQ((*proxies)[i][key], value) << cases[i].link.toStdString() << " " << key;
    }
    // Two links of one name stay two nodes.
    const auto twice = corepeer::readShareLinks("trojan://a@x.test:1#n\ntrojan://b@y.test:1#n\n");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->proxies[0]["name"], "n");
    // The second node gets a number after its name, since nodes are told apart by name.
    EXPECT_EQ(twice->proxies[1]["name"], "n 2");
    // Only links of other kinds: refused, saying so.
    QString error;
    EXPECT_FALSE(corepeer::ProviderStore::parseProxies(QByteArray("ssr://abc\n").toBase64(), error));
    EXPECT_TRUE(error.contains("share links")) << error.toStdString();
    // Text without links is no subscription, and wrapping it in base64 does not make it one.
    EXPECT_FALSE(corepeer::readShareLinks("just text"));
    EXPECT_FALSE(corepeer::readShareLinks(QByteArray("just text").toBase64()));
}

// A fetcher destroyed while its download is under way (the plane shutting
// down): the download ends as cancelled, and nothing it held is touched again.
TEST(HttpFetch, AFetcherGoneMidDownloadEndsItAsCancelled) {
    // Declared first and so destroyed last: the fetcher and its waiter are gone before the clock
    // is.
    ManualTime time;
    QTcpServer silent; // takes the connection and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto fetcher = std::make_unique<corepeer::HttpFetcher>();
    std::optional<corepeer::FetchResult> outcome;
    // Runs the task without blocking the test and keeps its result. The coroutine reaches
    // `outcome` through the lambda's capture, so both the lambda and `outcome` have to live until
    // it ends.
    auto track = [&outcome](QCoro::Task<corepeer::FetchResult> task) -> QCoro::Task<> {
        outcome = co_await task;
    };
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/slow.yaml").arg(silent.serverPort()));
    track(fetcher->fetch(url, 30000, 1 << 20));
    // The connection shows that the download has really begun; destroying the fetcher earlier
    // would test something else.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    fetcher.reset();
    // The fetcher is gone by now, yet its waiter still has to be woken with a result, or this wait
    // runs out.
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->error, QStringLiteral("download cancelled"));
    EXPECT_TRUE(outcome->body.isEmpty());
}

// Shares one pair of definitions among the tests: the proxy provider "pp" and the rule provider
// "rp", both served by the fixture's web server. Each call builds them anew with the same
// addresses and paths, so a test can change its copy or apply equal definitions a second time.
struct Providers : PlaneFixture {
    json providerDefinitions() const {
        return json{{"proxy-providers",
                     {{"pp",
                       {{"type", "http"},
                        {"url", toStd(originUrl("127.0.0.1", "/proxies.yaml"))},
                        {"path", "providers/pp.yaml"}}}}},
                    {"rule-providers",
                     {{"rp",
                       {{"type", "http"},
                        {"behavior", "domain"},
                        {"url", toStd(originUrl("127.0.0.1", "/rules.yaml"))},
                        {"path", "providers/rp.yaml"}}}}}};
    }
};

// Follows both providers through their life: first download, use in routing, refused content,
// accepted content, and an unchanged configuration. The steps build on each other, as each
// compares with the file and count the one before left behind.
TEST_F(Providers, DownloadCountUseAndReplaceOnlyWithContentThatParses) {
    origin.setDocument("/proxies.yaml", twoProxies,
                       "subscription-userinfo: upload=1; download=2; total=30; expire=40\r\n");
    origin.setDocument("/rules.yaml", blockedHosts);
    // Set up before apply(), so that no signal is missed.
    QSignalSpy changed(plane.get(), &corepeer::DataPlane::providersChanged);
    json config = providerDefinitions();
    config.update(json{{"mode", "rule"},
                       {"proxy-groups", json::array({{{"name", "G"}, {"type", "select"}, {"use", {"pp"}}}})},
                       {"rules", {"RULE-SET,rp,REJECT", "MATCH,DIRECT"}}});
    apply(config);
    ASSERT_TRUE(waitUntil([&] { return eventsOf("loaded").size() == 2; }));
    // One signal so far, although two providers were loaded.
    EXPECT_EQ(changed.count(), 1);
    const QString ppPath = home.filePath("providers/pp.yaml");
    EXPECT_EQ(fileBytes(ppPath), twoProxies);
    EXPECT_EQ(fileBytes(home.filePath("providers/rp.yaml")), blockedHosts);

    const json pp = plane->externalProvider("pp");
    EXPECT_EQ(pp["type"], "Proxy");
    EXPECT_EQ(pp["vehicle-type"], "HTTP");
    EXPECT_EQ(pp["count"], 2);
    EXPECT_EQ(pp["path"], toStd(ppPath));
    EXPECT_EQ(pp["isUpdating"], false);
    EXPECT_EQ(pp["subscription-info"], json({{"Upload", 1}, {"Download", 2}, {"Total", 30}, {"Expire", 40}}));
    // Text that is not an ISO date gives a null QDateTime, so this checks the form of the time and
    // not its value.
    EXPECT_FALSE(QDateTime::fromString(QString::fromStdString(pp["update-at"]), Qt::ISODateWithMs).isNull());
    EXPECT_EQ(plane->externalProviders().size(), 2u);
    EXPECT_EQ(plane->externalProvider("rp")["type"], "Rule");
    EXPECT_TRUE(plane->externalProvider("none").is_null());
    EXPECT_EQ(plane->providerProxies()["pp"].size(), 2u);

    // The rule provider decides routes once loaded.
    ASSERT_TRUE(plane->startListener());
    EXPECT_TRUE(
        runTask(getViaHttpProxy(port, originUrl("localhost", "/blocked")))->startsWith("HTTP/1.1 403"));
    EXPECT_TRUE(runTask(getViaHttpProxy(port, originUrl("127.0.0.1", "/open")))->startsWith("HTTP/1.1 200"));

    // Bad content is refused and changes nothing.
    EXPECT_FALSE(runTask(plane->sideLoadExternalProvider("pp", "proxies: [ {name: x"))->isEmpty());
    EXPECT_EQ(fileBytes(ppPath), twoProxies);
    EXPECT_EQ(plane->externalProvider("pp")["count"], 2);
    // Valid YAML whose payload is a mapping and not a list, so the download itself succeeds and
    // the parser refuses it.
    origin.setDocument("/rules.yaml", "payload: {not: a list}\n");
    EXPECT_FALSE(runTask(plane->updateExternalProvider("rp"))->isEmpty());
    EXPECT_EQ(fileBytes(home.filePath("providers/rp.yaml")), blockedHosts);

    // Good content replaces the file and the provider's proxies.
    EXPECT_EQ(*runTask(plane->sideLoadExternalProvider("pp", threeProxies)), QString());
    EXPECT_EQ(fileBytes(ppPath), threeProxies);
    EXPECT_EQ(plane->externalProvider("pp")["count"], 3);
    EXPECT_EQ(plane->providerProxies()["pp"].size(), 3u);
    // Only the accepted side load added a signal; the two refusals raised none.
    EXPECT_EQ(changed.count(), 2);

    origin.setDocument("/proxies.yaml", twoProxies);
    // The count falls from 3 back to 2, which shows that a new document replaces the entries and
    // does not add to them.
    EXPECT_EQ(*runTask(plane->updateExternalProvider("pp")), QString());
    EXPECT_EQ(plane->externalProvider("pp")["count"], 2);
    EXPECT_FALSE(runTask(plane->updateExternalProvider("missing"))->isEmpty());

    // The same definitions again keep the providers without downloading anew.
    const int downloads = origin.paths().size();
    apply(providerDefinitions());
    EXPECT_EQ(origin.paths().size(), downloads);
    EXPECT_EQ(plane->externalProvider("pp")["count"], 2);
}

// Three definitions whose paths lead astray: "out" climbs above the home folder, "none" resolves
// to a folder, and "local" is a file provider outside the home. The type "HTTP" in capitals is
// accepted like "http".
TEST_F(Providers, FilesStayInsideTheHomeFolderAndDownloadsInsideTheProvidersFolders) {
    origin.setDocument("/proxies.yaml", twoProxies);
    const std::string url = toStd(originUrl("127.0.0.1", "/proxies.yaml"));
    apply(json{{"proxy-providers",
                {{"out", {{"type", "HTTP"}, {"url", url}, {"path", "../escaped.yaml"}}},
                 {"none", {{"type", "http"}, {"url", url}, {"path", "sub/.."}}},
                 {"local", {{"type", "file"}, {"path", "../elsewhere.yaml"}}}}}});
    // A download named outside keeps only its file name, in the providers folder.
    ASSERT_TRUE(waitUntil([&] { return eventsOf("loaded").size() == 1; }));
    EXPECT_EQ(fileBytes(home.filePath("proxies/escaped.yaml")), twoProxies);
    EXPECT_FALSE(QFile::exists(home.filePath("../escaped.yaml")));
    EXPECT_EQ(logsContaining("is outside the providers folders; stored as"), 1);
    // A path that names no file is refused, and nothing is fetched for it.
    EXPECT_EQ(logsContaining("\"sub/..\" is outside the providers folders"), 1);
    EXPECT_FALSE(runTask(plane->updateExternalProvider("none"))->isEmpty());
    // The one request is that of "out": neither applying "none" nor updating it by hand reached
    // the server.
    EXPECT_EQ(origin.paths().size(), 1);
    // A local file outside the home is refused; one inside is read but never written.
    EXPECT_EQ(logsContaining("outside the home folder"), 1);
    EXPECT_FALSE(runTask(plane->sideLoadExternalProvider("local", twoProxies))->isEmpty());
    apply(json{{"proxy-providers", {{"mine", {{"type", "file"}, {"path", "mine.yaml"}}}}}});
    // The message carries the resolved path, hence the canonical form here, as the temporary
    // folder may itself be reached through a link. The file lies inside the home but in none of
    // the providers folders, so writing it is refused.
    EXPECT_EQ(*runTask(plane->sideLoadExternalProvider("mine", twoProxies)),
              QStringLiteral("provider \"mine\": %1 is outside the providers folders")
                  .arg(QFileInfo(home.path()).canonicalFilePath() + "/mine.yaml"));
    EXPECT_FALSE(QFile::exists(home.filePath("mine.yaml")));
}

TEST_F(Providers, GeoDataIsReplacedOnlyByAWholeDownload) {
    // The second byte equals the number of bytes after it: 0x0A is 10, the length of "GEO-DATA-1".
    // The short sample below has 0x40, which is 64, in front of only 5 bytes.
    const QByteArray whole("\x0A\x0AGEO-DATA-1");
    origin.setDocument("/geoip.dat", whole);
    apply(json{{"geox-url", {{"geoip", toStd(originUrl("127.0.0.1", "/geoip.dat"))}}}});
    const QString file = home.filePath("GEOIP.dat");
    EXPECT_EQ(*runTask(plane->updateGeoData("GEOIP", "GEOIP.dat")), QString());
    EXPECT_EQ(fileBytes(file), whole);

    // The answer breaks off before its end. The old file has to survive whole, so a part of a
    // download must never take its place.
    origin.setTruncated("/geoip.dat", "\x0A\x0AGEO-DA", 100);
    EXPECT_FALSE(runTask(plane->updateGeoData("GEOIP", "GEOIP.dat"))->isEmpty());
    EXPECT_EQ(fileBytes(file), whole);
    // A whole answer that is no geo data (an error page, a list cut short) is refused.
    for (const QByteArray &bad : {QByteArray("<html>busy</html>"), QByteArray("\x0A\x40short")}) {
        origin.setDocument("/geoip.dat", bad);
        // The start of the message tells a refused content apart from a failed transfer.
        EXPECT_TRUE(runTask(plane->updateGeoData("GEOIP", "GEOIP.dat"))->startsWith("download refused"));
        EXPECT_EQ(fileBytes(file), whole);
    }

    // A file name that climbs out of the home folder is refused, although the type and its address
    // are good.
    EXPECT_FALSE(runTask(plane->updateGeoData("GEOIP", "../GEOIP.dat"))->isEmpty());
    EXPECT_FALSE(runTask(plane->updateGeoData("MMDB", "GEOIP.metadb"))->isEmpty()); // no address for it
    EXPECT_FALSE(runTask(plane->updateGeoData("OTHER", "x.dat"))->isEmpty());
}

// The two documents differ in length, 2 against 3 proxies, so the count tells which download ended
// up in the provider.
TEST_F(Providers, ADownloadForAReplacedProviderIsDropped) {
    origin.setDocument("/proxies.yaml", twoProxies);
    origin.setDocument("/other.yaml", threeProxies);
    origin.setDocument("/rules.yaml", blockedHosts);
    apply(providerDefinitions());
    ASSERT_TRUE(waitUntil([&] { return eventsOf("loaded").size() == 2; }));

    // A download under way when a new definition of "pp" arrives.
    std::optional<QString> late;
    auto track = [&late](QCoro::Task<QString> task) -> QCoro::Task<> { late = co_await task; };
    // The task runs up to its first wait and the test handles no events before apply(next), so the
    // download is still open when the definition changes.
    track(plane->updateExternalProvider("pp"));
    json next = providerDefinitions();
    next["proxy-providers"]["pp"]["url"] = toStd(originUrl("127.0.0.1", "/other.yaml"));
    next["proxy-providers"]["pp"]["path"] = "providers/pp2.yaml";
    apply(next);
    // The old download has to end with an error that names the reason, and not leave its waiter
    // hanging.
    ASSERT_TRUE(waitUntil([&] { return late.has_value(); }));
    EXPECT_TRUE(late->contains("was replaced")) << late->toStdString();
    // Waited for separately, since the new definition's own download may end later than the old
    // one.
    ASSERT_TRUE(waitUntil([&] { return plane->externalProvider("pp")["count"] == 3; }));
    EXPECT_EQ(fileBytes(home.filePath("providers/pp2.yaml")), threeProxies);
    EXPECT_EQ(plane->providerProxies()["pp"].size(), 3u);
}

// Puts a token in two places that reach the log by different ways: the address of a failing
// download and a rule that cannot be read.
TEST_F(Providers, LogLinesCarryNoSubscriptionSecrets) {
    json config = providerDefinitions();
    config["proxy-providers"]["pp"]["url"] = "http://127.0.0.1:1/api/v1/client/subscribe?token=SECRET1";
    // No address: nothing to hide, and the line reads as written.
    config["proxy-providers"]["blank"] = {{"type", "http"}, {"url", ""}, {"path", "providers/blank.yaml"}};
    config["rules"] = {"NOT-A-RULE,https://panel.test/sub?token=SECRET2", "MATCH,DIRECT"};
    apply(config);
    // Waiting for the failures first makes sure that the lines which could carry an address have
    // been written before they are searched.
    ASSERT_TRUE(waitUntil([&] { return logsContaining("download failed") == 2; }));
    EXPECT_EQ(logsContaining("cannot be read"), 1);
    // The common start of SECRET1 and SECRET2, so one search covers both tokens.
    EXPECT_EQ(logsContaining("SECRET"), 0);
    EXPECT_EQ(logsContaining("provider \"blank\": download failed"), 1);
    for (const json &log : eventsOf("log")) {
        const QString line = QString::fromStdString(log["Payload"].get<std::string>());
        if (line.contains("blank")) {
            EXPECT_FALSE(line.contains("***")) << line.toStdString();
        }
    }
}
