// The settings page states over fake services: each change reaches its
// provider, dismissals and refusals write nothing, resets ask first, and
// the appearance and the update check follow the settings.

#include "platform/linux/desktop_color_scheme.h"
#include "settings_world.h"
#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/settings/application_settings_page_state.h"
#include "ui/pages/settings/auto_update_check.h"
#include "ui/pages/settings/basic_config_page_state.h"
#include "ui/pages/settings/color_picker_dialog_state.h"
#include "ui/pages/settings/general_settings_page_state.h"
#include "ui/pages/settings/network_settings_page_state.h"
#include "ui/pages/settings/plan_style_settings_page_state.h"
#include "ui/pages/settings/ports_dialog_state.h"
#include "ui/pages/settings/settings_editor_page_state.h"
#include "ui/pages/settings/theme_settings_page_state.h"
#include "ui/pages/settings/tools_page_state.h"
#include "ui/shell/theme/appearance.h"
#include "ui/shell/theme/theme.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::SettingsWorld;

namespace {

// Five passes over the event queue, not one, so that work which queues further work while it runs
// gets its turn too. Nothing here waits for time to pass, so a timer still pending stays pending.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Finds the row by the id it holds under Qt::UserRole, then turns the role's name into its number
// by a reverse lookup in roleNames(). QHash::key gives 0 for a name it does not know, so a
// misspelt role reads role 0 instead of failing here.
QVariant rowValue(SettingRowModel &rows, const QString &id, const char *role) {
    const QHash<int, QByteArray> names = rows.roleNames();
    for (int i = 0; i < rows.rowCount(); ++i) {
        if (rows.data(rows.index(i), Qt::UserRole).toString() != id)
            continue;
        return rows.data(rows.index(i), names.key(role));
    }
    // No row has this id: the invalid QVariant lets a test prove with isValid() that a row is
    // absent.
    return {};
}

} // namespace

TEST(SettingsPages, ARowChangeReachesItsProviderAndRedrawsOnlyThatRow) {
    SettingsWorld world;
    GeneralSettingsPageState page;
    page.setUp();
    // Both spies start after setUp, so the first fill of the rows is not counted.
    QSignalSpy reset(page.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(page.rows(), &QAbstractItemModel::dataChanged);
    page.change("allowLan", true);
    EXPECT_TRUE(world.patch().allowLan);
    EXPECT_EQ(rowValue(*page.rows(), "allowLan", "checked"), true);
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    // Zero-based position of the allowLan row. A row added or removed above it shifts this number.
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 7);
    // A change made elsewhere shows too.
    ClashConfig next = world.patch();
    // The copy was taken after allowLan was switched on. setValue replaces the whole record, so
    // starting from a default one would undo that change.
    next.mixedPort = 7999;
    world.providers->patchClashConfigProvider().setValue(next);
    EXPECT_EQ(rowValue(*page.rows(), "ports", "subtitle"), "7999");
    // A dismissed dialog writes nothing.
    page.change("globalUa", QVariant());
    page.change("logLevel", QVariant());
    // Comparing the whole record, not just the two fields, also catches a dismissal that writes
    // somewhere else in it.
    EXPECT_EQ(world.patch(), next);
    page.change("testUrl", "https://127.0.0.1/generate_204");
    // The test URL belongs to the app settings, not to the core's config record that the changes
    // above went to.
    EXPECT_EQ(world.providers->appSettingProvider().state().testUrl, "https://127.0.0.1/generate_204");
    page.dispose();
}

