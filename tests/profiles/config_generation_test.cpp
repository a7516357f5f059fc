// The core's document generated from a profile and the user's settings:
// each step on small documents, and golden documents (key order included)
// for real subscriptions read and then accepted by the real core.

#include "real_core.h"
#include "state/controller_secret.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/profile_error.h"
#include "support/manual_clock.h"

#include <QHttpServer>
#include <QHttpServerResponse>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

ordered_json parse(const char *text) {
    return ordered_json::parse(text);
}

// Baseline inputs for a test to change. The fake providerPath puts the id, the kind and the last
// five characters of the url in the path: for kind "proxies" and a url ending in ".com/p1" that
// gives "proxies/om/p1", slash included. A test can thus see which arguments were passed.
ConfigPatchInputs inputs(ClashConfig patch = {}) {
    ConfigPatchInputs in;
    in.patch = std::move(patch);
    in.profileId = QStringLiteral("1700000000000");
    in.providerPath = [](const QString &id, const QString &kind, const QString &url) {
        return std::optional<QString>(
            QStringLiteral("/home/profiles/providers/%1/%2/%3").arg(id, kind, url.right(5)));
    };
    return in;
}

std::vector<std::string> keys(const ordered_json &object) {
    std::vector<std::string> out;
    for (const auto &item : object.items())
        out.push_back(item.key());
    return out;
}

} // namespace

// The MATCH rule's target is what the dashboard names as carrying the traffic.
TEST(ConfigPatch, TheMatchRulesTarget) {
    // The rows fix how a target is found: the type is compared without regard to case, FINAL
    // counts as MATCH, the first such rule wins and spaces around the target go, so "FINAL, Proxy
    // " gives "Proxy" although a MATCH follows. An empty target counts as none, and an entry that
    // is not a text, such as 7, is skipped.
    const struct {
        const char *rules;
        std::optional<QString> target;
    } cases[] = {
        {R"(["DOMAIN,a.test,DIRECT", "MATCH,Kerravo Demo"])", QStringLiteral("Kerravo Demo")},
        {R"(["FINAL, Proxy ", "MATCH,Other"])", QStringLiteral("Proxy")},
        {R"(["match,Auto"])", QStringLiteral("Auto")},
        {R"(["DOMAIN-SUFFIX,b.test,Proxy"])", std::nullopt},
        {R"(["MATCH,"])", std::nullopt},
        {R"([7, "MATCH,X"])", QStringLiteral("X")},
        {R"(null)", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rules);
        ordered_json document = ordered_json::object();
        // The lookup reads "rule", the key the generation writes, while a profile has "rules". The
        // check after the loop joins the two by running a profile through patchConfigDocument
        // first.
        document["rule"] = ordered_json::parse(c.rules);
        EXPECT_EQ(matchRuleTarget(document), c.target);
    }
    // What the generation makes of a profile's "rules".
    EXPECT_EQ(
        matchRuleTarget(patchConfigDocument(parse(R"({"rules": ["MATCH,Demo"]})"), inputs(ClashConfig{}))),
        std::optional<QString>(QStringLiteral("Demo")));
}

