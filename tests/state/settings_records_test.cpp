/*
 * Checks the settings records that are read from and written to JSON: defaults for missing fields,
 * exact error messages, fallbacks for null or odd values, lossless round trips, text forms and the
 * handling of secrets. Reading goes through each record's fromJson, which returns either a record
 * or an error text, and writing through toJson. The order of keys and map entries is part of what
 * is checked, so ordered JSON is used throughout.
 */
#include "models/app_setting.h"
#include "models/config.h"
#include "models/dav.h"
#include "models/hot_key_action.h"
#include "models/network_props.h"
#include "models/proxies_style.h"
#include "models/record_secrets.h"
#include "models/script_props.h"
#include "models/theme_props.h"
#include "models/vpn_props.h"
#include "models/window_props.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kerravo;

namespace {

ordered_json parse(const char *text) {
    return ordered_json::parse(text);
}

// Wraps the reader of any record in one function type, so that different records fit in the same
// table. A read that succeeds returns "<read>", which matches no expected message and so fails the
// row with a clear text.
template <typename R> std::function<QString(const ordered_json &)> errorOf() {
    return [](const ordered_json &j) {
        auto read = R::fromJson(j);
        return read ? QStringLiteral("<read>") : read.error();
    };
}

TEST(SettingsRecordsTest, EmptyObjectsReadAsTheDefaults) {
    const auto empty = ordered_json::object();
    EXPECT_EQ(*AppSettingProps::fromJson(empty), AppSettingProps{});
    EXPECT_TRUE(AppSettingProps{}.disclaimerAccepted);
    EXPECT_EQ(*NetworkProps::fromJson(empty), NetworkProps{});
    // Local and private addresses bypass the system proxy by default.
    for (const char *local : {"localhost", "*.local", "127.*", "10.*", "172.16.*", "172.31.*", "192.168.*"})
        EXPECT_TRUE(NetworkProps{}.bypassDomain.contains(local)) << local;
    EXPECT_EQ(*VpnProps::fromJson(empty), VpnProps{});
    EXPECT_EQ(*ProxiesStyle::fromJson(empty), ProxiesStyle{});
    EXPECT_EQ(*WindowProps::fromJson(empty), WindowProps{});
    EXPECT_EQ(*ScriptProps::fromJson(empty), ScriptProps{});
    // The theme's own reader leaves a missing primary colour none; the default theme has one.
    ThemeProps expected;
    // A default-built theme has a colour, while reading an empty object leaves it none, so the
    // expected record has to be adjusted before comparing.
    expected.primaryColor = std::nullopt;
    EXPECT_EQ(*ThemeProps::fromJson(empty), expected);
    // A null pointer stands for no stored theme at all and gives the default colour, unlike the
    // empty object above.
    EXPECT_EQ(ThemeProps::fromJsonOrDefault(nullptr).primaryColor, defaultPrimaryColor);
}

TEST(SettingsRecordsTest, FaultsFailTheReadWithTheirMessages) {
    struct Case {
        std::function<QString(const ordered_json &)> read;
        const char *json;
        QString error;
    };
    // Messages are compared character for character. A wrong type names the field and what was
    // found, also for an element inside a list or map, where the field name is given without an
    // index or key. An unknown enum name lists the accepted ones in order, and a missing required
    // enum has its own wording.
    const Case cases[] = {
        {errorOf<AppSettingProps>(), R"({"dashboardWidgets": "networkSpeed"})",
         R"("dashboardWidgets" must be an array, found a text)"},
        {errorOf<AppSettingProps>(), R"({"recoveryStrategy": "merge"})",
         "`merge`is not one of the supported values: compatible, override"},
        {errorOf<AppSettingProps>(), R"({"testUrl": 5})", R"("testUrl" must be a text, found a number)"},
        {errorOf<AppSettingProps>(), R"({"autoRun": "true"})",
         R"("autoRun" must be a boolean, found a text)"},
        {errorOf<NetworkProps>(), R"({"routeMode": "direct"})",
         "`direct`is not one of the supported values: bypassPrivate, config"},
        {errorOf<NetworkProps>(), R"({"bypassDomain": ["localhost", 10]})",
         R"("bypassDomain" must be a text, found a number)"},
        {errorOf<VpnProps>(), R"({"accessControl": "on"})",
         R"("accessControl" must be an object, found a text)"},
        {errorOf<VpnProps>(), R"({"accessControl": {"mode": "all"}})",
         "`all`is not one of the supported values: acceptSelected, rejectSelected"},
        {errorOf<HotKeyAction>(), R"({"key": 65})",
         "A value must be provided. Supported values: start, view, mode, proxy, tun"},
        {errorOf<HotKeyAction>(), R"({"action": "tun", "modifiers": ["super"]})",
         "`super`is not one of the supported values: alt, capsLock, control, fn, meta, shift"},
        {errorOf<DAV>(), R"({"uri": "https://dav.example"})", R"("user" is required)"},
        {errorOf<ScriptProps>(), R"({"scripts": [{"id": "1", "label": "a"}]})", R"("content" is required)"},
        {errorOf<ProxiesStyle>(), R"({"iconMap": {"^HK": 1}})",
         R"("iconMap" must be a text, found a number)"},
        {errorOf<ThemeProps>(), R"({"schemeVariant": "pastel"})",
         "`pastel`is not one of the supported values: tonalSpot, fidelity, monochrome, neutral, vibrant, "
         "expressive, content, rainbow, fruitSalad"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.read(parse(c.json)).toStdString(), c.error.toStdString()) << c.json;
}

TEST(SettingsRecordsTest, NullsAndTolerantFieldsFallBack) {
    // One unknown widget name, "clock", discards the whole list, the valid "tunButton" included,
    // and gives the default widgets. An empty test URL is kept as written, while a null strategy
    // turns into the default.
    auto app = *AppSettingProps::fromJson(parse(R"({"dashboardWidgets": ["tunButton", "clock"], "testUrl": "",
        "locale": null, "recoveryStrategy": null})"));
    EXPECT_EQ(app.dashboardWidgets, defaultDashboardWidgets());
    EXPECT_EQ(app.testUrl, "");
    EXPECT_EQ(app.recoveryStrategy, RecoveryStrategy::compatible);
    // An empty list is a choice in its own right and is not replaced by the defaults; the bypass
    // list below follows the same rule.
    EXPECT_TRUE(AppSettingProps::fromJson(parse(R"({"dashboardWidgets": []})"))->dashboardWidgets.isEmpty());

    EXPECT_TRUE(NetworkProps::fromJson(parse(R"({"bypassDomain": []})"))->bypassDomain.isEmpty());
    EXPECT_EQ(NetworkProps::fromJson(parse(R"({"routeMode": null})"))->routeMode, RouteMode::config);
    EXPECT_EQ(VpnProps::fromJson(parse(R"({"accessControl": null})"))->accessControl, AccessControl{});

    // Fractions are cut off, not rounded: 4284704497.7 is read as 4284704497. The colour does not
    // fit in a signed 32-bit integer, hence the unsigned literal. The text scale gives only its
    // scale, so its flag stays false and the whole number 2 reads as 2.0.
    const auto theme =
        *ThemeProps::fromJson(parse(R"({"primaryColor": 4284704497.7, "textScale": {"scale": 2}})"));
    EXPECT_EQ(theme.primaryColor, 4284704497u);
    EXPECT_EQ(theme.textScale, (TextScale{false, 2.0}));
    // A bad name anywhere gives the whole default theme, valid colour or not.
    const auto bad = parse(R"({"primaryColor": 4278190335, "schemeVariant": "pastel"})");
    EXPECT_EQ(ThemeProps::fromJsonOrDefault(&bad), ThemeProps{});

    // The key 65.9 is read as 65, and the repeated "control" collapses because modifiers form a
    // set. An action without a key still reads, but is not complete.
    const auto hotKey = *HotKeyAction::fromJson(parse(R"({"action": "tun", "key": 65.9,
        "modifiers": ["control", "control", "alt"]})"));
    EXPECT_EQ(hotKey.key, 65);
    EXPECT_EQ(hotKey.modifiers, (QSet{KeyboardModifier::alt, KeyboardModifier::control}));
    EXPECT_FALSE(HotKeyAction::fromJson(parse(R"({"action": "tun"})"))->isComplete());

    EXPECT_EQ(DAV::fromJson(parse(R"({"uri": "u", "user": "me", "password": "p"})"))->fileName, "backup.zip");
    EXPECT_EQ(WindowProps::fromJson(parse(R"({"width": 800, "top": 12.5})"))->top, 12.5);
}

// Each record is given values other than its defaults before the round trip; a field that was
// dropped on writing would otherwise come back as its default and go unnoticed.
TEST(SettingsRecordsTest, WrittenFormsReadBackEqualAndKeepEveryKey) {
    AppSettingProps app;
    app.locale = "zh_CN";
    app.dashboardWidgets = {DashboardWidget::memoryInfo, DashboardWidget::networkSpeed};
    app.recoveryStrategy = RecoveryStrategy::override;
    EXPECT_EQ(*AppSettingProps::fromJson(app.toJson()), app);
    // An unset locale is written as null and not left out, and it is the first key, so the written
    // form keeps a fixed set and order of keys.
    const auto defaults = AppSettingProps{}.toJson();
    EXPECT_TRUE(defaults.at("locale").is_null());
    EXPECT_EQ(defaults.begin().key(), "locale");

    ThemeProps theme;
    theme.primaryColor = std::nullopt;
    theme.themeMode = AppThemeMode::dark;
    theme.textScale = {true, 1.2};
    EXPECT_EQ(*ThemeProps::fromJson(theme.toJson()), theme);
    EXPECT_EQ(ThemeProps{}.toJson().at("primaryColor"), 4284704497u);

    VpnProps vpn;
    vpn.accessControl.mode = AccessControlMode::acceptSelected;
    vpn.accessControl.acceptList = {"a.exe"};
    EXPECT_EQ(*VpnProps::fromJson(vpn.toJson()), vpn);
    NetworkProps net;
    net.routeMode = RouteMode::bypassPrivate;
    EXPECT_EQ(*NetworkProps::fromJson(net.toJson()), net);

    ProxiesStyle style;
    style.cardType = ProxyCardType::min;
    style.iconMap = {{"^HK", "hk.png"}, {"JP", "jp.png"}};
    EXPECT_EQ(*ProxiesStyle::fromJson(style.toJson()), style);
    HotKeyAction hotKey{HotAction::mode, 77, {KeyboardModifier::shift}};
    EXPECT_EQ(*HotKeyAction::fromJson(hotKey.toJson()), hotKey);
    // The last field is unset, to show that a missing position survives the round trip and is
    // written as an explicit null.
    WindowProps window{1024, 700, 10, std::nullopt};
    EXPECT_EQ(*WindowProps::fromJson(window.toJson()), window);
    EXPECT_TRUE(window.toJson().at("left").is_null());
    ScriptProps scripts{"2", {{"1", "one", "a"}, {"2", "two", "b"}}};
    EXPECT_EQ(*ScriptProps::fromJson(scripts.toJson()), scripts);
    // The current id "2" picks the second script. An id such as "9", which no script has, gives
    // none and not the first script.
    EXPECT_EQ(scripts.currentScript()->label, "two");
    EXPECT_FALSE((ScriptProps{"9", scripts.scripts}.currentScript()));
}

TEST(SettingsRecordsTest, TextFormsFollowTheConventions) {
    // Whole doubles are printed with ".0" and unset fields as "null".
    EXPECT_EQ(WindowProps{}.toString(), "WindowProps(width: 512.0, height: 840.0, top: null, left: null)");
    EXPECT_EQ((HotKeyAction{HotAction::tun, std::nullopt, {KeyboardModifier::control}}.toString()),
              "HotKeyAction(action: HotAction.tun, key: null, modifiers: {KeyboardModifier.control})");
    EXPECT_EQ((ScriptProps{std::nullopt, {{"1", "l", "c"}}}.toString()),
              "ScriptProps(currentId: null, scripts: [Script(id: 1, label: l, content: c)])");
}

TEST(SettingsRecordsTest, IconMapOrderMattersForEquality) {
    // The first matching pattern gives a group its icon, so a moved entry is a change.
    ProxiesStyle style;
    // "([bad" is not a valid regular expression, yet it is stored and compared like any other key.
    // The reversed map holds the same three pairs and is still unequal, because entries are
    // compared in sequence.
    style.iconMap = {{"([bad", "bad.png"}, {"Hong", "hk.png"}, {"Kong", "kong.png"}};
    const OrderedMap<QString> reversed{{"Kong", "kong.png"}, {"Hong", "hk.png"}, {"([bad", "bad.png"}};
    EXPECT_NE(style.iconMap, reversed);
    EXPECT_EQ(style.iconMap,
              (OrderedMap<QString>{{"([bad", "bad.png"}, {"Hong", "hk.png"}, {"Kong", "kong.png"}}));
    EXPECT_NE(style.iconMap, (OrderedMap<QString>{{"Hong", "hk.png"}}));
}

TEST(SettingsRecordsTest, SecretFieldsArePlainValuesHiddenInTheTextForm) {
    const DAV dav{"https://dav.example/", "me", "s3cret-pw", "backup.zip"};
    // The record writes plain values, the same on every call; sealing is the store's.
    EXPECT_EQ(dav.toJson(), dav.toJson());
    EXPECT_EQ(dav.toJson().at("password"), "s3cret-pw");
    EXPECT_EQ(*DAV::fromJson(dav.toJson()), dav);
    // Only the text form masks the password; toJson above returns it in full, so written records
    // must not be used where toString is meant.
    EXPECT_FALSE(dav.toString().contains("s3cret"));
    EXPECT_TRUE(dav.toString().contains("password: ****"));
    // The subscription address can carry a token in its query, so the profile's text form must not
    // reveal it either.
    const Profile profile = Profile::normal("https://sub.example/s?token=t0k");
    EXPECT_FALSE(profile.toString().contains("t0k"));

    // The store finds each secret inside a whole configuration.
    Config config;
    config.dav = dav;
    // The same profile is listed twice to show that the visit covers each entry and does not merge
    // equal ones.
    config.profiles = {profile, profile};
    ordered_json written = config.toJson();
    QStringList seen;
    // The visitor gets a reference into the JSON tree, so the tree has to be a named, changeable
    // object, and a caller could replace a value in place. Here it only collects the texts.
    record::SecretFields<Config>::visit(written,
                                        [&](ordered_json &value) { seen.append(value.get<QString>()); });
    // The order is fixed as well: the profile addresses in list order, then the DAV password.
    EXPECT_EQ(seen, (QStringList{profile.url, profile.url, "s3cret-pw"}));
}

} // namespace