TEST(SettingsPages, TheOpenControllersSecretIsShownMaskedAndCopiedWhole) {
    SettingsWorld world;
    // The pattern 0123…cdef occurs twice in these 32 characters, so the checks below tell the
    // shown tail "cdef" from a leak of either "0123".
    const QString secret = QStringLiteral("0123456789abcdef0123456789abcdef");
    QStringList copied, shown;
    world.services.controllerSecret = [secret]() -> QCoro::Task<QString> { co_return secret; };
    world.services.copyText = [&](const QString &text) { copied << text; };
    world.services.showMessage = [&](const QString &text) { shown << text; };
    GeneralSettingsPageState page;
    page.setUp();
    // The secret comes from a coroutine. Running the loop first means that the row's absence below
    // is due to the closed controller and not to a secret still on its way.
    settle();
    // Closed: no secret to show.
    EXPECT_FALSE(rowValue(*page.rows(), "controllerSecret", "kind").isValid());
    page.change("externalController", true);
    EXPECT_EQ(rowValue(*page.rows(), "controllerSecret", "kind"), "copy");
    const QString subtitle = rowValue(*page.rows(), "controllerSecret", "subtitle").toString();
    EXPECT_TRUE(subtitle.endsWith("cdef")) << subtitle.toStdString();
    EXPECT_FALSE(subtitle.contains("0123")) << subtitle.toStdString();
    // The row's value role must not carry the plain secret either, even though the visible
    // subtitle is masked.
    EXPECT_NE(rowValue(*page.rows(), "controllerSecret", "value"), secret);
    page.copy("controllerSecret");
    page.copy("allowLan"); // not a row to copy
    // One entry in each list covers both calls: the secret was copied in full, and the copy asked
    // for on allowLan put nothing on the clipboard and showed no message.
    EXPECT_EQ(copied, QStringList{secret});
    EXPECT_EQ(shown, QStringList{"Controller secret copied"});
    page.change("externalController", false);
    EXPECT_FALSE(rowValue(*page.rows(), "controllerSecret", "kind").isValid());
    page.dispose();
}

TEST(SettingsPages, ApplicationSwitchesTwiceTapped) {
    SettingsWorld world;
    ApplicationSettingsPageState page;
    page.setUp();
    // Works as the end state because closeConnections starts out true: off and on again must give
    // back an equal record, with no other field touched on the way.
    const AppSettingProps before = world.providers->appSettingProvider().state();
    page.change("closeConnections", false);
    EXPECT_FALSE(world.providers->appSettingProvider().state().closeConnections);
    page.change("closeConnections", true);
    EXPECT_EQ(world.providers->appSettingProvider().state(), before);
}

TEST(SettingsPages, ResetsAskFirst) {
    // Runs the same steps with the confirmation refused and then accepted, in a new world each
    // time, so the expectations can be written in terms of yes.
    for (const bool yes : {false, true}) {
        SettingsWorld world;
        world.confirmAnswer = yes;
        ClashConfig changed = world.patch();
        // The tun, DNS and VPN switches get values a reset would change, otherwise a reset that
        // did nothing would pass. The mixed port is the control: neither reset may touch it.
        changed.tun.enable = true;
        changed.tun.stack = TunStack::system;
        changed.dns.nameserver = {QStringLiteral("9.9.9.9")};
        changed.mixedPort = 7999;
        world.providers->patchClashConfigProvider().setValue(changed);
        VpnProps vpn;
        vpn.enable = false;
        vpn.accessControl.enable = true;
        world.providers->vpnSettingProvider().setValue(vpn);
        NetworkProps net;
        net.systemProxy = false;
        net.bypassDomain = {QStringLiteral("example.com")};
        world.providers->networkSettingProvider().setValue(net);

        BasicConfigPageState hub;
        hub.setUp();
        test::runTask(hub.resetNetworkTask());
        test::runTask(hub.resetDnsTask());
        // One question for each of the two resets, counted the same whether the answer is yes or
        // no.
        EXPECT_EQ(world.confirmations, 2);
        EXPECT_EQ(world.lastConfirmTitle, "Reset");
        // Tun was switched on above, so it stays on after a refusal and goes off after a confirmed
        // reset.
        EXPECT_EQ(world.patch().tun.enable, !yes);
        EXPECT_EQ(world.patch().dns == Dns{}, yes);
        EXPECT_EQ(world.patch().mixedPort, 7999);
        EXPECT_EQ(world.providers->vpnSettingProvider().state().enable, yes);
        // The network reset turns the VPN switch back on but keeps the access control stored in
        // the same record, so it cannot simply write a default VpnProps.
        EXPECT_TRUE(world.providers->vpnSettingProvider().state().accessControl.enable);
        // The network reset leaves the system proxy and its bypass list.
        EXPECT_EQ(world.providers->networkSettingProvider().state(), net);

        NetworkSettingsPageState network;
        network.setUp();
        test::runTask(network.resetBypassTask());
        // A confirmed reset replaces the single example.com with the 17 default entries; a refused
        // one leaves that single entry.
        EXPECT_EQ(world.providers->networkSettingProvider().state().bypassDomain.size(), yes ? 17 : 1);
        // Resetting the bypass list must not bring back the default of the switch stored beside
        // it.
        EXPECT_FALSE(world.providers->networkSettingProvider().state().systemProxy);
    }
}

