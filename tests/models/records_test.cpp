/*
 * Pins the record types as values: their JSON in both directions, their errors, equality, hashes
 * and text forms. Sample builders supply filled records, and one template sends a record through
 * its writer and back through each reader it has, so the nlohmann and simdjson paths are held to
 * the same result. The tests after that fix the rules one by one: defaults for missing keys, cut
 * fractions, number ranges, subscription headers, dates and bounded lists. The last part checks
 * the field lists themselves, using a record that leaves out a member on purpose.
 */
#include "models/app_state.h"
#include "models/clash_config.h"
#include "models/core_log.h"
#include "models/delay.h"
#include "models/external_provider.h"
#include "models/group.h"
#include "models/profile.h"
#include "models/record_codecs.h"
#include "models/result.h"
#include "models/tracker_info.h"
#include "models/traffic.h"
#include "models/value_tuples.h"
#include "models/view_states.h"

#include <gtest/gtest.h>
#include <simdjson.h>

using namespace kerravo;

namespace {

// Dereferences the parsed date without a check, so it may be given valid ISO texts only. With a
// "Z" or an offset in the text the result is in UTC.
DateTime utc(const char *text) {
    return *DateTime::parseIso(text);
}

// One sample of each record with every field away from its default.
ClashConfig sampleClashConfig() {
    ClashConfig c;
    c.mixedPort = 7891;
    c.socksPort = 1080;
    c.mode = Mode::global;
    c.allowLan = true;
    c.logLevel = LogLevel::debug;
    c.findProcessMode = FindProcessMode::off;
    c.tun.enable = true;
    c.tun.stack = TunStack::gvisor;
    c.tun.routeAddress = {QStringLiteral("10.0.0.0/8")};
    c.dns.enhancedMode = DnsMode::redirHost;
    // The policy map has entries by default, so this adds one to them and the round trip covers
    // both.
    c.dns.nameserverPolicy.insert(QStringLiteral("+.example.org"), QStringLiteral("1.1.1.1"));
    c.dns.fallbackFilter.geoipCode = QStringLiteral("US");
    c.geoXUrl.asn = QStringLiteral("http://127.0.0.1/asn.mmdb");
    c.geodataLoader = GeodataLoader::standard;
    ProxyGroup g;
    g.name = QStringLiteral("节点选择");
    g.type = GroupType::LoadBalance;
    g.proxies = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    g.interval = 300;
    g.lazy = true;
    g.excludeFilter = QStringLiteral("HK");
    // A number here, while the ProxyGroup test of the configuration uses a text: the field takes
    // both and must write back the kind it was given.
    g.expectedStatus = 204;
    g.hidden = false;
    c.proxyGroups = {g};
    c.rule = {QStringLiteral("MATCH,DIRECT")};
    c.globalUa = QStringLiteral("ua");
    c.externalController = ExternalControllerStatus::open;
    // Put in as b before a on purpose. The ordered round trip must keep b first, while plain JSON
    // sorts a to the front, so the two paths in expectRoundTrip really differ.
    c.hosts.insert(QStringLiteral("b.lan"), QStringLiteral("10.0.0.2"));
    c.hosts.insert(QStringLiteral("a.lan"), QStringLiteral("10.0.0.1"));
    return c;
}

Profile sampleProfile() {
    Profile p;
    p.id = QStringLiteral("1700000000000");
    p.label = QStringLiteral("Main");
    p.currentGroupName = QStringLiteral("GLOBAL");
    p.url = QStringLiteral("http://127.0.0.1/sub");
    // The last six digits are microseconds. A writer or reader that stopped at milliseconds would
    // lose 456 and break the equality.
    p.lastUpdateDate = DateTime::localFromMicros(1700000000123456);
    p.autoUpdateDuration = std::chrono::minutes(10);
    p.subscriptionInfo = SubscriptionInfo{1, 2, 3, 4};
    // A missing autoUpdate reads as true, so false shows that the key is really written and read.
    p.autoUpdate = false;
    p.selectedMap.insert(QStringLiteral("g"), QStringLiteral("n"));
    p.unfoldSet = {QStringLiteral("g"), QStringLiteral("h")};
    p.overrideData.enable = true;
    p.overrideData.rule.type = OverrideRuleType::override;
    // Both rule lists are filled although the type selects one at a time, so the list not in use
    // must survive the round trip too, and OverrideRuleTexts can switch between them.
    p.overrideData.rule.overrideRules = {Rule{QStringLiteral("1"), QStringLiteral("DOMAIN,a.com,DIRECT")}};
    p.overrideData.rule.addedRules = {Rule{QStringLiteral("2"), QStringLiteral("MATCH,PROXY")}};
    return p;
}

// The first member has no current choice and the second has one, so both forms of the optional now
// value are covered.
Group sampleGroup() {
    return Group{GroupType::URLTest,
                 {Proxy{QStringLiteral("hk-1"), QStringLiteral("Shadowsocks"), std::nullopt},
                  Proxy{QStringLiteral("auto"), QStringLiteral("URLTest"), QStringLiteral("hk-1")}},
                 QStringLiteral("hk-1"),
                 true,
                 QStringLiteral("http://127.0.0.1/204"),
                 QStringLiteral("icon.png"),
                 QStringLiteral("auto")};
}

TrackerInfo sampleTracker() {
    Metadata m;
    m.uid = 501;
    m.network = QStringLiteral("tcp");
    m.sourceIP = QStringLiteral("127.0.0.1");
    m.sourcePort = QStringLiteral("50000");
    m.host = QStringLiteral("example.com");
    m.dnsMode = DnsMode::fakeIp;
    m.sourceGeoIP = {QStringLiteral("CN")};
    m.specialProxy = QStringLiteral("p");
    // The values are given by position, so a member added to or moved within TrackerInfo shifts
    // them. Neighbours of the same type would swap without a compile error.
    return TrackerInfo{QStringLiteral("c-1"),
                       12,
                       34,
                       utc("2025-10-13T09:05:00.123456Z"),
                       m,
                       {QStringLiteral("hk-1"), QStringLiteral("auto")},
                       QStringLiteral("Match"),
                       QString(),
                       5,
                       std::nullopt};
}

ExternalProvider sampleProvider() {
    return ExternalProvider{QStringLiteral("sub"),
                            QStringLiteral("Proxy"),
                            QStringLiteral("./p.yaml"),
                            12,
                            SubscriptionInfo{10, 20, 30, 40},
                            true,
                            QStringLiteral("HTTP"),
                            utc("2025-01-02T03:04:05.678Z")};
}

// Writes the record and reads it back in up to three ways: from the ordered JSON, from plain JSON
// with sorted keys, and through simdjson where the type has such a reader. The ASSERTs leave this
// helper alone, so the calling test goes on with the next record.
template <typename R> void expectRoundTrip(const R &record) {
    const ordered_json written = record.toJson();
    const auto fromOrdered = R::fromJson(written);
    ASSERT_TRUE(fromOrdered) << fromOrdered.error().toStdString();
    EXPECT_EQ(*fromOrdered, record) << fromOrdered->toString().toStdString() << "\n"
                                    << record.toString().toStdString();
    // A plain JSON object sorts its keys: the ordered maps come back in that
    // order, with the same entries.
    const json plain = json::parse(written.dump());
    const auto fromPlain = R::fromJson(plain);
    ASSERT_TRUE(fromPlain) << fromPlain.error().toStdString();
    // Compared as sorted JSON and not as records, because equality of ordered maps heeds their
    // order and that order may have changed on this path.
    EXPECT_EQ(json::parse(fromPlain->toJson().dump()), plain);
    // The hash must not depend on the order of map entries: hosts written as b, a come back as a,
    // b and still have to give the same number.
    EXPECT_EQ(fromPlain->hash(), record.hash());
    // Decided at compile time for each record type, so a record without fromSimdjson just skips
    // this block.
    if constexpr (requires(const simdjson::dom::element &e) { R::fromSimdjson(e); }) {
        simdjson::dom::parser parser;
        const std::string text = written.dump();
        // The conversion to an element throws when the parse fails, which ends the test. The
        // element points into the parser's memory, so the parser has to live as long as it.
        const simdjson::dom::element doc = parser.parse(text);
        const auto fromSimd = R::fromSimdjson(doc);
        ASSERT_TRUE(fromSimd) << fromSimd.error().toStdString();
        EXPECT_EQ(*fromSimd, record);
    }
}

} // namespace