TEST(ConfigPatch, SettingsWinForTheTopLevelKeysAndTunKeepsTheProfilesOtherKeys) {
    ClashConfig patch;
    patch.port = 0;
    patch.tun.enable = true;
    patch.tun.routeAddress = {QStringLiteral("10.0.0.0/8")};
    ConfigPatchInputs in = inputs(patch);
    in.routeMode = RouteMode::bypassPrivate;
    const ordered_json out = patchConfigDocument(
        parse(
            R"({"port": 7891, "proxies": [{"name": "a"}], "tun": {"mtu": 9000, "enable": false}, "rules": ["MATCH,DIRECT"]})"),
        in);
    EXPECT_EQ(out["port"], 0);
    EXPECT_EQ(out["proxies"], parse(R"([{"name": "a"}])"));
    EXPECT_EQ(out["tun"],
              parse(R"({"mtu": 9000, "enable": true, "device": "Kerravo", "dns-hijack": ["any:53"],
                                   "stack": "mixed", "route-address": [], "auto-route": true})"));
    // A replaced value keeps its key's place: "mtu" and "enable" stand first because the profile
    // had them, though "enable" changed from false to true. The other five are appended.
    EXPECT_EQ(keys(out["tun"]), (std::vector<std::string>{"mtu", "enable", "device", "dns-hijack", "stack",
                                                          "route-address", "auto-route"}));
    // Keys the profile had stay where they were; new ones follow in step order.
    EXPECT_EQ(keys(out), (std::vector<std::string>{"port",
                                                   "proxies",
                                                   "tun",
                                                   "external-controller",
                                                   "external-controller-cors",
                                                   "external-ui",
                                                   "interface-name",
                                                   "external-ui-url",
                                                   "tcp-concurrent",
                                                   "unified-delay",
                                                   "ipv6",
                                                   "log-level",
                                                   "keep-alive-interval",
                                                   "mixed-port",
                                                   "socks-port",
                                                   "redir-port",
                                                   "tproxy-port",
                                                   "find-process-mode",
                                                   "allow-lan",
                                                   "mode",
                                                   "geodata-loader",
                                                   "profile",
                                                   "geox-url",
                                                   "global-ua",
                                                   "hosts",
                                                   "dns",
                                                   "rule"}));
    EXPECT_EQ(out["profile"], parse(R"({"store-selected": false})"));
    // "rules" is missing from the key list above because its content has moved to "rule", which is
    // added last.
    EXPECT_EQ(out["rule"], parse(R"(["MATCH,DIRECT"])"));
}

TEST(ConfigPatch, TheControllerIsTheClientsOwnAndTheProfilesUiAndAgentAreReplaced) {
    // A subscription that opens the controller to every page and every address.
    const ordered_json profile = parse(R"({"external-controller": "0.0.0.0:9090", "secret": "theirs",
        "external-controller-cors": {"allow-origins": ["*"], "allow-private-network": true},
        "external-ui-url": "https://ui.example/ui.zip", "global-ua": "theirs/1.0"})");
    // The expected value in all three cases: the profile's wildcard origin and its private network
    // access are dropped even when the user opens the controller.
    const ordered_json ownCors = parse(R"({"allow-origins": [], "allow-private-network": false})");
    const struct {
        const char *what;
        ExternalControllerStatus controller;
        QString secret;
        std::optional<QString> userAgent;
        ordered_json controllerValue;
        ordered_json secretValue; // null: no key
        ordered_json userAgentValue;
    } cases[] = {
        // Closed: the empty address; no user agent of the user's: null, the core's own.
        {"closed", ExternalControllerStatus::close, QStringLiteral("s3cret"), std::nullopt, "", nullptr,
         nullptr},
        {"open", ExternalControllerStatus::open, QStringLiteral("s3cret"), QStringLiteral("clash.meta"),
         "127.0.0.1:9090", "s3cret", "clash.meta"},
        // No secret could be kept: the core will not open the controller.
        {"open without a secret", ExternalControllerStatus::open, QString(), std::nullopt, "127.0.0.1:9090",
         nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClashConfig patch;
        patch.externalController = c.controller;
        patch.globalUa = c.userAgent;
        ConfigPatchInputs in = inputs(patch);
        in.controllerSecret = c.secret;
        const ordered_json out = patchConfigDocument(profile, in);
        // Reading a missing key of a const document with [] is undefined, so contains comes first.
        // A missing key turns into null, which lets a null in the table mean "no key" for the
        // secret.
        const auto valueOf = [&](const char *key) { return out.contains(key) ? out[key] : ordered_json(); };
        EXPECT_EQ(valueOf("external-controller"), c.controllerValue);
        EXPECT_EQ(valueOf("secret"), c.secretValue);
        // Checked apart from valueOf, which gives null both for a missing key and for a null one:
        // "global-ua" has to be present even when its value is null.
        ASSERT_TRUE(out.contains("global-ua"));
        EXPECT_EQ(out["global-ua"], c.userAgentValue);
        EXPECT_EQ(out["external-controller-cors"], ownCors);
        EXPECT_EQ(out["external-ui-url"], "");
    }
}