TEST(SettingsPages, PortsDialogShowsTheHiddenFieldThatFails) {
    SettingsWorld world;
    ClashConfig c = world.patch();
    // Below the lowest port the dialog accepts, 1024, and in a field that is hidden while the
    // dialog is collapsed.
    c.socksPort = 12;
    world.providers->patchClashConfigProvider().setValue(c);
    PortsDialogState dialog;
    dialog.setUp();
    EXPECT_FALSE(dialog.expanded());
    EXPECT_FALSE(dialog.submit());
    // The failing field is hidden: the dialog opens its fields and writes nothing.
    EXPECT_TRUE(dialog.expanded());
    EXPECT_TRUE(dialog.tried());
    EXPECT_EQ(dialog.errors()[2], "Socks Port must be between 1024 and 49151");
    // The mixed port field was valid, but one bad field stops the whole submit, so nothing is
    // stored in part.
    EXPECT_EQ(world.patch(), c);
    // Index 2 is the socks port, as in errors() above. Zero lies outside 1024 to 49151 and is
    // still accepted, and it is stored as 0.
    dialog.setText(2, "0");
    dialog.setText(0, "7999");
    EXPECT_TRUE(dialog.submit());
    EXPECT_EQ(world.patch().mixedPort, 7999);
    EXPECT_EQ(world.patch().socksPort, 0);

    world.confirmAnswer = false;
    QSignalSpy closed(&dialog, &PortsDialogState::closeRequested);
    test::runTask(dialog.resetTask());
    // A refused reset neither closes the dialog nor alters the stored ports.
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(world.patch().mixedPort, 7999);
    world.confirmAnswer = true;
    test::runTask(dialog.resetTask());
    EXPECT_EQ(closed.count(), 1);
    // The confirmed reset writes to the provider itself; no submit follows it here.
    EXPECT_EQ(world.patch().mixedPort, 7890);
    // No title of its own: the tip dialog's.
    EXPECT_EQ(world.lastConfirmTitle, "tip");
}

TEST(SettingsPages, EditorsWriteTheirField) {
    SettingsWorld world;
    SettingsEditorPageState editor;
    editor.setField("dns.nameserverPolicy");
    editor.setUp();
    // The default policy supplies the three entries. This has to be an ASSERT because the move
    // below needs index 2 to exist.
    ASSERT_EQ(editor.entries().size(), 3);
    QVariantList entries = editor.entries();
    // The last entry moved to the top keeps that order.
    entries.move(2, 0);
    editor.changeEntries(entries);
    // The policy map keeps the order it was given: entries 0, 1, 2 become 2, 0, 1, so the former
    // last key now comes first.
    EXPECT_EQ(world.patch().dns.nameserverPolicy.begin()->first, "geosite:cn");
    EXPECT_EQ(editor.entries().first().toMap().value("key"), "geosite:cn");

    SettingsEditorPageState list;
    list.setField("dns.fakeIpFilter");
    list.setUp();
    // An empty list is a real edit and clears the filter; it is not treated like a dismissed
    // dialog.
    list.changeItems({});
    EXPECT_TRUE(world.patch().dns.fakeIpFilter.isEmpty());
    EXPECT_TRUE(list.items().isEmpty());
}

