// The settings pages' decisions: rows, what a change writes, the checks of
// the text and ports dialogs, the resets, the theme colours and the
// configuration the core receives for the settings.

#include "l10n/message_lookup.h"
#include "state/controller_secret.h"
#include "state/profiles/config_generation.h"
#include "support/run_task.h"
#include "ui/pages/settings/auto_update_check.h"
#include "ui/pages/settings/settings_rules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kerravo;
using namespace kerravo::settings;

namespace {

// Fixture for tests that compare shown texts with English ones. The language is loaded through a
// temporary object, yet later rows follow it, so the loaded messages are state shared by the whole
// process. A test that switches the language has to load English again before its own next
// comparison; the next fixture test reloads it in SetUp.
struct English : ::testing::Test {
    void SetUp() override { MessageLookup().load(QStringLiteral("en")); }
};

// Keeps the rows' order, section headings included, so comparing the result checks the order and
// the number of rows as well as their presence.
QStringList idsOf(const QList<SettingRow> &rows) {
    QStringList ids;
    for (const SettingRow &r : rows)
        ids << r.id;
    return ids;
}

// The result points into the list passed in and is valid as long as that list. A temporary list
// lives to the end of the full expression, so rowOf(generalRows(s), id)->subtitle works in one
// statement, but the pointer cannot be kept from it. Null means no row has the id; with a
// duplicate id the first row is returned.
const SettingRow *rowOf(const QList<SettingRow> &rows, const QString &id) {
    for (const SettingRow &r : rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

using RowsTest = English;
using ChangeTest = English;
using ValidateTest = English;
using PortsTest = English;

} // namespace

TEST_F(RowsTest, EachPageListsItsRowsInOrder) {
    const SettingsSnapshot s;
    EXPECT_EQ(idsOf(generalRows(s)),
              (QStringList{"logLevel", "globalUa", "keepAliveInterval", "testUrl", "ports", "hosts", "ipv6",
                           "allowLan", "unifiedDelay", "findProcessMode", "tcpConcurrent", "geodataLoader",
                           "externalController"}));
    // Two sections of two items; the VPN items are not on the network page.
    EXPECT_EQ(idsOf(networkRows(s)), (QStringList{"section:System", "systemProxy", "bypassDomain",
                                                  "section:Options", "tunEnable", "tunStack"}));
    const QList<SettingRow> dns = dnsRows(s);
    // 23 rows in total, the leading override switch counted first; adding or removing a DNS row
    // means changing this sum.
    EXPECT_EQ(dns.size(), 1 + 1 + 15 + 1 + 5);
    EXPECT_EQ(dns.first().id, "overrideDns");
    EXPECT_EQ(idsOf(applicationRows(s)),
              (QStringList{"minimizeOnExit", "autoLaunch", "silentLaunch", "autoRun", "isAnimateToPage",
                           "openLogs", "closeConnections", "onlyStatisticsProxy", "autoCheckUpdate"}));
}

TEST_F(RowsTest, RowsShowTheStoredValues) {
    SettingsSnapshot s;
    s.patch.globalUa = QStringLiteral("ClashforWindows/0.19.23");
    s.patch.mixedPort = 7999;
    s.patch.dns.enhancedMode = DnsMode::redirHost;
    EXPECT_EQ(rowOf(generalRows(s), "globalUa")->subtitle, "ClashforWindows/0.19.23");
    // A fresh snapshot has no user agent stored, and the tile says so with a word instead of an
    // empty subtitle.
    EXPECT_EQ(rowOf(generalRows(SettingsSnapshot{}), "globalUa")->subtitle, "Default");
    // The subtitle is the mixed port alone; none of the other four ports appears in it.
    EXPECT_EQ(rowOf(generalRows(s), "ports")->subtitle, "7999");
    // The interval was not set above, so this is the default of 30.
    EXPECT_EQ(rowOf(generalRows(s), "keepAliveInterval")->subtitle, "30 Seconds");
    // The interval's unit agrees with its number.
    const std::pair<int, const char *> russian[] = {
        {30, "30 секунд"}, {1, "1 секунда"}, {21, "21 секунда"}, {2, "2 секунды"}, {15, "15 секунд"}};
    // Russian has three forms for the unit, chosen by the number's ending: 1 and 21 end in 1 and
    // take "секунда", 2 takes "секунды", while 15 and 30 take "секунд". A plain "one or many"
    // choice would get 21 and 2 wrong.
    MessageLookup().load(QStringLiteral("ru"));
    for (const auto &[seconds, shown] : russian) {
        SettingsSnapshot r;
        r.patch.keepAliveInterval = seconds;
        EXPECT_EQ(rowOf(generalRows(r), "keepAliveInterval")->subtitle, QString::fromUtf8(shown));
    }
    // The remaining comparisons are against English texts, and the Russian messages would
    // otherwise stay loaded for them.
    MessageLookup().load(QStringLiteral("en"));
    s.patch.keepAliveInterval = 1;
    EXPECT_EQ(rowOf(generalRows(s), "keepAliveInterval")->subtitle, "1 Second");
    // The mode by its name, never the core's text.
    EXPECT_EQ(rowOf(dnsRows(s), "dns.enhancedMode")->subtitle, "redirHost");
    // The options are the same names that applyChange takes as the value for this id, so renaming
    // one here also changes what a choice writes.
    EXPECT_EQ(rowOf(dnsRows(s), "dns.enhancedMode")->options,
              (QStringList{"normal", "fakeIp", "redirHost", "hosts"}));
    // The listen tile shows the text as stored, and its editor opens with
    // it; the editor's help names where the core listens for a text that is
    // no address (only on loopback without LAN access).
    struct ListenCase {
        const char *written;
        bool allowLan;
        const char *fallback;
    };
    for (const ListenCase &c : {
             ListenCase{"0.0.0.0:1053", false, "127.0.0.1:1053"},
             ListenCase{"abc ", false, "127.0.0.1:1053"},
             ListenCase{"0.0.0.0:1053", true, "0.0.0.0:1053"},
             ListenCase{":1053", true, "0.0.0.0:1053"},
         }) {
        SettingsSnapshot lan;
        lan.patch.dns.listen = QString::fromLatin1(c.written);
        lan.patch.allowLan = c.allowLan;
        // Kept in a local because the row pointer below is used over several statements and points
        // into this list.
        const QList<SettingRow> rows = dnsRows(lan);
        const SettingRow *row = rowOf(rows, "dns.listen");
        // Ends the test on a missing row, before the pointer is followed.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->subtitle, QString::fromLatin1(c.written)) << c.written << c.allowLan;
        EXPECT_EQ(row->value, QString::fromLatin1(c.written)) << c.written << c.allowLan;
        EXPECT_EQ(row->help,
                  QStringLiteral("An address and a port, such as 127.0.0.1:1053. Any text is kept as "
                                 "typed; until it reads as one, the core listens on ") +
                      QString::fromLatin1(c.fallback) + QLatin1Char('.'))
            << c.written << c.allowLan;
    }
    EXPECT_EQ(rowOf(dnsRows(s), "dns.preferH3")->subtitle, "Prioritize the use of DOH's http/3");
    // The fresh application settings: four switches on.
    int on = 0;
    // Counts the switches that are on without saying which; a change of one default shows here as
    // 3 or 5.
    for (const SettingRow &r : applicationRows(SettingsSnapshot{}))
        on += r.checked ? 1 : 0;
    EXPECT_EQ(on, 4);
}

// A table of single changes, each applied to a default snapshot. applyChange answers with a
// SettingsWrite whose parts (patch, app, network, overrideDns) are set where there is something to
// store. Some cases check just the field or the part written; those that compare a whole record
// also prove that its other fields were left alone.
TEST_F(ChangeTest, EachRowWritesOnlyItsField) {
    struct Case {
        const char *id;
        QVariant value;
        // Called once the write is known not to be empty. A predicate may follow the part its id
        // belongs to, so a new case has to look at the part that id really writes.
        std::function<bool(const SettingsWrite &)> expect;
    };
    const SettingsSnapshot s;
    // Equal to the patch inside the default snapshot, and so the starting point for the records
    // expected below.
    const ClashConfig base;
    // Fails a change that reaches the right field but also carries an application or network part.
    const auto patchOnly = [](const SettingsWrite &w) { return w.patch && !w.app && !w.network; };
    const Case cases[] = {
        {"logLevel", "warning",
         [&](const SettingsWrite &w) { return patchOnly(w) && w.patch->logLevel == LogLevel::warning; }},
        {"globalUa", "ClashforWindows/0.19.23",
         [](const SettingsWrite &w) {
             return w.patch->globalUa == QStringLiteral("ClashforWindows/0.19.23");
         }},
        {"globalUa", "", [](const SettingsWrite &w) { return w.patch && !w.patch->globalUa; }},
        {"keepAliveInterval", "0", [](const SettingsWrite &w) { return w.patch->keepAliveInterval == 0; }},
        {"keepAliveInterval", "-5", [](const SettingsWrite &w) { return w.patch->keepAliveInterval == -5; }},
        {"testUrl", "ftp://example.com/x",
         [](const SettingsWrite &w) { return w.app && w.app->testUrl == "ftp://example.com/x"; }},
        {"findProcessMode", false,
         [](const SettingsWrite &w) { return w.patch->findProcessMode == FindProcessMode::off; }},
        {"geodataLoader", false,
         [](const SettingsWrite &w) { return w.patch->geodataLoader == GeodataLoader::standard; }},
        {"externalController", true,
         [](const SettingsWrite &w) {
             return w.patch->externalController == ExternalControllerStatus::open;
         }},
        // The DNS page's IPv6 is the DNS record's, never the core's.
        {"dns.ipv6", true,
         [&](const SettingsWrite &w) { return w.patch->dns.ipv6 && w.patch->ipv6 == base.ipv6; }},
        {"dns.fallbackFilter.geoip", false,
         [&](const SettingsWrite &w) {
             // The default record with one field changed: a write that touched anything else in
             // the configuration would compare unequal.
             ClashConfig expected = base;
             expected.dns.fallbackFilter.geoip = false;
             return *w.patch == expected;
         }},
        {"dns.enhancedMode", "hosts",
         [](const SettingsWrite &w) { return w.patch->dns.enhancedMode == DnsMode::hosts; }},
        // Texts are stored as typed.
        {"dns.listen", "127.0.0.1:53 ",
         [](const SettingsWrite &w) { return w.patch->dns.listen == "127.0.0.1:53 "; }},
        {"dns.listen", "not-an-address",
         [](const SettingsWrite &w) { return w.patch->dns.listen == "not-an-address"; }},
        {"dns.fakeIpRange", "not a range",
         [](const SettingsWrite &w) { return w.patch->dns.fakeIpRange == "not a range"; }},
        {"tunStack", "system",
         [](const SettingsWrite &w) {
             // Choosing a stack must not switch TUN on as a side effect.
             return w.patch->tun.stack == TunStack::system && !w.patch->tun.enable;
         }},
        {"systemProxy", false,
         [](const SettingsWrite &w) {
             // The network part is written as a whole record, so switching the proxy off has to
             // carry the current bypass list along, here the default one.
             return w.network && !w.network->systemProxy && w.network->bypassDomain == defaultBypassDomain();
         }},
        {"overrideDns", true, [](const SettingsWrite &w) { return w.overrideDns == true && !w.patch; }},
        {"autoCheckUpdate", false,
         [](const SettingsWrite &w) {
             AppSettingProps expected;
             expected.autoCheckUpdate = false;
             return w.app && *w.app == expected;
         }},
    };
    for (const Case &c : cases) {
        // The snapshot is const and shared, so no case sees the change of an earlier one and their
        // order does not matter.
        const SettingsWrite w = applyChange(s, QLatin1String(c.id), c.value);
        EXPECT_FALSE(w.empty()) << c.id << " " << c.value.toString().toStdString();
        // The predicates follow optional parts, so an empty write is reported above and skipped
        // here, and the rest of the table still runs.
        if (!w.empty()) {
            EXPECT_TRUE(c.expect(w)) << c.id << " " << c.value.toString().toStdString();
        }
    }
}

// An invalid QVariant stands for a dismissed dialog and differs from an empty text: for globalUa
// the empty text clears the stored agent, while the invalid value leaves it alone. In both the
// dismissed and the refused case the result is an empty write, which callers can test with
// empty().
TEST_F(ChangeTest, ADismissalOrARefusedValueWritesNothing) {
    const SettingsSnapshot s;
    // Dismissing the user-agent dialog is not choosing "Default".
    for (const char *id : {"logLevel", "globalUa", "tunStack", "dns.enhancedMode", "keepAliveInterval",
                           "testUrl", "allowLan", "dns.listen"})
        EXPECT_TRUE(applyChange(s, QLatin1String(id), QVariant()).empty()) << id;
    // The user agent is a choice from known values, unlike the free DNS texts: an agent that is
    // not among them is refused rather than stored.
    EXPECT_TRUE(applyChange(s, "globalUa", "some/other").empty());
    EXPECT_TRUE(applyChange(s, "logLevel", "verbose").empty());
    EXPECT_TRUE(applyChange(s, "keepAliveInterval", "abc").empty());
    EXPECT_TRUE(applyChange(s, "testUrl", "HTTP://example.com").empty());
    // Emptiness is the one thing refused for this text; "not-an-address" is stored by the test
    // above.
    EXPECT_TRUE(applyChange(s, "dns.listen", "").empty());
    EXPECT_TRUE(applyChange(s, "unknown", true).empty());
}

TEST_F(ValidateTest, InputMessages) {
    struct Case {
        const char *id;
        const char *text;
        // The message shown under the input; an empty one means the text is accepted.
        const char *message;
    };
    for (const Case &c :
         {Case{"keepAliveInterval", "", "Interval cannot be empty"},
          Case{"keepAliveInterval", "1.5", "Interval must be a number"}, Case{"keepAliveInterval", "-1", ""},
          Case{"testUrl", "", "Test url cannot be empty"},
          Case{"testUrl", "www.example.com", "Test url must be a url"},
          Case{"testUrl", "Https://example.com", "Test url must be a url"},
          Case{"testUrl", "ftp://example.com", ""}, Case{"dns.listen", "", "Listen cannot be empty"},
          Case{"dns.fakeIpRange", "", "Fakeip range cannot be empty"},
          Case{"dns.fallbackFilter.geoipCode", "", "Geoip code cannot be empty"},
          Case{"dns.fallbackFilter.geoipCode", "anything", ""},
          // No format is enforced on the listen address: it is kept as typed
          // (the generated configuration stands the default in for it).
          Case{"dns.listen", "not-an-address", ""}, Case{"dns.listen", "0.0.0.0:65536", ""},
          Case{"dns.listen", "0.0.0.0:1053", ""}, Case{"dns.listen", " 127.0.0.1:53 ", ""}})
        EXPECT_EQ(validateInput(QLatin1String(c.id), QLatin1String(c.text)), QLatin1String(c.message))
            << c.id << " '" << c.text << "'";
}

TEST_F(PortsTest, FieldMessages) {
    struct Case {
        // The five texts in the dialog's order: mixed, HTTP, SOCKS, redir and tproxy. The position
        // is the field's identity, so reordering them would write a port to the wrong setting.
        PortTexts texts;
        // The field whose message is wanted. All five texts are passed along with it, since a
        // duplicate can be seen only by comparing fields.
        int field;
        const char *message;
    };
    // The range includes both ends: 1024 and 49151 pass, 1023 and 49152 fail. "0" means a closed
    // port and passes in the other fields, even repeated, but the mixed port must be a real one,
    // so 0 gets the range message there. A clash is reported on both sides: with 7890 in fields 0
    // and 2, either field gives the message.
    for (const Case &c : {
             Case{{"7890", "0", "0", "0", "0"}, 0, ""},
             Case{{"7890", "0", "0", "0", "0"}, 2, ""},
             Case{{"0", "0", "0", "0", "0"}, 0, "Mixed Port must be between 1024 and 49151"},
             Case{{"1023", "0", "0", "0", "0"}, 0, "Mixed Port must be between 1024 and 49151"},
             Case{{"49152", "0", "0", "0", "0"}, 0, "Mixed Port must be between 1024 and 49151"},
             Case{{"1024", "49151", "0", "0", "0"}, 1, ""},
             Case{{"", "0", "0", "0", "0"}, 0, "Mixed Port cannot be empty"},
             Case{{"7890", "x", "0", "0", "0"}, 1, "Port must be a number"},
             Case{{"7890", "0", "7890", "0", "0"}, 2, "Please enter a different port"},
             Case{{"7890", "0", "7890", "0", "0"}, 0, "Please enter a different port"},
             // Texts are compared, so a leading zero makes the same number differ.
             Case{{"7890", "0", "07890", "0", "0"}, 2, ""},
             Case{{"7890", "0", "0", "0", "100"}, 4, "Tproxy Port must be between 1024 and 49151"},
         })
        EXPECT_EQ(portError(c.texts, c.field), QLatin1String(c.message))
            << c.texts[0].toStdString() << " @" << c.field;
}

TEST_F(PortsTest, SubmitChecksEveryFieldAndWritesAllFive) {
    ClashConfig config;
    // Stands for the settings outside the ports; it has to come through both the write and the
    // reset below.
    config.allowLan = true;
    // A hidden field that fails stops the write and is named.
    EXPECT_EQ(firstFailingPort({"7890", "0", "0", "12", "0"}), 3);
    EXPECT_FALSE(withPorts(config, {"7890", "0", "0", "12", "0"}));
    const std::optional<ClashConfig> next = withPorts(config, {"7891", "8080", "1080", "0", "0"});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->mixedPort, 7891);
    EXPECT_EQ(next->port, 8080);
    EXPECT_EQ(next->socksPort, 1080);
    EXPECT_TRUE(next->allowLan);
    const ClashConfig reset = withDefaultPorts(*next);
    // Read back as the dialog's texts: a default mixed port and four ports at "0".
    EXPECT_EQ(portTextsOf(reset), (PortTexts{"7890", "0", "0", "0", "0"}));
    EXPECT_TRUE(reset.allowLan);
}

// Several parts are moved off their defaults first, so that a reset reaching beyond its own part
// would show in a neighbour.
TEST(SettingsResets, DefaultsReplaceOnlyTheirPart) {
    ClashConfig c;
    c.mixedPort = 9000;
    c.tun.enable = true;
    c.tun.stack = TunStack::gvisor;
    c.tun.device = QStringLiteral("utun9");
    c.hosts.insert(QStringLiteral("a.test"), QStringLiteral("127.0.0.1"));
    c.dns.nameserver = {QStringLiteral("1.2.3.4")};
    c.dns.fakeIpRange = QStringLiteral("10.0.0.0/8");
    c.dns.fallbackFilter.geoip = false;
    c.dns.nameserverPolicy = {};
    const ClashConfig dns = withDefaultDns(c);
    EXPECT_EQ(dns.dns, Dns{});
    EXPECT_EQ(dns.mixedPort, 9000);
    EXPECT_EQ(dns.tun, c.tun);
    EXPECT_EQ(dns.hosts, c.hosts);
    // TUN goes back to off, the mixed stack and its usual device name, while the DNS changes made
    // above stay.
    const ClashConfig tun = withDefaultTun(c);
    EXPECT_FALSE(tun.tun.enable);
    EXPECT_EQ(tun.tun.stack, TunStack::mixed);
    EXPECT_EQ(tun.tun.device, "Kerravo");
    EXPECT_EQ(tun.dns, c.dns);

    VpnProps vpn;
    vpn.enable = false;
    vpn.dnsHijacking = true;
    vpn.accessControl.enable = true;
    vpn.accessControl.acceptList = {QStringLiteral("app")};
    // The current settings are passed in because the access control is carried over from them; the
    // switches get fixed defaults whatever they were.
    const VpnProps reset = defaultVpnProps(vpn);
    EXPECT_TRUE(reset.enable && reset.systemProxy && !reset.ipv6 && reset.allowBypass && !reset.dnsHijacking);
    EXPECT_EQ(reset.accessControl, vpn.accessControl);

    NetworkProps n;
    n.systemProxy = false;
    n.bypassDomain = {};
    const NetworkProps bypass = withDefaultBypass(n);
    EXPECT_EQ(bypass.bypassDomain.size(), 17);
    // One wildcard entry checked at its index, so that a change of the list's order or contents
    // around it shows as well as a change of its length.
    EXPECT_EQ(bypass.bypassDomain[13], "172.2*");
    EXPECT_FALSE(bypass.systemProxy);
}

// Each editor saves one whole list or map. The field id decides which part of the write is set:
// the DNS lists and the hosts go to the patch, the bypass list to the network settings.
TEST(SettingsEditors, ListsAndMapsReplaceOneField) {
    const SettingsSnapshot s;
    const SettingsWrite geosite = withList(s, "dns.fallbackFilter.geosite", {"gfw", "google"});
    ASSERT_TRUE(geosite.patch);
    ClashConfig expected;
    expected.dns.fallbackFilter.geosite = {"gfw", "google"};
    EXPECT_EQ(*geosite.patch, expected);
    // An emptied list stays empty.
    EXPECT_TRUE(withList(s, "dns.nameserver", {}).patch->dns.nameserver.isEmpty());
    const SettingsWrite bypass = withList(s, "bypassDomain", {});
    ASSERT_TRUE(bypass.network);
    EXPECT_TRUE(bypass.network->bypassDomain.isEmpty());
    EXPECT_FALSE(bypass.patch);

    OrderedMap<QString> hosts;
    hosts.insert("b.test", "127.0.0.2");
    // Two addresses in one text: the value has to come back as the same single string, not split
    // into two entries.
    hosts.insert("a.test", "127.0.0.1, 127.0.0.3");
    const SettingsWrite h = withMap(s, "hosts", hosts);
    EXPECT_EQ(h.patch->hosts, hosts);
    EXPECT_EQ(h.patch->dns, Dns{});
    // A round trip: the written patch becomes the next snapshot, and the map read from it must
    // equal the one saved.
    EXPECT_EQ(mapOf(SettingsSnapshot{*h.patch}, "hosts"), hosts);
    // The hosts are a map, so the list editor's write for that id is empty and cannot overwrite
    // them.
    EXPECT_TRUE(withList(s, "hosts", {}).empty());
    EXPECT_TRUE(isMapField("dns.nameserverPolicy"));
    EXPECT_EQ(editorTitle("dns.fallbackFilter.geosite"), "Geosite");
}

TEST(SettingsTheme, CustomColoursAndTheFontScale) {
    ThemeProps t;
    // The change is made on a copy; t keeps its seven colours and is used again below. The new
    // colour is both selected and appended, which makes eight.
    const ThemeProps added = withCustomColor(t, 0xFF123456);
    EXPECT_EQ(added.primaryColor, 0xFF123456u);
    EXPECT_EQ(added.primaryColors.size(), 8);
    EXPECT_EQ(added.primaryColors.last(), 0xFF123456u);
    // Adding a colour already in the list does not store it twice: the list stays at eight.
    EXPECT_EQ(withCustomColor(added, 0xFF123456).primaryColors.size(), 8);
    // This colour is among the defaults, so the list comes back unchanged.
    EXPECT_EQ(withCustomColor(t, 0xFF795548).primaryColors, t.primaryColors);

    EXPECT_EQ(fontPercent(1.0), 100);
    // 0.8 + 7 * 0.05 is 1.15 on paper, but binary fractions can land a hair below it once
    // multiplied by 100. The percentage therefore has to be rounded; cutting it off could show
    // 114.
    EXPECT_EQ(fontPercent(0.8 + 7 * 0.05), 115);
    EXPECT_EQ(fontPercent(1.4), 140);
    // Scales outside the range are pulled to its nearer end, 1.4 above and 0.8 below.
    EXPECT_DOUBLE_EQ(snapTextScale(2.0), 1.4);
    EXPECT_DOUBLE_EQ(snapTextScale(0.1), 0.8);
    // On steps of 0.05 from 0.8, 1.12 lies 6.4 steps up and snaps to the sixth: 0.8 + 6 * 0.05 =
    // 1.1. The tolerance allows for that arithmetic's rounding.
    EXPECT_NEAR(snapTextScale(1.12), 1.1, 1e-9);
}

TEST(SettingsTheme, ColourPickerChannels) {
    // Two hex digits per channel after the alpha: 0x63 is 99, 0x66 is 102 and 0xF1 is 241.
    EXPECT_EQ(channelsOf(0xFF6366F1), (std::array<int, 3>{99, 102, 241}));
    EXPECT_EQ(hexText(0xFF6366F1), "#6366F1");
    // Small channels keep their leading zeros, so the text stays six digits long.
    EXPECT_EQ(hexText(0xFF00000A), "#00000A");
    // The alpha is dropped: the colour is always opaque.
    EXPECT_EQ(opaqueColor(99.9, 102, 241), 0xFF6366F1u);
    // An alpha of 0x10 is lost on the way through the channels, and opaqueColor puts 0xFF in its
    // place.
    const auto [r, g, b] = channelsOf(0x10795548);
    EXPECT_EQ(opaqueColor(r, g, b), 0xFF795548u);
    EXPECT_EQ(presetColors()[9], 0xFF795548u);
}

TEST_F(RowsTest, LanguageAndStyleTexts) {
    EXPECT_EQ(localeText(std::nullopt), "Default");
    // Each language by its own name, whatever the window's language.
    EXPECT_EQ(localeText(QStringLiteral("zh_CN")), QStringLiteral("简体中文"));
    EXPECT_EQ(localeText(QStringLiteral("ja")), QStringLiteral("日本語"));
    EXPECT_EQ(localeText(QStringLiteral("ru")), QStringLiteral("Русский"));
    EXPECT_EQ(localeText(QStringLiteral("en")), QStringLiteral("English"));
    // A code without a known name is shown as it is, so a stored language the program does not
    // know still has a readable text.
    EXPECT_EQ(localeText(QStringLiteral("xx_YY")), "xx_YY");
    EXPECT_EQ(localeOptions(), (QStringList{"", "en", "ja", "ru", "zh_CN"}));
    EXPECT_EQ(storedPlanStyle(std::nullopt), "modern");
    EXPECT_EQ(storedPlanStyle(QStringLiteral("tiles")), "tiles");
    // The stored key and the shown name are separate: "tiles" is kept as "tiles" but shown as
    // "Modern", so the name must not be used to find the key.
    EXPECT_EQ(planStyleName("classic"), "Classic");
    EXPECT_EQ(planStyleName("tiles"), "Modern");
}

// Follows the controller's secret through its life, with a map in place of the platform's store:
// made and kept, read again, taken over from a file, and not given when nothing can keep it. The
// last part checks how the generated configuration uses it. The steps share the map and the
// directory, so their order matters.
TEST(SettingsCoreConfig, TheOpenControllerCarriesThisInstallsSecretKeptInTheSecretStore) {
    // The secret store as the platform gives it: named values.
    QMap<QString, QString> store;
    bool writable = true;
    QTemporaryDir home;
    // Plays a new start of the program. After the store is cleared, the next answer comes from the
    // file and not from the secret given before, so setting the access must make controllerSecret
    // look again.
    const auto install = [&] {
        ControllerSecretAccess access;
        // The key is taken by value, so the coroutine's frame owns its copy; a reference could
        // outlive the caller's string if the task were suspended.
        access.read = [&store](QString key) -> QCoro::Task<std::optional<QString>> {
            if (!store.contains(key))
                co_return std::nullopt;
            co_return store.value(key);
        };
        // A store that refuses answers false and leaves the map as it was.
        access.write = [&store, &writable](QString key, QString value) -> QCoro::Task<bool> {
            if (writable)
                store.insert(key, value);
            co_return writable;
        };
        access.homeDir = home.path();
        setControllerSecretAccess(access);
    };
    // The fallback text tells a task that gave no answer apart from one that answered with an
    // empty secret, which is a valid result further down.
    const auto secretNow = [] { return test::runTask(controllerSecret()).value_or(QString("(no answer)")); };

    // Made once, then the same one; only in the store, never in a file.
    install();
    const QString secret = secretNow();
    ASSERT_EQ(secret.size(), 64);
    EXPECT_EQ(store.value(QString::fromLatin1(controllerSecretKey)), secret);
    // The store still holds the secret here, so the new start must read it back instead of making
    // another.
    install();
    EXPECT_EQ(secretNow(), secret);
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::Files).isEmpty());

    // The secret an earlier version kept in a file is taken over, the file removed.
    store.clear();
    // As long as a generated secret, and easy to tell from one.
    const QByteArray earlier(64, 'e');
    {
        // The inner block closes the file, which flushes it to disk before controllerSecret looks
        // for it.
        QFile file(home.filePath("controller.secret"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The line break belongs to the file, not the secret: the answer below is expected without
        // it.
        file.write(earlier + "\n");
    }
    install();
    EXPECT_EQ(secretNow(), QString::fromLatin1(earlier));
    EXPECT_FALSE(QFile::exists(home.filePath("controller.secret")));

    // A store that keeps nothing gives no secret; none, no store.
    store.clear();
    writable = false;
    install();
    // The map is empty and the earlier file is gone, so a new secret would have to be stored. The
    // write fails, and the answer is empty rather than a secret that the next start could not find
    // again.
    EXPECT_EQ(secretNow(), QString());
    // The callbacks refer to this test's locals, so an empty access takes their place before those
    // locals go away.
    setControllerSecretAccess({});
    EXPECT_EQ(secretNow(), QString());

    ConfigPatchInputs inputs;
    inputs.patch.externalController = ExternalControllerStatus::open;
    inputs.controllerSecret = secret;
    // An open controller listens on the loopback address and carries the secret passed in the
    // inputs.
    ordered_json doc = patchConfigDocument(ordered_json::object(), inputs);
    EXPECT_EQ(doc["external-controller"], "127.0.0.1:9090");
    EXPECT_EQ(doc["secret"], secret.toStdString());
    // A profile's own secret does not survive a closed controller.
    inputs.patch.externalController = ExternalControllerStatus::close;
    // The inputs still hold this install's secret, so the missing key below shows that closing the
    // controller drops both secrets, the profile's and the install's.
    doc = patchConfigDocument(ordered_json{{"secret", "theirs"}}, inputs);
    EXPECT_EQ(doc["external-controller"], ""); // closed: an empty address
    EXPECT_FALSE(doc.contains("secret"));
}

TEST(SettingsUpdateCheck, TheDialogTextListsTheNotes) {
    // The version is followed by a space and a blank line, then the notes, each ending in a space
    // and a line break.
    EXPECT_EQ(newVersionText(nlohmann::json{{"tag_name", "v2.0.0"}, {"body", "- one\n- two"}}),
              "v2.0.0 \n\n- one \n- two \n");
    // A body without "- " lines adds nothing, not even the blank line, so the text ends after the
    // version.
    EXPECT_EQ(newVersionText(nlohmann::json{{"tag_name", "v2.0.0"}, {"body", "检测到新版本"}}), "v2.0.0 \n");
}
