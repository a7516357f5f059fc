/*
 * Checks what the tray menu and the global hot keys do, with the desktop replaced by fakes. State
 * goes into Tray or HotKeyActionBinder, which hand menus, icons and callbacks to a fake facility;
 * the tests then call the stored callbacks as the desktop would on a click or a key press. Counts
 * kept by the fakes show when something was rebuilt or registered anew. The last two tests do
 * without fakes: one checks a table of key codes, the other the X11 facility when no display
 * answers.
 */
#include "platform/app_window.h"
#include "platform/hot_keys.h"
#include "platform/linux/xcb_hot_keys.h"
#include "platform/tray.h"

#include "l10n/app_messages.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

class FakeTrayFacility : public TrayFacility {
public:
    bool available() const override { return true; }
    void setIcon(const QString &path, const QString &toolTip) override {
        icons << path + QLatin1Char('|') + toolTip;
    }
    // Keeps every menu but only the newest callback, so choose() answers for the last menu set.
    // Its argument is a position in the item list, separators included.
    void setMenu(const QList<TrayMenuItem> &items, std::function<void(int)> chosen) override {
        menus << items;
        choose = std::move(chosen);
    }
    QStringList icons;
    QList<QList<TrayMenuItem>> menus;
    std::function<void(int)> choose;
};

// Turns a menu into text that can be compared in one go: a separator becomes "-", and a checked
// item gets a tick after its label.
QStringList labels(const QList<TrayMenuItem> &items) {
    QStringList out;
    for (const auto &item : items) {
        QString text = item.kind == TrayItemKind::separator ? QStringLiteral("-") : item.label;
        if (item.checked)
            text += QStringLiteral(" ✓");
        out << text;
    }
    return out;
}

// Gives the position that choose() expects, or -1 when the menu has no such item, as with TUN
// while the core is stopped.
int indexOf(const QList<TrayMenuItem> &items, TrayAction action) {
    for (int i = 0; i < items.size(); ++i)
        if (items[i].action == action)
            return i;
    return -1;
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override { AppMessages::load(*parseLocale(QStringLiteral("en"))); }
    // The loaded messages are shared by the whole process. One test switches to Chinese, and
    // without this the English labels expected elsewhere would depend on the test order.
    void TearDown() override { AppMessages::load(*parseLocale(QStringLiteral("en"))); }
};

TEST_F(TrayTest, MenuFollowsTheStateAndIsRebuiltOnlyOnAChange) {
    FakeTrayFacility facility;
    // The handlers are empty, which is fine here because no item is chosen.
    Tray tray(facility, {}, QStringLiteral("icon.png"));
    TrayState state;
    state.port = 7890;
    state.tunEnable = true;
    state.systemProxy = true;
    tray.onTrayState(state);
    // Core stopped: neither TUN nor System proxy, whatever their settings.
    EXPECT_EQ(labels(facility.menus.last()),
              (QStringList{"Show", "Start", "-", "Rule ✓", "Global", "Direct", "-", "Auto launch",
                           "Copying environment variables", "-", "Exit"}));
    EXPECT_EQ(facility.icons, QStringList{"icon.png|Kerravo"});

    tray.onTrayState(state);
    EXPECT_EQ(facility.menus.size(), 1);

    state.isStart = true;
    state.mode = Mode::global;
    state.autoLaunch = true;
    tray.onTrayState(state);
    EXPECT_EQ(labels(facility.menus.last()),
              (QStringList{"Show", "Stop", "-", "Rule", "Global ✓", "Direct", "-", "TUN ✓", "System proxy ✓",
                           "-", "Auto launch ✓", "Copying environment variables", "-", "Exit"}));

    // Only the locale changes: the same menu in the new language.
    AppMessages::load(*parseLocale(QStringLiteral("zh_CN")));
    // The messages are loaded before this state is sent, so the rebuilt labels come out in the new
    // language. The field itself has to change too: an equal state would not rebuild the menu.
    state.locale = QStringLiteral("zh_CN");
    tray.onTrayState(state);
    // Four states were sent, but the repeated one gave neither a menu nor an icon.
    ASSERT_EQ(facility.menus.size(), 3);
    EXPECT_EQ(facility.menus.last()[0].label, QStringLiteral("显示"));
    EXPECT_EQ(facility.icons.size(), 3);
}