TEST(Records, EveryRecordRoundTripsThroughItsJson) {
    expectRoundTrip(ClashConfig{});
    expectRoundTrip(sampleClashConfig());
    // Nested records are also sent through on their own, since each has its own reader and writer
    // and a failure here names the part at fault.
    expectRoundTrip(sampleClashConfig().tun);
    expectRoundTrip(sampleClashConfig().dns);
    expectRoundTrip(sampleClashConfig().dns.fallbackFilter);
    expectRoundTrip(sampleClashConfig().geoXUrl);
    expectRoundTrip(sampleClashConfig().proxyGroups.front());
    expectRoundTrip(Rule{QStringLiteral("1"), QStringLiteral("MATCH,DIRECT")});
    expectRoundTrip(Profile::normal(QStringLiteral("http://127.0.0.1/sub")));
    expectRoundTrip(sampleProfile());
    expectRoundTrip(sampleProfile().overrideData);
    expectRoundTrip(sampleProfile().overrideData.rule);
    // The -2 shows that negative counts are carried through and not clamped to zero.
    expectRoundTrip(SubscriptionInfo{1, -2, 3, 4});
    expectRoundTrip(sampleGroup());
    expectRoundTrip(sampleGroup().all.back());
    expectRoundTrip(sampleTracker());
    expectRoundTrip(sampleTracker().metadata);
    expectRoundTrip(Metadata{});
    // A value of -1 and an absent value are different states and must stay apart in the JSON.
    expectRoundTrip(Delay{QStringLiteral("hk"), QStringLiteral("http://127.0.0.1"), -1});
    expectRoundTrip(Delay{QStringLiteral("hk"), QStringLiteral("http://127.0.0.1"), std::nullopt});
    expectRoundTrip(sampleProvider());
    expectRoundTrip(ExternalProvider{QStringLiteral("r"), QStringLiteral("Rule"), std::nullopt, 0,
                                     std::nullopt, false, QStringLiteral("File"),
                                     utc("2025-01-02T03:04:05Z")});
    // Traffic holds whole numbers or reals. One pair of each is sent through, since the two kinds
    // are also written differently in the text form.
    expectRoundTrip(Traffic{1024, 0});
    expectRoundTrip(Traffic{1.5, 2.25});
}

// A log line cannot use expectRoundTrip: the reader ignores the stamp in the JSON and sets one of
// its own, so just the level and the payload are compared. The writer still puts the stamp out.
TEST(Records, LogRoundTripsExceptItsStamp) {
    Log line = Log::app(QStringLiteral("hello"));
    line.logLevel = LogLevel::warning;
    const auto read = Log::fromJson(line.toJson());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->logLevel, LogLevel::warning);
    EXPECT_EQ(read->payload, QStringLiteral("hello"));
    EXPECT_EQ(line.toJson()["dateTime"], toStd(line.dateTime));
}