TEST(SettingsPages, AMovedMapEntryReachesTheProvidersOnceWithEveryEntry) {
    for (const QString field : {QStringLiteral("hosts"), QStringLiteral("dns.nameserverPolicy")}) {
        SCOPED_TRACE(field.toStdString());
        SettingsWorld world;
        SettingsEditorPageState editor;
        editor.setField(field);
        editor.setUp();
        // Hosts are filled here to get three entries to move, while the nameserver policy already
        // has three by default.
        if (field == "hosts")
            editor.changeEntries({QVariantMap{{"key", "a.test"}, {"value", "127.0.0.1"}},
                                  QVariantMap{{"key", "b.test"}, {"value", "127.0.0.2"}},
                                  QVariantMap{{"key", "c.test"}, {"value", "127.0.0.3"}}});
        // Returns a copy, so the maps kept in before and seen do not change when the provider
        // moves on to a new record.
        const auto mapIn = [&](const ClashConfig &c) {
            return field == "hosts" ? c.hosts : c.dns.nameserverPolicy;
        };
        const OrderedMap<QString> before = mapIn(world.patch());
        ASSERT_EQ(before.size(), 3);
        std::vector<OrderedMap<QString>> seen;
        // Listening starts after the hosts are filled, so that write is not counted. The
        // subscription is declared after seen, which its callback writes to, and is therefore
        // destroyed before it.
        const Subscription sub = world.providers->patchClashConfigProvider().listen(
            [&](const std::optional<ClashConfig> &, const ClashConfig &next) {
                seen.push_back(mapIn(next));
            });
        QVariantList entries = editor.entries();
        entries.move(2, 0);
        editor.changeEntries(entries);
        // One update, in the new order, with no entry lost on the way.
        ASSERT_EQ(seen.size(), 1u);
        // The two maps hold the same entries, so this passes only because comparing them takes
        // order into account. For hosts, a, b, c has become c, a, b.
        EXPECT_NE(seen.front(), before);
        EXPECT_EQ(seen.front().size(), 3);
        EXPECT_EQ(seen.front().begin()->first, std::next(before.begin(), 2)->first);
        // The same order again is no change.
        editor.changeEntries(entries);
        // The count stays at one because an equal record does not notify the listeners again.
        EXPECT_EQ(seen.size(), 1u);
    }
}

TEST(SettingsPages, LanguageChoiceIgnoresADismissal) {
    SettingsWorld world;
    ToolsPageState tools;
    tools.setUp();
    EXPECT_EQ(tools.languageText(), "Default");
    tools.chooseLocale("ja");
    EXPECT_EQ(world.providers->appSettingProvider().state().locale, QStringLiteral("ja"));
    tools.chooseLocale(QVariant());
    EXPECT_EQ(world.providers->appSettingProvider().state().locale, QStringLiteral("ja"));
    tools.chooseLocale("");
    // Choosing the default empties the optional, whereas the dismissal before it left "ja" in
    // place.
    EXPECT_FALSE(world.providers->appSettingProvider().state().locale);
    EXPECT_EQ(tools.localeOptionTexts(), (QStringList{"Default", "English", "日本語", "Русский", "简体中文"}))
        << "each language by its own name";
}

TEST(SettingsPages, ThemeSettingsWriteTheThemeRecord) {
    SettingsWorld world;
    ThemeSettingsPageState theme;
    theme.setUp();
    SnackSpy snacks(&theme);
    theme.setThemeMode("dark");
    EXPECT_EQ(world.providers->themeSettingProvider().state().themeMode, AppThemeMode::dark);
    // The reference is kept across all the colour changes below, so the model has to be updated in
    // place and not replaced.
    RowListModel &swatches = *theme.swatchesModel();
    theme.addCustomColor(QColor::fromRgba(0x80123456));
    // The picked colour's alpha of 0x80 is raised to 0xFF before it is stored, so a theme colour
    // is opaque.
    EXPECT_EQ(world.providers->themeSettingProvider().state().primaryColor, 0xFF123456u);
    EXPECT_EQ(theme.swatches().size(), 8);
    // The model follows the theme record: the new colour is its last row, chosen.
    EXPECT_EQ(swatches.count(), 8);
    EXPECT_TRUE(swatches.rows().last().value("selected").toBool());
    EXPECT_EQ(swatches.rows().last().value("color").value<QColor>(), QColor::fromRgba(0xFF123456));
    theme.resetColor();
    EXPECT_TRUE(theme.isDefaultColor());
    EXPECT_EQ(theme.themeColor(), QColor::fromRgba(defaultPrimaryColor));
    // Still the seven defaults plus the added one: the reset changes the choice and keeps the
    // custom colour in the list.
    EXPECT_EQ(theme.swatches().size(), 8);
    // The header and the ticks agree: after the reset the default's swatch is
    // ticked, and the default stored (as a first start stores it) reads
    // "Default" too; another colour is the one ticked and not the default.
    const auto ticked = [&] {
        // Collects all the ticked rows, not the first one found, so comparing with a one-item list
        // also proves that no second swatch is ticked.
        QList<int> out;
        for (int i = 0; i < swatches.count(); ++i)
            if (swatches.rows()[i].value("selected").toBool())
                out << i;
        return out;
    };
    EXPECT_EQ(ticked(), QList<int>{0});
    theme.selectSwatch(0);
    EXPECT_EQ(world.providers->themeSettingProvider().state().primaryColor, defaultPrimaryColor);
    EXPECT_TRUE(theme.isDefaultColor());
    EXPECT_EQ(ticked(), QList<int>{0});
    theme.selectSwatch(3);
    EXPECT_FALSE(theme.isDefaultColor());
    EXPECT_EQ(ticked(), QList<int>{3});
    theme.resetColor();
    // Drops the message of the reset just above. The two that remain are from adding the colour
    // and the first reset, which also shows that selecting a swatch announces nothing.
    snacks.removeLast();
    ASSERT_EQ(snacks.count(), 2);
    EXPECT_EQ(snacks[0][0].value<Snack>().text, "Custom color added");
    EXPECT_EQ(snacks[1][0].value<Snack>().text, "Color reset to default");
    theme.setScale(1.12);
    // The scale snaps to steps of 0.05 from 0.8: 1.12 lies 6.4 steps up, which becomes 6 and gives
    // 1.10. The expected value is written as that sum so that the doubles compare equal.
    EXPECT_EQ(world.providers->themeSettingProvider().state().textScale, (TextScale{true, 0.8 + 6 * 0.05}));
    EXPECT_EQ(theme.percent(), 110);
}