TEST_F(TrayTest, ItemsRunTheirOperationAndTheCopiedCommandUsesTheMenusPort) {
    FakeTrayFacility facility;
    QStringList calls;
    TrayHandlers handlers;
    handlers.show = [&] { calls << "show"; };
    handlers.toggleStart = [&] { calls << "start"; };
    handlers.changeMode = [&](Mode m) { calls << "mode " + enumJsonText(m); };
    handlers.toggleTun = [&] { calls << "tun"; };
    handlers.toggleSystemProxy = [&] { calls << "proxy"; };
    handlers.toggleAutoLaunch = [&] { calls << "autoLaunch"; };
    handlers.exit = [&] { calls << "exit"; };
    handlers.afterAction = [&] { calls << "render"; };
    Tray tray(facility, handlers, {});
    TrayState state;
    // TUN and System proxy are in the menu only while the core runs, and the loop below needs
    // their positions.
    state.isStart = true;
    state.port = 7890;
    tray.update(state);
    // A copy, so the positions looked up below do not depend on what the facility stores later.
    const auto menu = facility.menus.last();
    for (const auto action : {TrayAction::show, TrayAction::start, TrayAction::tun, TrayAction::systemProxy,
                              TrayAction::autoLaunch, TrayAction::exit})
        facility.choose(indexOf(menu, action));
    // Counted from zero with the separator: Show, Stop, separator, Rule, Global. The mode entries
    // are told apart by position here.
    facility.choose(4); // "Global"
    // Every operation is followed by afterAction, recorded as "render", so seven choices give
    // fourteen entries.
    EXPECT_EQ(calls, (QStringList{"show", "render", "start", "render", "tun", "render", "proxy", "render",
                                  "autoLaunch", "render", "exit", "render", "mode global", "render"}));

    facility.choose(indexOf(menu, TrayAction::copyEnv));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("export all_proxy=\"http://127.0.0.1:7890\""));
    EXPECT_EQ(proxyEnvCommand(ProxyShell::powerShell, 7890),
              QStringLiteral("$env:all_proxy=\"http://127.0.0.1:7890\""));
}

class FakeHotKeys : public HotKeyFacility {
public:
    bool available() const override { return isAvailable; }
    QString unavailableReason() const override { return QStringLiteral("not available"); }
    void unregisterAll() override {
        ++unregisterCalls;
        registered.clear();
    }
    // An empty result means success, and other text is the reason for the failure. A refused key
    // is not added to the list, so its size counts the successes.
    QString registerHotKey(const QString &id, qint64 usage, const QList<KeyboardModifier> &modifiers,
                           std::function<void()> onKeyDown) override {
        if (usage == failingUsage)
            return QStringLiteral("taken");
        registered.append({id, usage, modifiers, std::move(onKeyDown)});
        return {};
    }
    struct Registration {
        QString id;
        qint64 usage;
        QList<KeyboardModifier> modifiers;
        std::function<void()> onKeyDown;
    };
    bool isAvailable = true;
    // The tests use no negative usage, so -1 lets every registration through.
    qint64 failingUsage = -1;
    int unregisterCalls = 0;
    QList<Registration> registered;
};

HotKeyAction hotKey(HotAction action, std::optional<qint64> key, QSet<KeyboardModifier> modifiers) {
    HotKeyAction a;
    a.action = action;
    a.key = key;
    a.modifiers = std::move(modifiers);
    return a;
}

class FakeWindow : public AppWindow {
public:
    void show() override { visible = true; }
    void hide() override { visible = false; }
    // Always holds a value here, so the toggle always knows which way to go.
    std::optional<bool> isVisible() const override { return visible; }
    bool visible = true;
};