TEST(Records, WritersWriteAbsentValuesAsNull) {
    const ordered_json group = ProxyGroup{QStringLiteral("g"), GroupType::Selector}.toJson();
    // The key's presence is asked first, because a const JSON value must not be indexed with a key
    // it lacks. It also sets a written null apart from a key left out.
    for (const char *key : {"proxies", "use", "interval", "lazy", "url", "timeout", "max-failed-times",
                            "filter", "expected-filter", "exclude-type", "expected-status", "hidden", "icon"})
        EXPECT_TRUE(group.contains(key) && group[key].is_null()) << key;
    const ordered_json profile = Profile::normal().toJson();
    // isUpdating is the exception to the null rule: its key is not written at all.
    EXPECT_FALSE(profile.contains("isUpdating"));
    EXPECT_TRUE(profile["label"].is_null());
    EXPECT_TRUE(profile["lastUpdateDate"].is_null());
    // The duration is written in microseconds: 24 * 3600 * 1,000,000 = 86,400,000,000, so the
    // default interval is one day.
    EXPECT_EQ(profile["autoUpdateDuration"], 86400000000LL);
    EXPECT_EQ(Metadata{}.toJson()["dnsMode"], nullptr);
}

// A required field that is null gives the same message as one that is missing, while an optional
// one accepts both. A wrong type fails in either case, as "120" in quotes does.
TEST(Records, ReaderRules) {
    struct Case {
        const char *json;
        const char *error; // nullptr: reads
    };
    // Read as a Delay: name and url required, value an optional integer.
    const Case cases[] = {
        {R"({"name": "a", "url": "u", "value": 120.6})", nullptr},
        {R"({"name": "a", "url": "u", "value": "120"})", "\"value\" must be a number, found a text"},
        {R"({"name": "a", "url": "u", "value": null})", nullptr},
        {R"({"name": "a"})", "\"url\" is required"},
        {R"({"name": null, "url": "u"})", "\"name\" is required"},
        {R"({"name": 3, "url": "u"})", "\"name\" must be a text, found a number"},
    };
    for (const auto &c : cases) {
        const auto read = Delay::fromJson(json::parse(c.json));
        if (c.error) {
            // The ASSERT comes before error() is called, since there is no error to ask for after
            // a successful read.
            ASSERT_FALSE(read) << c.json;
            EXPECT_EQ(read.error(), QString::fromUtf8(c.error)) << c.json;
        } else {
            EXPECT_TRUE(read) << c.json << ": " << read.error().toStdString();
        }
    }
    // Fractions are cut towards zero: 120.6 gives 120, and 3.9 gives 3 where rounding would give
    // 4.
    EXPECT_EQ(Delay::fromJson(json::parse(R"({"name": "a", "url": "u", "value": 120.6})"))->value, 120);
    EXPECT_EQ(Delay::fromJson(json::parse(R"({"name": "a", "url": "u", "value": 3.9})"))->value, 3);
    EXPECT_FALSE(Delay::fromJson(json::parse(R"({"name": "a", "url": "u"})"))->value);
}