TEST(ConfigPatch, HostAndPolicyValuesAreSplitOnlyIntoSeveralParts) {
    // Commas, semicolons and spaces all separate, and empty parts are dropped: "a;;b c" gives
    // three. When fewer than two parts remain the text is returned as it came, with its spaces or
    // its trailing semicolon, and not as a list of one.
    const struct {
        const char *value;
        ordered_json expected;
    } cases[] = {
        {"1.1.1.1, 2.2.2.2", ordered_json{"1.1.1.1", "2.2.2.2"}},
        {"1.1.1.1;", "1.1.1.1;"},
        {" 1.1.1.1 ", " 1.1.1.1 "},
        {"a;;b c", ordered_json{"a", "b", "c"}},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(splitHostValue(QString::fromUtf8(c.value)), c.expected) << c.value;

    ClashConfig patch;
    patch.hosts = {{QStringLiteral("router.lan"), QStringLiteral("192.168.1.1, 192.168.1.2")}};
    const ordered_json out =
        patchConfigDocument(parse(R"({"hosts": {"keep.me": "1.2.3.4"}})"), inputs(patch));
    EXPECT_EQ(out["hosts"], parse(R"({"keep.me": "1.2.3.4", "router.lan": ["192.168.1.1", "192.168.1.2"]})"));
}

TEST(ConfigPatch, DnsIsTheProfilesOnlyWhenItIsOnAndNotOverridden) {
    const ordered_json profileDns = parse(R"({"enable": true, "nameserver": ["9.9.9.9"]})");
    ConfigPatchInputs in = inputs();
    const ordered_json kept = patchConfigDocument(ordered_json{{"dns", profileDns}}, in);
    EXPECT_EQ(kept["dns"], profileDns);

    in.overrideDns = true;
    const ordered_json overridden = patchConfigDocument(ordered_json{{"dns", profileDns}}, in);
    EXPECT_EQ(overridden["dns"]["nameserver"],
              parse(R"(["https://doh.pub/dns-query", "https://dns.alidns.com/dns-query"])"));
    EXPECT_EQ(overridden["dns"]["nameserver-policy"]["geosite:cn"], "https://doh.pub/dns-query");
    EXPECT_EQ(overridden["dns"].begin().key(), "enable");

    for (bool overrideDns : {false, true}) {
        in.overrideDns = overrideDns;
        const ordered_json none = patchConfigDocument(parse(R"({"dns": {"enable": false}})"), in);
        EXPECT_EQ(none["dns"]["nameserver"].back(), "system://");
        const ordered_json missing = patchConfigDocument(ordered_json::object(), in);
        EXPECT_EQ(missing["dns"]["nameserver"].back(), "system://");
    }
}

TEST(ConfigPatch, AStoredDnsListenAddressTheCoreCannotUseGivesWayToTheDefault) {
    struct Case {
        const char *stored, *written;
    } cases[] = {
        {"127.0.0.1:5354", "127.0.0.1:5354"}, {"[::1]:53", "[::1]:53"},         {":1053", ":1053"},
        {"not-an-address", "0.0.0.0:1053"},   {"localhost:53", "0.0.0.0:1053"}, {"127.0.0.1", "0.0.0.0:1053"},
        {"1.2.3.4:99999", "0.0.0.0:1053"}};
    for (const Case &c : cases) {
        ClashConfig patch;
        // A usable address is an IP address or an empty host, followed by a port. "localhost:53"
        // fails for being a name, the bare address for having no port, and the row with 99999 for
        // exceeding 65535.
        patch.dns.listen = QString::fromLatin1(c.stored);
        ConfigPatchInputs in = inputs(patch);
        in.overrideDns = true;
        EXPECT_EQ(patchConfigDocument(ordered_json::object(), in)["dns"]["listen"], c.written) << c.stored;
    }
}

TEST(ConfigPatch, RemoteProvidersGetLocalPathsAndSnifferPortsBecomeTexts) {
    // Whether a provider gets a new path depends on its type and url: http with a url has its own
    // path replaced, a file provider keeps its path, and http without a url is left without one.
    const ordered_json out = patchConfigDocument(parse(R"({
        "proxy-providers": {
            "remote": {"type": "http", "url": "https://example.com/p1", "path": "../../escape"},
            "local": {"type": "file", "path": "./mine.yaml"},
            "nourl": {"type": "http"}},
        "rule-providers": {"rules": {"type": "http", "url": "https://example.com/r1", "behavior": "domain"}},
        "sniffer": {"sniff": {"TLS": {"ports": [443, "8443"]}, "HTTP": {"ports": "80"}, "QUIC": null}}})"),
                                                 inputs());
    // Nothing of the profile's "../../escape" survives: the whole path is providerPath's answer,
    // with "proxies" as the kind. The rule provider below gets "rules".
    EXPECT_EQ(out["proxy-providers"]["remote"]["path"],
              "/home/profiles/providers/1700000000000/proxies/om/p1");
    EXPECT_EQ(out["proxy-providers"]["local"]["path"], "./mine.yaml");
    EXPECT_EQ(out["proxy-providers"]["nourl"], parse(R"({"type": "http"})"));
    EXPECT_EQ(out["rule-providers"]["rules"]["path"], "/home/profiles/providers/1700000000000/rules/om/r1");
    // Numbers inside a list turn into texts, so 443 becomes "443". Ports given as a single text
    // and a sniffer that is null pass through unchanged.
    EXPECT_EQ(out["sniffer"]["sniff"],
              parse(R"({"TLS": {"ports": ["443", "8443"]}, "HTTP": {"ports": "80"}, "QUIC": null})"));
}

TEST(ConfigPatch, RuleOverrideAppliesOnlyWithoutAScript) {
    ConfigPatchInputs in = inputs();
    in.overrideData.enable = true;
    in.overrideData.rule.addedRules = {Rule{QStringLiteral("1"), QStringLiteral("DOMAIN,a.com,DIRECT")},
                                       Rule{QStringLiteral("2"), QStringLiteral("DOMAIN,b.com,DIRECT")}};
    // Both rule lists are filled from the start, and the type alone selects one. Its default adds,
    // so this list has no effect until the type changes below.
    in.overrideData.rule.overrideRules = {Rule{QStringLiteral("3"), QStringLiteral("MATCH,REJECT")}};
    const ordered_json profile = parse(R"({"rules": ["R1", "R2", "R3"]})");

    const ordered_json added = patchConfigDocument(profile, in);
    EXPECT_EQ(added["rule"], parse(R"(["DOMAIN,a.com,DIRECT", "DOMAIN,b.com,DIRECT", "R1", "R2", "R3"])"));
    EXPECT_FALSE(added.contains("rules"));

    in.overrideData.rule.type = OverrideRuleType::override;
    EXPECT_EQ(patchConfigDocument(profile, in)["rule"], parse(R"(["MATCH,REJECT"])"));

    // The override data is still enabled and still of type override; a current script switches it
    // off, and the profile's three rules come back.
    in.scriptCurrent = true;
    EXPECT_EQ(patchConfigDocument(profile, in)["rule"], parse(R"(["R1", "R2", "R3"])"));

    // The rule list the core reported as absent.
    EXPECT_EQ(patchConfigDocument(parse(R"({"rules": null})"), inputs())["rule"], ordered_json::array());
}

TEST(ConfigPatch, KeysHoldingTheWrongKindFailTheWholeGeneration) {
    ConfigPatchInputs noPaths = inputs();
    // An empty answer means that no local path can be given. That fails the generation instead of
    // leaving the provider without a path.
    noPaths.providerPath = [](const QString &, const QString &, const QString &) {
        return std::optional<QString>();
    };
    const struct {
        const char *document;
        const ConfigPatchInputs *in;
        const char *error;
    } cases[] = {
        {R"({"tun": true})", nullptr, "\"tun\" is not an object"},
        {R"({"profile": []})", nullptr, "\"profile\" is not an object"},
        {R"({"hosts": "x"})", nullptr, "\"hosts\" is not an object"},
        {R"({"dns": 1})", nullptr, "\"dns\" is not an object"},
        {R"({"rules": "MATCH,DIRECT"})", nullptr, "\"rules\" is not a list"},
        {R"({"proxy-providers": {"p": {"type": "http", "url": 5}}})", nullptr,
         "the url of the provider \"p\" is not a text"},
        {R"({"rule-providers": {"p": "x"}})", nullptr,
         "the provider \"p\" of \"rule-providers\" is not an object"},
        {R"({"proxy-providers": {"p": {"type": "http", "url": "https://x/y"}}})", &noPaths,
         "no local path for the provider \"p\""},
    };
    const ConfigPatchInputs plain = inputs();
    for (const auto &c : cases) {
        // The message is part of what is checked, since it names the key or the provider at fault.
        // ADD_FAILURE is reached when nothing was thrown; an exception of another type leaves the
        // test body and fails the test there.
        try {
            patchConfigDocument(parse(c.document), c.in ? *c.in : plain);
            ADD_FAILURE() << c.document;
        } catch (const ProfileError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error)) << c.document;
        }
    }
}