TEST(SettingsPages, CustomColoursSurviveARestart) {
    Config config;
    // Appended to the seven default colours the new Config already has, hence nine below.
    config.themeProps.primaryColors << 0xFF010203 << 0xFF040506;
    SettingsWorld world(config);
    EXPECT_EQ(world.providers->themeSettingProvider().state().primaryColors.size(), 9);
    Config none;
    none.themeProps.primaryColors.clear();
    SettingsWorld empty(none);
    // An empty stored list is replaced by the defaults, so the page is not left without swatches.
    EXPECT_EQ(empty.providers->themeSettingProvider().state().primaryColors, defaultPrimaryColors());
}

TEST(SettingsPages, ColourPickerStartsFromTheColour) {
    ColorPickerDialogState picker;
    picker.setInitial(QColor::fromRgba(0xFF6366F1));
    EXPECT_EQ(picker.hex(), "#6366F1");
    // 0x63, the red byte of 6366F1, is 99. This colour is no preset, so no disc is marked at the
    // start.
    EXPECT_EQ(picker.red(), 99);
    for (const QVariant &p : picker.presets())
        EXPECT_FALSE(p.toMap().value("marked").toBool());
    // The discs are the model's rows; the mark moves as a change in place.
    RowListModel &discs = *picker.presetsModel();
    EXPECT_EQ(discs.count(), int(picker.presets().size()));
    QSignalSpy changed(&discs, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&discs, &QAbstractItemModel::rowsInserted);
    // The colour passes through 7966F1 and 7955F1, which match no preset, and reaches preset 9
    // with the last call, 795548. No disc was marked before, so there is none to unmark and one
    // dataChanged is expected in all.
    picker.setChannel(0, 0x79);
    picker.setChannel(1, 0x55);
    picker.setChannel(2, 0x48);
    EXPECT_TRUE(discs.rows()[9].value("marked").toBool());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 9);
    EXPECT_EQ(inserted.size(), 0);
    picker.pickPreset(0);
    EXPECT_EQ(picker.color(), QColor::fromRgba(0xFFF44336));
}

TEST(SettingsPages, PlanStyleIsStoredAndAnnounced) {
    SettingsWorld world;
    PlanStyleSettingsPageState page;
    // The style is not known until setUp has read it, and the page reports loading until then.
    EXPECT_TRUE(page.isLoading());
    page.setUp();
    EXPECT_FALSE(page.isLoading());
    EXPECT_EQ(page.style(), "modern");
    SnackSpy snacks(&page);
    page.applyStyle("classic");
    page.applyStyle("classic");
    EXPECT_EQ(world.prefs.value("plan_store_ui_style"), "classic");
    EXPECT_EQ(page.style(), "classic");
    // Applying the style already in use is announced again, so two calls give two messages.
    ASSERT_EQ(snacks.count(), 2);
    EXPECT_EQ(snacks[1][0].value<Snack>().text, "Switched to Classic style");
}