// Sends each number through two readers, as the optional value of a Delay with nlohmann and as the
// upload of a tracker with simdjson. Both must take the same numbers and refuse the rest with the
// same text, apart from the field's name.
TEST(Records, NumbersOutsideAnIntegerFieldFailTheRead) {
    struct Case {
        const char *value;
        std::optional<qint64> read; // nothing: the read fails
    };
    // The first two rows are the ends of the range, and 9223372036854775808 is one past the upper
    // end, given both as a whole number and as a real. -0.5 is cut to 0. 18446744073709551615
    // still fits an unsigned 64-bit number, so a reader that cast it without a check would give
    // -1.
    const Case cases[] = {
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"-9.2e18", static_cast<qint64>(-9.2e18)},
        {"-0.5", 0},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"9223372036854775808.0", std::nullopt},
        {"18446744073709551615", std::nullopt},
    };
    const QString rangeError = "\"%1\" must be a whole number from -9223372036854775808 to "
                               "9223372036854775807, found a number out of range";
    // One parser serves the whole loop. Each parse replaces the document before it, so an element
    // must be used up within its own pass.
    simdjson::dom::parser parser;
    for (const auto &c : cases) {
        const std::string text = std::string(R"({"name": "a", "url": "u", "value": )") + c.value + "}";
        const auto plain = Delay::fromJson(json::parse(text));
        // The hot reader: the number put in as written, past nlohmann.
        std::string tracker = sampleTracker().toJson().dump();
        // The dump has no blanks after its colons, so this is exactly how the sample's field looks
        // in the text. For 1e300 the piece "upload":12 becomes "upload":1e300. If the text were
        // not found, replace would throw.
        const std::string upload = "\"upload\":" + std::to_string(sampleTracker().upload);
        tracker.replace(tracker.find(upload), upload.size(), std::string("\"upload\":") + c.value);
        const auto simd = TrackerInfo::fromSimdjson(parser.parse(tracker).value());
        if (c.read) {
            ASSERT_TRUE(plain) << c.value << ": " << plain.error().toStdString();
            EXPECT_EQ(plain->value, c.read) << c.value;
            ASSERT_TRUE(simd) << c.value << ": " << simd.error().toStdString();
            EXPECT_EQ(simd->upload, *c.read) << c.value;
        } else {
            ASSERT_FALSE(plain) << c.value;
            // Both readers use one message with the field's key put in, "value" here and "upload"
            // for the tracker.
            EXPECT_EQ(plain.error(), rangeError.arg("value")) << c.value;
            ASSERT_FALSE(simd) << c.value;
            EXPECT_EQ(simd.error(), rangeError.arg("upload")) << c.value;
        }
    }
    // Narrower and unsigned fields keep to their own range.
    const auto readAs = [](auto type, const char *value) {
        // The first argument serves only to name the type whose codec is used; its value is
        // ignored. The parsed JSON is a temporary that lives until read has returned, long enough
        // for the view on it.
        return record::Codec<decltype(type)>::read(record::JsonView<json>(json::parse(value)), "n");
    };
    // The fraction is cut before the range counts: 2147483647.9 becomes the largest int and is
    // accepted, while 2147483648 is one too many and throws.
    EXPECT_EQ(readAs(int(), "2147483647.9"), 2147483647);
    EXPECT_THROW(readAs(int(), "2147483648"), record::ReadError);
    EXPECT_THROW(readAs(int(), "-2147483649.0"), record::ReadError);
    EXPECT_THROW(readAs(unsigned(), "-1"), record::ReadError);
    // A number kept as it came: a whole number past qint64 stays a real, and
    // a real's integer part is held at the ends of the range.
    const Number huge =
        record::Codec<Number>::read(record::JsonView<json>(json::parse("18446744073709551615")), "n");
    EXPECT_TRUE(huge.isReal());
    // A double cannot hold this number exactly. The literal and the value read both round to 2 to
    // the power of 64, so they compare equal.
    EXPECT_EQ(huge.toDouble(), 18446744073709551615.0);
    EXPECT_EQ(Number(1e300).toInt(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(Number(-1e300).toInt(), std::numeric_limits<qint64>::min());
}

TEST(Records, EnumErrorTexts) {
    // A reported Group lists its types as Selector, URLTest and so on. The "select" used below
    // belongs to the configuration's ProxyGroup and is refused here.
    const auto noType = Group::fromJson(json::parse(R"({"name": "g"})"));
    EXPECT_EQ(
        noType.error(),
        QStringLiteral(
            "A value must be provided. Supported values: Selector, URLTest, Fallback, LoadBalance, Relay"));
    const auto badType = Group::fromJson(json::parse(R"({"name": "g", "type": "select"})"));
    EXPECT_EQ(badType.error(),
              QStringLiteral("`select`is not one of the supported values: Selector, URLTest, "
                             "Fallback, LoadBalance, Relay"));
    // The level is read from the key "LogLevel" with a capital L, while the payload and the stamp
    // use other spellings.
    const auto badLevel = Log::fromJson(json::parse(R"({"LogLevel": "fatal"})"));
    EXPECT_EQ(
        badLevel.error(),
        QStringLiteral("`fatal`is not one of the supported values: debug, info, warning, error, silent"));
    // "fakeIp" is the enumerator's name in the code. The JSON text is "fake-ip", and the reader
    // takes just that one.
    const auto badDns = Metadata::fromJson(json::parse(R"({"dnsMode": "fakeIp"})"));
    EXPECT_EQ(
        badDns.error(),
        QStringLiteral("`fakeIp`is not one of the supported values: normal, fake-ip, redir-host, hosts"));
}

// What the records make of reports with keys left out. Lists and texts become empty, counts become
// 0 and optional members stay unset, but an unknown enum text or a bad date still fails the read.
TEST(Records, CoreReportDefaults) {
    const auto group = Group::fromJson(json::parse(R"({"name": "g", "type": "Selector"})"));
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->all.isEmpty());
    EXPECT_EQ(group->icon, QString());
    EXPECT_FALSE(group->hidden.has_value());

    // A pattern for snprintf: the %s takes the inside of the metadata object. Any other percent
    // sign put into this text would have to be doubled.
    const char *connection = R"({"id": "1", "start": "2025-10-13T09:05:00.5+08:00", "metadata": {%s},
        "chains": [], "rule": "Match", "rulePayload": "", "upload": 12.7})";
    const auto withMetadata = [&](const char *metadata) {
        // The filled text has to fit in 512 characters. snprintf would cut a longer one, and
        // json::parse would then throw on the broken rest.
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, connection, metadata);
        return TrackerInfo::fromJson(json::parse(buffer));
    };
    const auto plain = withMetadata("");
    ASSERT_TRUE(plain) << plain.error().toStdString();
    // Upload 12.7 is cut to 12, and the missing download reads as 0.
    EXPECT_EQ(plain->upload, 12);
    EXPECT_EQ(plain->download, 0);
    // The offset is taken off: 09:05:00.5 at +08:00 is 01:05:00.500 in UTC.
    EXPECT_EQ(plain->start, utc("2025-10-13T01:05:00.500Z"));
    EXPECT_FALSE(plain->metadata.dnsMode);
    EXPECT_EQ(withMetadata(R"("dnsMode": "fake-ip")")->metadata.dnsMode, DnsMode::fakeIp);
    // An unknown mode in the metadata fails the whole connection, unlike the dns object of
    // ClashConfig, which falls back to its defaults.
    EXPECT_FALSE(withMetadata(R"("dnsMode": "fancy")"));
    EXPECT_FALSE(TrackerInfo::fromJson(json::parse(R"({"id": "1", "chains": [], "rule": "", "rulePayload": "",
        "metadata": {}, "start": "yesterday"})")));

    const auto log = Log::fromJson(json::parse(R"({"dateTime": "1999-01-01 00:00:00"})"));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->logLevel, LogLevel::info);
    EXPECT_EQ(log->payload, QString());
    // Nineteen characters is the length of "1999-01-01 00:00:00". The stamp keeps that form but is
    // not the one from the JSON, since the reader sets it anew.
    EXPECT_EQ(log->dateTime.size(), 19);
    EXPECT_NE(log->dateTime, QStringLiteral("1999-01-01 00:00:00"));

    const auto provider = ExternalProvider::fromJson(json::parse(
        R"({"name": "p", "type": "Proxy", "count": 1, "vehicle-type": "HTTP", "update-at": "2025-01-01T00:00:00Z"})"));
    ASSERT_TRUE(provider) << provider.error().toStdString();
    EXPECT_FALSE(provider->isUpdating);
    EXPECT_FALSE(provider->subscriptionInfo);
    const auto withInfo = ExternalProvider::fromJson(json::parse(
        R"({"name": "p", "type": "Proxy", "count": 1, "vehicle-type": "HTTP", "update-at": "2025-01-01T00:00:00Z",
            "subscription-info": {"Upload": 5, "Download": 6.9, "Total": 7}})"));
    ASSERT_TRUE(withInfo);
    // The core's keys start with capitals. 6.9 is cut to 6, and the missing Expire becomes 0.
    EXPECT_EQ(withInfo->subscriptionInfo, (SubscriptionInfo{5, 6, 7, 0}));

    EXPECT_EQ(Traffic::fromJson(json::parse(R"({"up": 1.5})"))->up.toDouble(), 1.5);
    EXPECT_EQ(Traffic::fromJson(json::parse(R"({})"))->up, Number(0));
    // The text form tells whole numbers from reals: 1024 prints without a decimal point, while 1.0
    // keeps its ".0".
    EXPECT_EQ((Traffic{1024, 0}).toString(), QStringLiteral("Traffic(up: 1024, down: 0)"));
    EXPECT_EQ((Traffic{1.0, 0}).toString(), QStringLiteral("Traffic(up: 1.0, down: 0)"));
}