// --- Golden documents through the real core ------------------------------

namespace {

// Fills a panel's template as the panel does for a user: its name for
// "$app_name", the user's nodes in "proxies" and in the empty groups.
QByteArray fillPanelTemplate(QByteArray text) {
    text.replace("$app_name", "Kerravo");
    // The line breaks on both sides tie this to an unindented "proxies:" with nothing after it, so
    // the indented lists of the groups are left alone.
    text.replace("\nproxies:\n", "\nproxies:\n"
                                 "  - {name: local-http, type: http, server: 127.0.0.1, port: 18080}\n"
                                 "  - {name: local-socks, type: socks5, server: 127.0.0.1, port: 11080}\n");
    // Replaces each occurrence. The two names must equal those of the nodes added above, or the
    // groups would point at nodes that do not exist.
    text.replace("proxies: []", "proxies: [local-http, local-socks]");
    return text;
}

// One golden run: name picks the golden file and labels failures, document is stored as the
// profile the core reads, and config and patch are the two settings arguments of the generator.
struct GoldenCase {
    const char *name;
    QByteArray document;
    Config config;
    ClashConfig patch;
};

const QString profileId = QStringLiteral("1765800000000");

Config configWith(const std::function<void(Config &, Profile &)> &change = {}) {
    Config config;
    Profile profile;
    profile.id = profileId;
    profile.url = QStringLiteral("https://panel.example/api/v1/client/subscribe?token=t");
    if (change)
        change(config, profile);
    // The profile is copied into config after change has run, and the current id is set last. A
    // callback can therefore edit both arguments, but whatever it puts in config.profiles or
    // currentProfileId is overwritten.
    config.profiles = {profile};
    config.currentProfileId = profileId;
    return config;
}

QString goldenPath(const char *name) {
    return (test::sourceDir() + QStringLiteral("/tests/profiles/golden/%1.json")).arg(QLatin1String(name));
}

} // namespace