TEST(SettingsAppearance, TheWindowFollowsTheThemeAndLanguage) {
    SettingsWorld world;
    // A single instance shared by the whole process: it outlives this test's world, and what it
    // sets stays for the tests that follow.
    Appearance *appearance = Appearance::instance();
    // A desktop without a portal or gsettings: light.
    DesktopColorScheme noDesktop(QDBusConnection(QStringLiteral("none")), QString());
    appearance->follow(*world.providers, noDesktop);
    ThemeProps t = world.providers->themeSettingProvider().state();
    t.themeMode = AppThemeMode::dark;
    t.primaryColor = 0xFFF44336;
    t.pureBlack = true;
    t.textScale = TextScale{true, 1.2};
    world.providers->themeSettingProvider().setValue(t);
    // Lets queued work run before the theme is read.
    settle();
    EXPECT_TRUE(Theme::instance()->dark());
    EXPECT_TRUE(Theme::instance()->pureBlack());
    EXPECT_EQ(Theme::instance()->seedColor(), QColor::fromRgba(0xFFF44336));
    EXPECT_TRUE(appearance->textScaleEnabled());
    EXPECT_DOUBLE_EQ(appearance->userTextScale(), 1.2);

    world.providers->appSettingProvider().updateState([](AppSettingProps a) {
        a.locale = QStringLiteral("zh_CN");
        return a;
    });
    EXPECT_EQ(MessageLookup().localeName(), "zh_CN");
    world.providers->appSettingProvider().updateState([](AppSettingProps a) {
        // Back to English, since the language is shared state and other tests here compare with
        // English texts.
        a.locale = QStringLiteral("en");
        return a;
    });
    EXPECT_EQ(MessageLookup().localeName(), "en");
    // Left before the world goes.
    appearance->follow(*world.providers, noDesktop);
    // t still holds the record written above, so the mode is the one field that differs from what
    // is stored.
    t.themeMode = AppThemeMode::light;
    world.providers->themeSettingProvider().setValue(t);
    EXPECT_FALSE(Theme::instance()->dark());
}

TEST(SettingsUpdateCheck, AsksOnlyWhenOnAndOpensOnlyHttps) {
    // One case: what the settings, the server and the user answer, then how many checks and
    // questions that must lead to and which address is opened, if any.
    struct Run {
        bool enabled;
        nlohmann::json release;
        bool confirm;
        int checks;
        int asks;
        QString opened;
    };
    const nlohmann::json https{
        {"tag_name", "v9.0.0"}, {"body", "- faster"}, {"download_url", "https://127.0.0.1/app.exe"}};
    const nlohmann::json plain{
        {"tag_name", "v9.0.0"}, {"body", ""}, {"download_url", "http://127.0.0.1/app.exe"}};
    // In order: switched off, so no check; no release, so no question; refused, so nothing opened;
    // accepted, so the https address is opened; accepted with a plain http address, which is asked
    // about but not opened.
    for (const Run &r :
         {Run{false, https, true, 0, 0, {}}, Run{true, nullptr, true, 1, 0, {}},
          Run{true, https, false, 1, 1, {}}, Run{true, https, true, 1, 1, "https://127.0.0.1/app.exe"},
          Run{true, plain, true, 1, 1, {}}}) {
        int checks = 0;
        int asks = 0;
        QString opened;
        QString asked;
        // The callbacks refer to the locals above and to r, so the check must have finished before
        // this pass of the loop ends. runTask below sees to that.
        AutoUpdateCheck c{
            .enabled = [&] { return r.enabled; },
            .checkForRelease = [&]() -> QCoro::Task<std::optional<nlohmann::json>> {
                ++checks;
                // A null release in the table stands for the server having nothing newer.
                if (r.release.is_null())
                    co_return std::nullopt;
                co_return r.release;
            },
            .showDialog = [&](QString, QVariantMap properties) -> QCoro::Task<QVariant> {
                ++asks;
                // Title and message are joined because the version may appear in either of them.
                asked = properties.value("title").toString() + "|" + properties.value("message").toString();
                co_return QVariant(r.confirm);
            },
            .openUrl = [&](const QUrl &url) { opened = url.toString(); },
        };
        test::runTask(runAutoUpdateCheck(c));
        EXPECT_EQ(checks, r.checks);
        EXPECT_EQ(asks, r.asks);
        EXPECT_EQ(opened, r.opened);
        // Without a question asked stays empty, so the version is looked for only when the dialog
        // was shown.
        if (asks) {
            EXPECT_TRUE(asked.contains("v9.0.0")) << asked.toStdString();
        }
    }
}