TEST(Profile, ReadingRules) {
    // The id and the interval are the two keys this profile has. 600,000,000 microseconds are 10
    // minutes, and the other members take their defaults.
    const auto minimal = Profile::fromJson(json::parse(R"({"id": "1", "autoUpdateDuration": 600000000})"));
    ASSERT_TRUE(minimal) << minimal.error().toStdString();
    EXPECT_TRUE(minimal->autoUpdate);
    EXPECT_EQ(minimal->url, QString());
    EXPECT_EQ(minimal->autoUpdateDuration, std::chrono::minutes(10));
    EXPECT_EQ(minimal->overrideData, OverrideData{});
    EXPECT_FALSE(minimal->subscriptionInfo);

    // Three reads that must fail: an id given as a number, a missing interval, and a number where
    // selectedMap needs texts.
    EXPECT_FALSE(Profile::fromJson(json::parse(R"({"id": 1, "autoUpdateDuration": 1})")));
    EXPECT_FALSE(Profile::fromJson(json::parse(R"({"id": "1"})")));
    EXPECT_FALSE(
        Profile::fromJson(json::parse(R"({"id": "1", "autoUpdateDuration": 1, "selectedMap": {"g": 1}})")));
    // An error deep inside overrideData reaches the top and fails the whole profile, with the
    // enum's own message.
    const auto badOverride = Profile::fromJson(json::parse(
        R"({"id": "1", "autoUpdateDuration": 1, "overrideData": {"rule": {"type": "replace"}}})"));
    EXPECT_EQ(badOverride.error(),
              QStringLiteral("`replace`is not one of the supported values: override, added"));
    // The repeated "a" is dropped, so three entries give a set of two. A date without a zone is
    // taken as local time and is written back without a "Z", with its microseconds kept.
    const auto dupes =
        Profile::fromJson(json::parse(R"({"id": "1", "autoUpdateDuration": 1, "unfoldSet": ["a", "a", "b"],
                        "lastUpdateDate": "2025-10-13T09:05:00.123456"})"));
    ASSERT_TRUE(dupes);
    EXPECT_EQ(dupes->unfoldSet.size(), 2);
    EXPECT_EQ(dupes->lastUpdateDate->toIsoString(), QStringLiteral("2025-10-13T09:05:00.123456"));
    EXPECT_FALSE(dupes->lastUpdateDate->utc);
}

// The type picks which of the two filled lists is returned, and switching enable off gives an
// empty list although both are still there.
TEST(Profile, OverrideRuleTexts) {
    OverrideData data = sampleProfile().overrideData;
    EXPECT_EQ(data.ruleTexts(), QStringList{QStringLiteral("DOMAIN,a.com,DIRECT")});
    data.rule.type = OverrideRuleType::added;
    EXPECT_EQ(data.ruleTexts(), QStringList{QStringLiteral("MATCH,PROXY")});
    data.enable = false;
    EXPECT_TRUE(data.ruleTexts().isEmpty());
}