TEST(ConfigGolden, RealSubscriptionsGiveTheGoldenDocumentsAndTheCoreAcceptsThem) {
    test::RealCore core;
    ASSERT_TRUE(core.start());

    ClashConfig busy;
    busy.mixedPort = 7899;
    busy.mode = Mode::global;
    busy.logLevel = LogLevel::info;
    busy.externalController = ExternalControllerStatus::open;
    busy.tun.enable = true;
    busy.globalUa = QStringLiteral("Kerravo/1.0");
    busy.hosts = {{QStringLiteral("router.lan"), QStringLiteral("192.168.1.1, 192.168.1.2")},
                  {QStringLiteral("nas.lan"), QStringLiteral("192.168.1.3;")}};

    std::vector<GoldenCase> cases;
    // The reference is a catalogue of every option, not a working document:
    // its placeholders are made concrete so that the core can accept it.
    QByteArray reference = test::fixture(QStringLiteral("clash/full-reference-config.yaml"));
    // QByteArray::replace does nothing when the text is not found. If the fixture changes, these
    // edits can lapse unnoticed here and show up as a refusal by the core further down.
    reference.replace("server: [YOUR_SERVER_IP]", "server: 192.0.2.1");
    reference.replace("      - vmess1\n", "      - vmess\n");
    cases.push_back({"full-reference", reference, configWith(), ClashConfig{}});
    cases.push_back(
        {"xboard-filled",
         fillPanelTemplate(test::fixture(QStringLiteral("panel-templates/xboard-default.clash.yaml"))),
         configWith([](Config &config, Profile &profile) {
             config.overrideDns = true;
             profile.overrideData.enable = true;
             profile.overrideData.rule.addedRules = {
                 Rule{QStringLiteral("1"), QStringLiteral("DOMAIN-SUFFIX,intranet.example,DIRECT")}};
         }),
         busy});
    cases.push_back(
        {"v2board-filled",
         fillPanelTemplate(test::fixture(QStringLiteral("panel-templates/v2board-default.clash.yaml"))),
         configWith([](Config &config, Profile &profile) {
             config.networkProps.routeMode = RouteMode::bypassPrivate;
             // This profile has both a rule override and a current script. By the rule tested
             // above the script wins and the replacement list is set aside; the script itself puts
             // a rule in front and adds a provider that names no path.
             profile.overrideData.enable = true;
             profile.overrideData.rule.type = OverrideRuleType::override;
             profile.overrideData.rule.overrideRules = {
                 Rule{QStringLiteral("1"), QStringLiteral("MATCH,DIRECT")}};
             config.scriptProps.scripts = {
                 Script{QStringLiteral("s1"), QStringLiteral("first rule"), QStringLiteral(R"(
function main(config) {
  config.rules = ["DOMAIN-SUFFIX,script.example,DIRECT"].concat(config.rules);
  config["proxy-providers"]["extra"] = {type: "http", url: "https://example.com/extra.yaml", interval: 3600};
  return config;
})")}};
             config.scriptProps.currentId = QStringLiteral("s1");
         }),
         ClashConfig{}});

    // Any value, even an empty one, switches the update on. Each golden file is then written from
    // this run before it is compared, so the comparison proves nothing and the core's check is
    // what remains; read the changed files before keeping them.
    const bool update = qEnvironmentVariableIsSet("KERRAVO_UPDATE_GOLDEN");
    for (GoldenCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.document.isEmpty());
        // The generator gets no document as an argument: it reads the profile through the core, so
        // the file must first be stored under the id that config names.
        core.write(profileId, c.document);
        // The golden documents hold no install's secret.
        ConfigGeneratorOptions options{
            .controllerSecret = []() -> QCoro::Task<QString> { co_return QString(); }};
        options.store = core.store.get();
        options.paths = &core.paths;
        ConfigGenerator generator(options);
        auto generated = test::runCatching(generator.patchRawConfig(c.config, c.patch));
        ASSERT_TRUE(generated.value) << generated.error.toStdString();
        EXPECT_FALSE(generated.value->notice);
        // Golden files hold the home folder as {home}.
        QString text = QString::fromStdString(generated.value->document.dump(2));
        // The home folder can differ between machines and ends up in provider paths; without the
        // placeholder a golden file would hold for one of them.
        text.replace(core.paths.homeDirPath(), QStringLiteral("{home}"));
        if (update) {
            // Closed at the end of this block, which flushes it before the comparison below reads
            // it back.
            QFile out(goldenPath(c.name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(text.toUtf8() + '\n');
        }
        // The comparison is on text, so a change in key order fails it as well. The core is then
        // given the untouched document, real home path included, and an empty answer from validate
        // means that it was accepted.
        EXPECT_EQ(text.toStdString() + '\n', test::readAll(goldenPath(c.name)).toStdString());
        // What genConfigFile writes is what the core accepts.
        EXPECT_EQ(core.validate(QString::fromStdString(generated.value->document.dump())), QString());
    }
}

TEST(ConfigGolden, GenConfigFileWritesCompactJsonAndKeepsThePreviousFileOnFailure) {
    test::RealCore core;
    ASSERT_TRUE(core.start());
    core.write(profileId,
               fillPanelTemplate(test::fixture(QStringLiteral("panel-templates/xboard-default.clash.yaml"))));
    ConfigGeneratorOptions options{.controllerSecret = [] { return controllerSecret(); }};
    options.store = core.store.get();
    options.paths = &core.paths;
    ConfigGenerator generator(options);
    const QString target = core.paths.configFilePath();

    ASSERT_TRUE(test::runCatching(generator.genConfigFile(configWith(), ClashConfig{})).value);
    const QByteArray written = test::readAll(target);
    EXPECT_FALSE(written.contains('\n'));
    // ordered_json keeps the file's order. Sorted keys would put "allow-lan" before "mixed-port".
    EXPECT_EQ(ordered_json::parse(written.toStdString()).begin().key(), "mixed-port");
    // Node passwords are in it: for the user alone.
    EXPECT_EQ(test::fileMode(target), 0600);

    // A profile the core cannot read: the generation fails with the core's
    // message and config.json stays as it was.
    core.write(profileId, "proxies: [unclosed");
    const auto broken = test::runCatching(generator.genConfigFile(configWith(), ClashConfig{}));
    EXPECT_FALSE(broken.value);
    EXPECT_FALSE(broken.error.isEmpty());
    EXPECT_EQ(test::readAll(target), written);

    // No answer from the core is no document, not an empty one.
    ManualClock clock;
    core.offline(&clock);
    options.store = core.store.get();
    ConfigGenerator offline(options);
    // The callback moves the ManualClock on by five seconds at a time while the call is pending,
    // so a timeout kept on that clock expires without the test waiting for it. 20000 bounds the
    // call itself.
    const auto unanswered = test::runCatching(offline.genConfigFile(configWith(), ClashConfig{}), 20000,
                                              [&] { clock.advance(std::chrono::seconds(5)); });
    EXPECT_EQ(unanswered.error, QStringLiteral("the core did not answer the configuration read"));
    EXPECT_EQ(test::readAll(target), written);

    // Without a current profile the document is empty, whatever the settings
    // say: the core gets no port to open before a subscription exists.
    Config none = configWith();
    none.currentProfileId.reset();
    ClashConfig ports;
    ports.mixedPort = 17891;
    ports.externalController = ExternalControllerStatus::open;
    // The offline generator will do here, and no clock is advanced: with no current profile the
    // empty document is returned without an answer from the core.
    const auto empty = test::runCatching(offline.patchRawConfig(none, ports));
    ASSERT_TRUE(empty.value);
    EXPECT_EQ(empty.value->document, ordered_json::object());
}

// --- Where the core writes provider downloads ------------------------------

namespace {

// Files of the client that share the home folder with the core.
const QStringList clientFiles{QStringLiteral("secret.key"), QStringLiteral("system-proxy.json"),
                              QStringLiteral("proxy.env"), QStringLiteral("shared_preferences.json")};

// A local web server that serves the providers' files. Names beginning with 'p' get the proxies
// text and others the rules text, so a saved file shows which kind was fetched; requests counts
// the calls handled.
struct ProviderOrigin {
    QHttpServer http;
    quint16 port = 0;
    int requests = 0;
    static constexpr const char *rules = "payload:\n  - '+.blocked.example'\n";
    static constexpr const char *proxies =
        "proxies:\n  - {name: n1, type: http, server: 127.0.0.1, port: 1}\n";

    ProviderOrigin() {
        http.route("/<arg>", [this](const QString &name) {
            ++requests;
            return QHttpServerResponse("text/yaml", name.startsWith(u'p') ? proxies : rules);
        });
        // Port 0 lets the system choose a free one. listen returns it, or 0 on failure, which the
        // test rules out before it builds a url.
        port = http.listen(QHostAddress::LocalHost, 0);
    }
    std::string url(const char *name) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(QLatin1String(name)).toStdString();
    }
};

} // namespace

TEST(ProviderFiles, DownloadsAimedAtTheClientsFilesLandOnlyInTheProvidersFolders) {
    test::RealCore core;
    ASSERT_TRUE(core.start());
    ProviderOrigin origin;
    ASSERT_NE(origin.port, 0);
    const QDir home(core.paths.homeDirPath());
    // Each file gets a content naming itself, so an overwrite by a download, and also a mix-up
    // between files, shows in clientFilesUntouched. That check runs after both halves, because
    // each half aims its paths at these files.
    for (const QString &name : clientFiles) {
        QFile file(home.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("client's own " + name.toUtf8());
    }
    auto clientFilesUntouched = [&] {
        for (const QString &name : clientFiles)
            EXPECT_EQ(test::readAll(home.filePath(name)), "client's own " + name.toUtf8())
                << name.toStdString();
    };
    // Callers compare the result with an optional holding an empty text, so both a missing result
    // and an error text fail.
    auto setUp = [&] { return test::runTask(core.controller->setupConfig(SetupParams{}), 20000); };

    // Through the client: a type in any case is a download, and gets its file
    // in the profile's providers folder whatever path the document names.
    const ordered_json subscription = {
        {"proxy-providers", {{"p1", {{"type", "HTTP"}, {"url", origin.url("p1")}, {"path", "./proxy.env"}}}}},
        {"rule-providers",
         {{"r1",
           {{"type", "Http"}, {"behavior", "domain"}, {"url", origin.url("r1")}, {"path", "secret.key"}}},
          {"r2",
           {{"type", "hTTP"},
            {"behavior", "domain"},
            {"url", origin.url("r2")},
            {"path", toStd(home.filePath("shared_preferences.json"))}}}}},
        {"rules", {"RULE-SET,r1,REJECT", "MATCH,DIRECT"}}};
    // JSON is valid YAML, so the dump can be stored as a profile like any other.
    core.write(profileId, QByteArray::fromStdString(subscription.dump()));
    ConfigGeneratorOptions options{.controllerSecret = [] { return controllerSecret(); }};
    options.store = core.store.get();
    options.paths = &core.paths;
    ConfigGenerator generator(options);
    ASSERT_TRUE(test::runCatching(generator.genConfigFile(configWith(), ClashConfig{})).value);
    ASSERT_EQ(setUp(), std::optional<QString>(QString()));
    const QString r1 = *core.paths.providerPath(profileId, QStringLiteral("rules"),
                                                QString::fromStdString(origin.url("r1")));
    const QString p1 = *core.paths.providerPath(profileId, QStringLiteral("proxies"),
                                                QString::fromStdString(origin.url("p1")));
    // The server counts a request before the core has saved the answer, so the files are awaited
    // too. r2 is covered by the count and, as it aims at shared_preferences.json, by
    // clientFilesUntouched.
    ASSERT_TRUE(
        test::waitUntil([&] { return origin.requests == 3 && QFile::exists(r1) && QFile::exists(p1); }));
    EXPECT_EQ(test::readAll(r1), ProviderOrigin::rules);
    EXPECT_EQ(test::readAll(p1), ProviderOrigin::proxies);
    clientFilesUntouched();

    // A document that reaches the core unchanged: paths outside the providers
    // folders are reduced to their file names there, or refused.
    const json raw = {
        {"proxy-providers",
         {{"p2", {{"type", "HTTP"}, {"url", origin.url("p2")}, {"path", "../Kerravo/system-proxy.json"}}}}},
        {"rule-providers",
         {{"r3",
           {{"type", "HTTP"}, {"behavior", "domain"}, {"url", origin.url("r3")}, {"path", "proxy.env"}}},
          {"r4", {{"type", "HTTP"}, {"behavior", "domain"}, {"url", origin.url("r4")}, {"path", ".."}}},
          {"../shared_preferences", {{"type", "HTTP"}, {"behavior", "domain"}, {"url", origin.url("r5")}}}}},
        {"rules", {"MATCH,DIRECT"}}};
    QFile config(core.paths.configFilePath());
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QByteArray::fromStdString(raw.dump()));
    // Flushes the buffered bytes to disk; setUp makes the core read the file next.
    config.close();
    // Starts the count afresh, so that the 3 expected below is p2, r3 and r5 alone.
    origin.requests = 0;
    ASSERT_EQ(setUp(), std::optional<QString>(QString()));
    ASSERT_TRUE(test::waitUntil([&] {
        // "../Kerravo/system-proxy.json" is cut to its last part and put under proxies. r5 gives
        // no path, so its name is used: "../shared_preferences" becomes
        // rules/shared_preferences.yaml.
        return QFile::exists(home.filePath("proxies/system-proxy.json")) &&
               QFile::exists(home.filePath("rules/proxy.env")) &&
               QFile::exists(home.filePath("rules/shared_preferences.yaml"));
    }));
    EXPECT_EQ(test::readAll(home.filePath("proxies/system-proxy.json")), ProviderOrigin::proxies);
    EXPECT_EQ(origin.requests, 3); // r4 names no file and is never fetched
    clientFilesUntouched();
    // The place r5 would reach if the "../" in its name were followed from the rules folder.
    EXPECT_FALSE(QFile::exists(home.filePath("shared_preferences.yaml")));
}