TEST(HotKeys, OnlyCompleteActionsAreRegisteredAndAChangedListRegistersAllAnew) {
    FakeHotKeys facility;
    FakeWindow window;
    QStringList calls;
    HotKeyHandlers handlers;
    handlers.toggleStart = [&] { calls << "start"; };
    handlers.toggleWindowVisibility = [&] { toggleWindowVisibility(window); };
    handlers.cycleMode = [&] { calls << "mode"; };
    handlers.toggleSystemProxy = [&] { calls << "proxy"; };
    handlers.toggleTun = [&] { calls << "tun"; };
    HotKeyActionBinder binder(facility, [&](HotAction a) { handleHotKeyAction(a, handlers); });

    // A usage is the page number times 65536 plus the code on that page: page 7 with code 4 gives
    // 458756.
    const qint64 letterA = 7 * 65536 + 4;
    QList<HotKeyAction> actions{
        hotKey(HotAction::view, letterA, {KeyboardModifier::control, KeyboardModifier::alt}),
        hotKey(HotAction::start, std::nullopt, {KeyboardModifier::control}), // no key
        hotKey(HotAction::tun, letterA + 1, {}),                             // no modifier
        hotKey(HotAction::mode, letterA + 2, {KeyboardModifier::shift}),
    };
    binder.onHotKeyActions(actions);
    // The entries without a key or without a modifier are left out, so index 0 is the view action
    // and index 1 the mode action.
    ASSERT_EQ(facility.registered.size(), 2);
    EXPECT_EQ(facility.registered[0].usage, letterA);
    // Given as control, alt but expected as alt, control: a QSet has no order to rely on, so the
    // binder has to pass the modifiers on in a fixed one.
    EXPECT_EQ(facility.registered[0].modifiers,
              (QList<KeyboardModifier>{KeyboardModifier::alt, KeyboardModifier::control}));
    facility.registered[0].onKeyDown();
    EXPECT_FALSE(window.visible);
    facility.registered[0].onKeyDown();
    EXPECT_TRUE(window.visible);
    facility.registered[1].onKeyDown();
    EXPECT_EQ(calls, QStringList{"mode"});

    // Copied, because the fake clears its list when the keys are registered anew.
    const QString firstId = facility.registered[0].id;
    binder.onHotKeyActions(actions); // unchanged: nothing unregistered
    // The one call comes from the first list: the binder clears before registering even when
    // nothing is there yet.
    EXPECT_EQ(facility.unregisterCalls, 1);

    // Only the mode action changes, yet the view action gets a new id as well, since the whole
    // list is registered again.
    actions[3].modifiers = {KeyboardModifier::meta};
    binder.onHotKeyActions(actions);
    EXPECT_EQ(facility.unregisterCalls, 2);
    ASSERT_EQ(facility.registered.size(), 2);
    EXPECT_NE(facility.registered[0].id, firstId);
}

TEST(HotKeys, FailuresAndAMissingFacilityAreReported) {
    FakeHotKeys facility;
    HotKeyActionBinder binder(facility, {});
    const qint64 letterA = 7 * 65536 + 4;
    facility.failingUsage = letterA;
    const QList<HotKeyAction> actions{hotKey(HotAction::view, letterA, {KeyboardModifier::control}),
                                      hotKey(HotAction::tun, letterA + 1, {KeyboardModifier::control})};
    // Lists the reasons of failed registrations only; the key that worked is not mentioned.
    EXPECT_EQ(binder.updateHotKeys(actions), QStringList{"taken"});
    EXPECT_EQ(facility.registered.size(), 1); // the other one stays
    facility.isAvailable = false;
    // The same list as before is tried again and reported again, so updateHotKeys does not skip an
    // unchanged list as onHotKeyActions does.
    EXPECT_EQ(binder.updateHotKeys(actions), QStringList{"not available"});
    // With no actions there is nothing to register, so a missing facility is not reported.
    EXPECT_TRUE(binder.updateHotKeys({}).isEmpty());
}

TEST(HotKeys, KeyCodesOfTheKeyboardPage) {
    struct Case {
        qint64 usage;
        std::optional<int> evdev;
    };
    // 458793 is page 7 with code 41, written as one number. The entries without a result lie just
    // past F24, on another page with the same low part as A, and below the first letter.
    const Case cases[] = {
        {7 * 65536 + 4, 30},     // A
        {7 * 65536 + 0x1d, 44},  // Z
        {7 * 65536 + 0x27, 11},  // 0
        {458793, 1},             // Escape
        {7 * 65536 + 0x3a, 59},  // F1
        {7 * 65536 + 0x45, 88},  // F12
        {7 * 65536 + 0x52, 103}, // Up
        {7 * 65536 + 0x73, 194}, // F24
        {7 * 65536 + 0x74, std::nullopt},
        {12 * 65536 + 4, std::nullopt}, // another page
        {7 * 65536 + 1, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(evdevKeyCode(c.usage), c.evdev) << c.usage;
}

TEST(HotKeys, WithoutAnX11DisplayTheyAreNotAvailable) {
    XcbHotKeys facility(QByteArrayLiteral(":65000")); // no server answers there
    EXPECT_FALSE(facility.available());
    EXPECT_TRUE(
        facility.unavailableReason().startsWith(QStringLiteral("Global hot keys are not available: ")));
    HotKeyActionBinder binder(facility, {});
    const QList<HotKeyAction> actions{hotKey(HotAction::view, 7 * 65536 + 4, {KeyboardModifier::control})};
    // The binder passes on the facility's own reason, once and unchanged.
    EXPECT_EQ(binder.updateHotKeys(actions), QStringList{facility.unavailableReason()});
}

} // namespace