// A header is a list of key=value pieces parted by semicolons. The expected numbers stand in the
// order upload, download, total, expire, and a piece that cannot be used leaves its number at 0
// instead of failing.
TEST(SubscriptionInfo, HeaderForms) {
    struct Case {
        std::optional<QString> header;
        SubscriptionInfo expected;
    };
    // Keys are matched exactly: "Upload" and "total " with a blank before the equals sign are not
    // known, while blanks around a value are dropped. "10=20" counts as 10, 0x10 is read as 16,
    // and 1.5e9 is no whole number and gives 0. The later of two uploads wins, so 1 then 9 gives
    // 9, and an expiry too big for 64 bits gives 0.
    const Case cases[] = {
        {QStringLiteral("upload=1; download=2"), {1, 2, 0, 0}},
        {QStringLiteral("upload=1.5e9;download=abc"), {0, 0, 0, 0}},
        {QStringLiteral("total = 100"), {0, 0, 0, 0}},
        {QStringLiteral("total=100 "), {0, 0, 100, 0}},
        {QStringLiteral("expire=10=20"), {0, 0, 0, 10}},
        {QStringLiteral("upload=0x10; download=-5; total=+7"), {16, -5, 7, 0}},
        {QStringLiteral("upload=1; upload=9; expire=99999999999999999999; noise"), {9, 0, 0, 0}},
        {QStringLiteral("Upload=1; download= 3 "), {0, 3, 0, 0}},
        {std::nullopt, {0, 0, 0, 0}},
        {QString(), {0, 0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SubscriptionInfo::fromHeader(c.header), c.expected)
            << c.header.value_or("<absent>").toStdString();

    // Two layers come back: the outer one is empty when there is no JSON at all, and the inner one
    // holds either the record or the read error.
    EXPECT_FALSE(SubscriptionInfo::fromCoreJson(static_cast<const json *>(nullptr)));
    const json core = json::parse(R"({"Upload": 1, "Download": 2, "Total": 3, "Expire": 4})");
    EXPECT_EQ(**SubscriptionInfo::fromCoreJson(&core), (SubscriptionInfo{1, 2, 3, 4}));
    const json bad = json::parse(R"({"Upload": "1"})");
    // One star opens the outer layer, which is set because there was JSON. The inner one holds an
    // error, since "1" is a text.
    EXPECT_FALSE(*SubscriptionInfo::fromCoreJson(&bad));
}

// The bytes are divided by 1024 until they are below it or the unit is TB, and the result is shown
// with at most one decimal.
TEST(TrafficShow, FromBytes) {
    struct Case {
        double bytes;
        const char *value;
        const char *unit;
    };
    const double tb = 1024.0 * 1024 * 1024 * 1024;
    // 1280 / 1024 = 1.25 shows as 1.3. 1048575 bytes are just under 1024 KB, so the unit stays KB
    // although rounding gives "1024". 1024 TB has no larger unit to go to. A negative number is
    // below 1024 at once and stays in B, and NaN stays there too.
    const Case cases[] = {
        {0, "0", "B"},         {1023, "1023", "B"},     {1024, "1", "KB"},          {1536, "1.5", "KB"},
        {1280, "1.3", "KB"},   {1048575, "1024", "KB"}, {1048576, "1", "MB"},       {tb * 1024, "1024", "TB"},
        {-5000, "-5000", "B"}, {10 * 1024, "10", "KB"}, {std::nan(""), "NaN", "B"},
    };
    for (const auto &c : cases) {
        const TrafficShow show = TrafficShow::fromBytes(c.bytes);
        EXPECT_EQ(show.value, QString::fromLatin1(c.value)) << c.bytes;
        EXPECT_EQ(show.unit, QString::fromLatin1(c.unit)) << c.bytes;
    }
}

TEST(BoundedList, TrimsOldestFirst) {
    QList<int> items;
    for (int i = 1; i <= 1200; ++i)
        items.append(i);
    // Of the numbers 1 to 1200 the last 1000 are kept, so the first one left is 201.
    const BoundedList<int> capped(1000, items);
    EXPECT_EQ(capped.size(), 1000);
    EXPECT_EQ(capped.list().front(), 201);
    EXPECT_EQ(capped.list().back(), 1200);
    // A capacity of 0 means no limit, not an empty list.
    EXPECT_EQ(BoundedList<int>(0, items).size(), 1200);

    BoundedList<int> full(30);
    for (int i = 1; i <= 30; ++i)
        full.add(i);
    // The list is full at 30, so adding 31 pushes out the oldest entry, 1, and the size stays the
    // same.
    full.add(31);
    EXPECT_EQ(full.size(), 30);
    EXPECT_EQ(full.list().front(), 2);

    // Equality asks whether two objects share the same list, not whether the entries match. copy()
    // makes a list of its own and is unequal at once, while the copy constructor shares the list
    // and stays equal.
    BoundedList<int> copy = full.copy();
    EXPECT_FALSE(copy == full);
    EXPECT_TRUE(BoundedList<int>(full) == full);
    copy.add(32);
    // The 32 went into the copy's own list, so the source still ends with 31.
    EXPECT_EQ(full.list().back(), 31);
    copy.clear();
    EXPECT_TRUE(copy.isEmpty());
}

// A state compares its bounded lists by identity, so copying a state keeps it equal, and a change
// shows up when a list is replaced through copy(). Entries added in place to a shared list would
// not make two states differ.
TEST(AppState, DefaultsCopiesAndIdentity) {
    const AppState state;
    EXPECT_EQ(state.pageLabel, PageLabel::dashboard);
    EXPECT_TRUE(state.groups.isEmpty() && state.delayMap.isEmpty() && state.providers.isEmpty());
    EXPECT_FALSE(state.runTime);
    EXPECT_EQ(state.totalTraffic, (Traffic{0, 0}));
    EXPECT_EQ(state.logs.capacity(), 1000);
    EXPECT_EQ(state.requests.capacity(), 1000);
    EXPECT_EQ(state.traffics.capacity(), 30);

    AppState running = state;
    running.runTime = 1500;
    EXPECT_EQ(running, running);
    AppState copy = running; // the same bounded lists: equal
    EXPECT_EQ(copy, running);
    // States that compare equal must have the same hash, or they would be lost as keys in a hashed
    // container.
    EXPECT_EQ(copy.hash(), running.hash());
    copy.runTime = std::nullopt;
    EXPECT_NE(copy, running);

    AppState otherLogs = running;
    otherLogs.logs = running.logs.copy(); // equal-looking, but another list
    EXPECT_NE(otherLogs, running);
    EXPECT_TRUE(state.toString().contains(QStringLiteral("runTime: null")));
    EXPECT_TRUE(state.toString().contains(QStringLiteral("pageLabel: PageLabel.dashboard")));
}

TEST(Records, ValueEqualityAndHash) {
    const auto lists = [](QStringList keywords) {
        return LogsState{{}, std::move(keywords), QString(), false};
    };
    EXPECT_EQ(lists({QStringLiteral("a"), QStringLiteral("b")}),
              lists({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(lists({QStringLiteral("a"), QStringLiteral("b")}).hash(),
              lists({QStringLiteral("a"), QStringLiteral("b")}).hash());
    // In a list the order counts: a, b is another value than b, a.
    EXPECT_NE(lists({QStringLiteral("a"), QStringLiteral("b")}),
              lists({QStringLiteral("b"), QStringLiteral("a")}));

    // The unfolded names form a set, so x, y and y, x are equal, and the hash must not depend on
    // the order either.
    ProxiesListState a, b;
    a.currentUnfoldSet = {QStringLiteral("x"), QStringLiteral("y")};
    b.currentUnfoldSet = {QStringLiteral("y"), QStringLiteral("x")};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());

    OrderedMap<QString> m1{{QStringLiteral("x"), QStringLiteral("1")},
                           {QStringLiteral("y"), QStringLiteral("2")}};
    OrderedMap<QString> m2{{QStringLiteral("y"), QStringLiteral("2")},
                           {QStringLiteral("x"), QStringLiteral("1")}};
    // An ordered map's order reaches the core: the same entries moved are another value.
    ClashConfig c1, c2;
    c1.hosts = m1;
    c2.hosts = m2;
    EXPECT_NE(c1, c2);
    // With the entries in the same order again the two configurations are equal, which shows that
    // the order alone made the difference.
    c2.hosts = OrderedMap<QString>{{QStringLiteral("x"), QStringLiteral("1")},
                                   {QStringLiteral("y"), QStringLiteral("2")}};
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(c1.hash(), c2.hash());

    // 0.0 and -0.0 compare equal but differ in their bits, so the hash must treat them alike and
    // cannot simply take the bytes.
    EXPECT_EQ((DashboardState{{}, 0.0}), (DashboardState{{}, -0.0}));
    EXPECT_EQ((DashboardState{{}, 0.0}).hash(), (DashboardState{{}, -0.0}).hash());
    // Traffic treats NaN as equal to itself, while DonutChartData compares plain doubles, for
    // which NaN differs from NaN. Its text form shows the value alone, under the name _value.
    EXPECT_EQ((Traffic{std::nan(""), 0}), (Traffic{std::nan(""), 0}));
    EXPECT_NE((DonutChartData{std::nan(""), 1}), (DonutChartData{std::nan(""), 1}));
    EXPECT_EQ((DonutChartData{2.5, 1}).toString(), QStringLiteral("DonutChartData{_value: 2.5}"));

    // Copies of one callback are equal, but two lambdas made apart are not, even when they are
    // written alike. A state built with a fresh lambda each time would therefore always count as
    // changed.
    Callback<void(const QString &)> onSearch = [](const QString &) {};
    EXPECT_EQ((AppBarSearchState{onSearch, QString()}), (AppBarSearchState{onSearch, QString()}));
    EXPECT_NE((AppBarSearchState{onSearch, QString()}),
              (AppBarSearchState{[](const QString &) {}, QString()}));
}

TEST(Records, TextForms) {
    EXPECT_EQ((SelectedProxyState{QStringLiteral("hk"), true, std::nullopt}).toString(),
              QStringLiteral("SelectedProxyState(proxyName: hk, group: true, testUrl: null)"));
    EXPECT_EQ(
        (NetworkDetectionState{false, IpInfo{QStringLiteral("1.2.3.4"), QStringLiteral("JP")}}).toString(),
        QStringLiteral(
            "NetworkDetectionState(isLoading: false, ipInfo: IpInfo(ip: 1.2.3.4, countryCode: JP))"));
    // The offset was given as 0 but is a real, so it prints as 0.0, while the index prints as a
    // whole number.
    EXPECT_EQ((ProxiesListHeaderSelectorState{0, 2}).toString(),
              QStringLiteral("ProxiesListHeaderSelectorState(offset: 0.0, currentIndex: 2)"));
    // No duration was given, so the text shows the default of three seconds, written with six
    // decimals.
    EXPECT_EQ((CommonMessage{QStringLiteral("m"), QStringLiteral("hi")}).toString(),
              QStringLiteral("CommonMessage(id: m, text: hi, duration: 0:00:03.000000)"));
    // Sets print their entries in braces in the order of insertion, and maps print key and value
    // with a colon between them.
    EXPECT_EQ(sampleProfile().toString().contains(QStringLiteral("unfoldSet: {g, h}")), true);
    EXPECT_TRUE(sampleProfile().toString().contains(QStringLiteral("selectedMap: {g: n}")));
    EXPECT_EQ((FileInfo{10, utc("2025-10-13T09:05:00.000Z")}).toString(),
              QStringLiteral("FileInfo(size: 10, lastModified: 2025-10-13 09:05:00.000Z)"));
    // These are the texts used in the JSON, which need not match the enumerators: close is an
    // empty text, and xiaoV2board is written with a capital B.
    EXPECT_EQ(enumJsonText(DnsMode::fakeIp), QStringLiteral("fake-ip"));
    EXPECT_EQ(enumJsonText(ExternalControllerStatus::close), QString());
    EXPECT_EQ(enumJsonText(PanelType::xiaoV2board), QStringLiteral("xiaoV2Board"));
}

TEST(DateTime, IsoForms) {
    const DateTime t = utc("2025-10-13T09:05:00.123456789Z");
    // Nine decimals are cut to microseconds: .123456789 becomes .123456, where rounding would give
    // .123457.
    EXPECT_EQ(t.toIsoString(), QStringLiteral("2025-10-13T09:05:00.123456Z"));
    // A blank may stand for the "T", and the offset may lack its colon. 09:05 at +0100 is 08:05 in
    // UTC, and a time without decimals is written with three.
    EXPECT_EQ(utc("2025-10-13 09:05:00+0100").toIsoString(), QStringLiteral("2025-10-13T08:05:00.000Z"));
    // Seconds may be missing. A negative offset is added: 09:05 plus 2:30 is 11:35 in UTC.
    EXPECT_EQ(utc("2025-10-13T09:05-02:30").toIsoString(), QStringLiteral("2025-10-13T11:35:00.000Z"));
    const auto local = DateTime::parseIso("2025-10-13T09:05:00.007");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->utc);
    // Three decimals suffice when there are no microseconds below the millisecond. The missing "Z"
    // marks local time.
    EXPECT_EQ(local->toIsoString(), QStringLiteral("2025-10-13T09:05:00.007"));
    EXPECT_EQ(formatLogTime(*local), QStringLiteral("2025-10-13 09:05:00"));
    // A date that does not exist, such as 30 February, is refused and not moved on into March.
    for (const char *bad :
         {"", "2025-13-01", "2025-02-30", "yesterday", "2025-10-13T25:00", "2025-10-13T09:05:00X"})
        EXPECT_FALSE(DateTime::parseIso(bad)) << bad;
}

// In the proxies report a group lists its members by name. Each name is looked up in the whole
// report to fill in the member's type and current choice, and a name without an entry is left out,
// so three names give two members.
TEST(Group, FromProxiesReportResolvesMemberNames) {
    const std::string text = R"({
        "GLOBAL": {"name": "GLOBAL", "type": "Selector", "all": ["auto", "hk", "gone"], "now": "auto"},
        "auto": {"name": "auto", "type": "URLTest", "all": ["hk"], "now": "hk", "testUrl": "http://127.0.0.1"},
        "hk": {"name": "hk", "type": "Shadowsocks", "udp": true}})";
    const json report = json::parse(text);
    const auto fromJson = Group::fromProxiesReport(report["GLOBAL"], report);
    ASSERT_TRUE(fromJson) << fromJson.error().toStdString();
    ASSERT_EQ(fromJson->all.size(), 2); // "gone" has no entry
    EXPECT_EQ(fromJson->all[0],
              (Proxy{QStringLiteral("auto"), QStringLiteral("URLTest"), QStringLiteral("hk")}));
    // "hk" is a plain proxy whose entry has no "now", so its current choice stays unset.
    EXPECT_EQ(fromJson->all[1], (Proxy{QStringLiteral("hk"), QStringLiteral("Shadowsocks"), std::nullopt}));

    simdjson::dom::parser parser;
    const simdjson::dom::element doc = parser.parse(text);
    // The index is built once over the whole document and serves the name lookups of the simdjson
    // reader. It belongs to a document held by the parser, so the parser must not parse again
    // while the index is in use.
    const Group::ReportIndex index(doc);
    const auto fromSimd = Group::fromSimdjsonProxiesReport(*index.find("GLOBAL"), index);
    ASSERT_TRUE(fromSimd) << fromSimd.error().toStdString();
    // The simdjson path must give the very same group, with the missing member left out as well.
    EXPECT_EQ(*fromSimd, *fromJson);
    EXPECT_EQ(Group::fromProxiesReport(report["auto"], report)->testUrl, QStringLiteral("http://127.0.0.1"));
    EXPECT_FALSE(index.find("nothing"));

    // A name missing from the report is skipped, but a member that is not a text fails the read.
    const json badMembers = json::parse(R"({"name": "g", "type": "Selector", "all": [1]})");
    EXPECT_FALSE(Group::fromProxiesReport(badMembers, report));
}

TEST(GenericRecords, TypeArgumentsInTextAndValueEquality) {
    const VM2<int, int> pair{1, 2};
    // The type arguments are part of the text, and below QString shows as String.
    EXPECT_EQ(pair.toString(), QStringLiteral("VM2<int, int>(a: 1, b: 2)"));
    const VM5<qint64, qint64, qint64, qint64, qint64> ports{7890, 0, 1080, 0, 0};
    EXPECT_EQ(ports, (VM5<qint64, qint64, qint64, qint64, qint64>{7890, 0, 1080, 0, 0}));
    EXPECT_EQ(ports.hash(), (VM5<qint64, qint64, qint64, qint64, qint64>{7890, 0, 1080, 0, 0}).hash());
    // The same numbers in other places make another value: here 1080 has moved from the third
    // place to the fourth.
    EXPECT_NE(ports, (VM5<qint64, qint64, qint64, qint64, qint64>{7890, 0, 0, 1080, 0}));
    EXPECT_EQ((VM3<QString, bool, Mode>{QStringLiteral("x"), true, Mode::direct}).toString(),
              QStringLiteral("VM3<String, bool, Mode>(a: x, b: true, c: Mode.direct)"));

    const auto ok = Result<QStringList>::success({QStringLiteral("a")});
    EXPECT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.toString(),
              QStringLiteral("Result<List<String>>(data: [a], type: ResultType.success, message: )"));
    // An error holds no data, just the type and the message, and two errors with the same message
    // are equal.
    const auto failed = Result<int>::error(QStringLiteral("timeout"));
    EXPECT_FALSE(failed.data);
    EXPECT_EQ(failed.type, ResultType::error);
    EXPECT_EQ(failed, Result<int>::error(QStringLiteral("timeout")));
}

namespace kerravo {
// A record whose field list forgets a member in its middle.
struct ForgetfulRecord {
    QString first;
    // Left out of the field list below on purpose. It stands between two listed members, so the
    // check must find a gap and not just a short end.
    bool forgotten = false;
    qint64 last = 0;
    KERRAVO_JSON_RECORD(ForgetfulRecord);
};
} // namespace kerravo

#include "models/record.h"

namespace kerravo {
using record::field;
// The list must stay without the forgotten member: the last check in
// EveryFieldListNamesEveryMemberOfItsRecord expects exactly this gap.
KERRAVO_RECORD_FIELDS(ForgetfulRecord, field("first", &ForgetfulRecord::first),
                      field("last", &ForgetfulRecord::last));
KERRAVO_DEFINE_JSON_RECORD(ForgetfulRecord)
} // namespace kerravo

namespace {

// Walks through the checks collected for the records and expects no gap in their field lists. A
// member missing from a list would drop out of what the list drives without any compile error.
TEST(Records, EveryFieldListNamesEveryMemberOfItsRecord) {
    const auto &checks = record::fieldListChecks();
    // The records linked into this test: at least those it reads above.
    ASSERT_TRUE(std::any_of(checks.begin(), checks.end(), [](const auto &c) {
        return QLatin1String(c.name) == QLatin1String("ClashConfig");
    }));
    for (const auto &check : checks) {
        // Its gap is intended and is checked on its own below.
        if (QLatin1String(check.name) == QLatin1String("ForgetfulRecord"))
            continue;
        EXPECT_EQ(check.gap(), QString()) << check.name;
    }
    // Shows that the check can fail at all. The message names the listed member that follows the
    // gap, here "last", because the forgotten one's name is not known to the list.
    EXPECT_EQ(record::fieldListGap<ForgetfulRecord>(), "a member before \"last\" is not in the field list");
}

} // namespace
