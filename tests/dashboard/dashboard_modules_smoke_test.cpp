// The home page's modules, their previews and the node picker as QML: loaded
// offscreen without a QML warning, light and dark; under an X server (the
// screenshot run) the same window is grabbed to PNG files for looking at.

#include "../account/account_fakes.h"

#include "l10n/message_lookup.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/network_detection.h"
#include "state/providers/provider_container.h"
#include "support/cut_texts.h"
#include "support/qml_smoke.h"
#include "support/quiet_services.h"
#include "support/run_task.h"
#include "ui/pages/dashboard/dashboard_services.h"

#include <QBuffer>
#include <QHttpServer>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <iostream>

// A QML module linked in as a static library needs this import; without it the linker can drop the
// plugin, and the Kerravo.Ui import in the generated window would not resolve.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::findItem;

namespace {

// The application the modules read: a signed-in session on the fake panel,
// and providers with groups, a selection, delays and a traffic sample.
struct App {
    test::FakeAccount f;
    QTemporaryDir dir;
    // Members are built in declaration order and several point at earlier ones: the debouncer
    // takes the fake clock, the preferences file lies in the temporary directory, and the global
    // state uses both. Keep this order; destruction runs through it backwards.
    Debouncer debouncer{&f.clock};
    Preferences preferences{dir.filePath(QStringLiteral("shared_preferences.json"))};
    GlobalState gs{preferences, &f.clock, &debouncer};
    // Created in the constructor body, not as a plain member, because the global state must have
    // its config and app state first. Being declared after the global state, it is also destroyed
    // before it.
    std::unique_ptr<ProviderContainer> p;
    // The flag-image service: a two-stripe flag for any code.
    QHttpServer flags;
    quint16 flagPort = 0;

    // The node count must be at least 2, since the Auto group selects the second node. The smoke
    // test's paging numbers rely on the default of 60.
    explicit App(int nodes = 60) {
        MessageLookup().load(QStringLiteral("en"));
        // The figures give the footer text the smoke test expects: 6 GiB up plus 76 GiB down is 82
        // GiB of 100 GiB, so 82%, and a reset price of 1000 is shown as CN¥10.00.
        f.subscription = {{"plan_id", 2},
                          {"transfer_enable", 107374182400LL},
                          {"u", 6442450944LL},
                          {"d", 81604378624LL},
                          {"expired_at", 1830000000},
                          {"plan", {{"name", "Standard"}, {"reset_price", 1000}}}};
        // The fake clock goes in before the login and before the providers are made, so whatever
        // asks for the shared clock from here on gets the fake one.
        Clock::setInstance(&f.clock);
        f.services.session = *f.session;
        installed.emplace(&f.services);
        // The login is run to its end here, so the session is already settled when the first
        // window is loaded.
        test::runTask(f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));

        gs.setConfig(Config{});
        gs.setAppState(AppState{});
        p = std::make_unique<ProviderContainer>(gs, &f.clock);
        ProviderContainer::setCurrent(p.get());
        Group proxy;
        proxy.name = QStringLiteral("Proxy");
        proxy.now = QStringLiteral("Hong Kong 01");
        const QStringList places{"Hong Kong", "Tokyo", "Singapore", "Los Angeles", "Frankfurt"};
        // The five places repeat with a rising number: node 0 is Hong Kong 01, node 5 is Hong Kong
        // 02 and node 59 is Frankfurt 12. Node 0 must keep its name, as the Proxy group's
        // selection refers to it.
        for (int i = 0; i < nodes; ++i)
            proxy.all.append(Proxy{QStringLiteral("%1 %2")
                                       .arg(places[i % places.size()])
                                       .arg(i / 5 + 1, 2, 10, QLatin1Char('0')),
                                   i % 2 ? QStringLiteral("Trojan") : QStringLiteral("Shadowsocks"),
                                   std::nullopt});
        Group autoGroup;
        autoGroup.name = QStringLiteral("Auto");
        autoGroup.type = GroupType::URLTest;
        autoGroup.all = proxy.all.mid(0, 4);
        autoGroup.now = proxy.all[1].name;
        Group global;
        global.name = QStringLiteral("GLOBAL");
        global.all = {Proxy{QStringLiteral("Proxy"), QStringLiteral("Selector"), std::nullopt}};
        // GLOBAL is put first on purpose: the smoke test expects the picker to offer only Proxy
        // and Auto as tabs.
        p->groupsProvider().setValue({global, proxy, autoGroup});
        DelayMap delays;
        QMap<QString, DelayEntry> byName;
        // Every fourth node gets -1, a failed test, and the rest get 80 to 979. Node 1 gets 80 +
        // 37 = 117, node 3 fails, and node 25 wraps round: 925 % 900 = 25, so 105. The delay check
        // in the smoke test needs both kinds.
        for (int i = 0; i < nodes; ++i)
            byName.insert(proxy.all[i].name, DelayEntry(i % 4 == 3 ? -1 : 80 + i * 37 % 900));
        // The delays are keyed first by test URL, then by node name. Taking the URL from the
        // provider keeps the key equal to the one it resolves when no URL is given.
        delays.insert(p->getRealTestUrlProvider(std::nullopt).state(), byName);
        p->delayDataSourceProvider().setValue(delays);
        BoundedList<Traffic> traffics = p->trafficsProvider().state().copy();
        // The first number is the upload: 2516582 / 1048576 is just under 2.4, which the smoke
        // test reads as 2.40MB/s.
        traffics.add(Traffic{Number(2516582), Number(16567500)});
        p->trafficsProvider().setValue(traffics);
        flags.route("/w40/<arg>", [](const QString &) {
            QImage image(40, 27, QImage::Format_RGB32);
            image.fill(Qt::white);
            // The painter is a temporary that ends with this statement, so painting is finished
            // before the image is saved below. The top 13 of 27 rows turn red and the rest stay
            // white.
            QPainter(&image).fillRect(0, 0, 40, 13, QColor(0xBC002D));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return QHttpServerResponse("image/png", png);
        });
        // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
        // chosen port is passed on to the service override and to the window's QML.
        flagPort = flags.listen(QHostAddress::LocalHost, 0);
        // The current address module asks the local flag service from the
        // first frame on, not the default public one.
        DashboardServices dashboard = test::quiet<DashboardServices>();
        dashboard.flagServiceUrl = [port = flagPort] {
            return QStringLiteral("http://127.0.0.1:%1").arg(port);
        };
        dashboardInstalled.emplace(std::move(dashboard));
        NetworkDetection::instance().state().setValue(
            NetworkDetectionState{false, IpInfo{QStringLiteral("203.0.113.7"), QStringLiteral("JP")}});
    }
    // Although written below the constructor, these members exist before its body runs, which is
    // why it can emplace them. Being declared last, they are also destroyed before the flag
    // server, the providers and the fake account.
    std::optional<AccountPageServices::Override> installed;
    std::optional<DashboardPageServices::Override> dashboardInstalled;
    ~App() {
        // The global pointers are cleared in the body because the container and the clock are
        // destroyed only after it, as members. Otherwise the current container and the shared
        // clock would point at dead objects between one App and the next.
        ProviderContainer::setCurrent(nullptr);
        installed.reset();
        Clock::setInstance(nullptr);
    }
    void settle(int ms) { test::renderFrames(ms, &f.clock); }
};

// Each name is a file stem used twice, with Module.qml and with Preview.qml, so a new entry needs
// both files.
const char *const modules[] = {"SubscriptionCard", "TrafficDisplay",     "LocationSelector",
                               "ModeSelector",     "SubscriptionBanner", "TunSwitch"};

// A window with every module, the current address and every preview.
QByteArray windowDocument(int width, int height, quint16 flagPort) {
    QString items;
    for (const char *m : modules)
        items += QStringLiteral(
                     "Loader { Layout.fillWidth: true; source: \"qrc:/Kerravo/Ui/pages/dashboard/modules/"
                     "%1Module.qml\" }\n")
                     .arg(QLatin1String(m));
    // The address module is loaded apart from the list because it needs properties set. onLoaded
    // runs once the item exists, so its first bindings have been evaluated without these values.
    items +=
        QStringLiteral("Loader { Layout.alignment: Qt.AlignHCenter; source: "
                       "\"qrc:/Kerravo/Ui/pages/dashboard/modules/CurrentAddressModule.qml\"; "
                       "onLoaded: { item.flagServiceUrl = \"http://127.0.0.1:%1\"; item.isRunning = true; "
                       "item.startTime = new Date(0) } }\n")
            .arg(flagPort);
    QString previews;
    for (const char *m : modules)
        previews +=
            QStringLiteral("Rectangle { Layout.fillWidth: true; implicitHeight: 80; radius: 12; clip: true; "
                           "color: Theme.surfaceContainerLow; Loader { anchors.fill: parent; source: "
                           "\"qrc:/Kerravo/Ui/pages/dashboard/modules/%1Preview.qml\" } }\n")
                .arg(QLatin1String(m));
    // Above a width of 800 the two columns share a row: at 1100 the flow is 1068 wide and each
    // column (1068 - 16) / 2 = 526, which with the spacing fills it exactly. At 420 each column
    // takes the full 388 and the previews fall below the modules.
    return QStringLiteral(
               "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\n"
               "import QtQuick.Layouts\nimport Kerravo.Ui\n"
               "ApplicationWindow { id: window; width: %1; height: %2; visible: true; color: Theme.surface;\n"
               "Material.theme: Theme.dark ? Material.Dark : Material.Light;\n"
               "Material.accent: Theme.primary; Material.primary: Theme.primary;\n"
               "function currentPageStack() { return stack }\n"
               "StackView { id: stack; anchors.fill: parent; initialItem: Flickable {\n"
               "contentHeight: column.implicitHeight + 32; clip: true\n"
               "Flow { id: column; x: 16; y: 16; width: window.width - 32; spacing: 16\n"
               "ColumnLayout { width: window.width > 800 ? (column.width - 16) / 2 : column.width; spacing: "
               "12\n"
               "%3}\n"
               "ColumnLayout { width: window.width > 800 ? (column.width - 16) / 2 : column.width; spacing: "
               "12\n"
               "%4} } } } }\n")
        .arg(width)
        .arg(height)
        .arg(items, previews)
        .toUtf8();
}

// The watch is declared after the engine and so exists before the constructor loads anything;
// problems during loading are caught too. The window pointer is borrowed from the engine's root
// objects and stays null when loading fails, so tests must check it first.
struct Window {
    QQmlApplicationEngine engine;
    test::QmlProblemWatch watch{engine};
    QQuickWindow *window = nullptr;

    Window(int width, int height, quint16 flagPort) {
        test::prepareEngine(engine);
        engine.loadData(windowDocument(width, height, flagPort));
        if (!engine.rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    }
    QStringList problems() const { return watch.problems({}); }
    // Opens the node picker the way a tap on the location card does.
    QObject *openPicker() {
        QQuickItem *module = findItem(window->contentItem(), QStringLiteral("locationSelectorModule"));
        if (!module)
            return nullptr;
        // If the call fails, the variant stays empty and the result is null, just as when the
        // module is not found; callers assert on that.
        QVariant sheet;
        QMetaObject::invokeMethod(module, "openPicker", Q_RETURN_ARG(QVariant, sheet));
        return sheet.value<QObject *>();
    }
};

} // namespace

TEST(DashboardModulesSmoke, ModulesPreviewsAndThePickerLoadWithoutQmlProblems) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Theme::instance()->setDark(dark);
        App app;
        // The window is declared after App and so is destroyed first, while the providers and
        // services its QML reads are still alive.
        Window w(420, 1400, app.flagPort);
        ASSERT_NE(w.window, nullptr) << w.problems().join('\n').toStdString();
        app.settle(200);
        QQuickItem *root = w.window->contentItem();
        for (const char *name : {"subscriptionCardModule", "trafficDisplayModule", "locationSelectorModule",
                                 "modeSelectorModule", "tunSwitchModule", "currentAddressDisplay"})
            EXPECT_NE(findItem(root, QString::fromLatin1(name)), nullptr) << name;
        EXPECT_EQ(findItem(root, QStringLiteral("subscriptionFooterText"))->property("text").toString(),
                  QStringLiteral("Traffic used 82%, tap to reset (CN¥10.00)"));
        EXPECT_EQ(findItem(root, QStringLiteral("locationTitle"))->property("text").toString(),
                  QStringLiteral("Proxy"));
        EXPECT_EQ(findItem(root, QStringLiteral("speed_uploadSpeed"))->property("text").toString(),
                  QStringLiteral("2.40MB/s"));
        // A signed-in user with a plan sees no banner.
        EXPECT_FALSE(findItem(root, QStringLiteral("subscriptionBannerModule"))->isVisible());

        QObject *sheet = w.openPicker();
        ASSERT_NE(sheet, nullptr);
        app.settle(300);
        auto *selector = sheet->property("selector").value<QObject *>();
        ASSERT_NE(selector, nullptr);
        EXPECT_EQ(selector->property("tabs").toStringList(), (QStringList{"Proxy", "Auto"}));
        // Of the 60 nodes, 10 are still held back when the picker opens; one loadMore must bring
        // in the rest.
        EXPECT_EQ(selector->property("remaining").toInt(), 10);
        QMetaObject::invokeMethod(selector, "loadMore");
        app.settle(100);
        EXPECT_EQ(selector->property("remaining").toInt(), 0);
        // A failed test shows the speed icon alone, with no text beside it.
        {
            int failed = 0;
            int measured = 0;
            // Both helpers are std::function objects because they call themselves through the
            // captured name, which a lambda held in an auto variable cannot do.
            const std::function<void(QQuickItem *, QStringList &)> texts = [&](QQuickItem *item,
                                                                               QStringList &out) {
                if (!item->isVisible())
                    return;
                // Words only: an icon is one glyph of the icon font.
                if (item->inherits("QQuickText") && item->property("text").toString().size() > 2)
                    out << item->property("text").toString();
                for (QQuickItem *child : item->childItems())
                    texts(child, out);
            };
            const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (!item->isVisible())
                    return;
                if (item->objectName() == u"delayArea") {
                    QStringList shown;
                    texts(item, shown);
                    EXPECT_FALSE(shown.contains(QStringLiteral("Timeout")));
                    (shown.isEmpty() ? failed : measured)++;
                    return;
                }
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            // The search starts at the sheet's own content item, since a popup's content is shown
            // in an overlay and not below the page's items.
            walk(sheet->property("contentItem").value<QQuickItem *>());
            EXPECT_GT(failed, 0);
            EXPECT_GT(measured, 0);
        }
        // The tab bar follows the picker's tab.
        selector->setProperty("currentTab", 1);
        app.settle(100);
        QQuickItem *tabs =
            findItem(sheet->property("contentItem").value<QQuickItem *>(), QStringLiteral("groupTabs"));
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->property("currentIndex").toInt(), 1);
        QMetaObject::invokeMethod(sheet, "close");
        app.settle(300);
        // Checked after the sheet has closed and more frames have run, so warnings raised while
        // closing count as well.
        EXPECT_TRUE(w.problems().isEmpty()) << w.problems().join('\n').toStdString();
    }
    // The theme object outlives App and Window, and the language test below relies on the light
    // theme without setting it.
    Theme::instance()->setDark(false);
}

TEST(DashboardModulesScreenshots, ModulesAndThePickerInLightAndDark) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const bool dark : {false, true}) {
        // Two themes by two widths, with a picture of the page and one of the picker each, make
        // eight files. Theme and label are both in the file name, so no run overwrites another.
        for (const auto &[width, height, label] :
             {std::tuple{1100, 800, "desktop"}, std::tuple{420, 1400, "narrow"}}) {
            Theme::instance()->setDark(dark);
            App app;
            Window w(width, height, app.flagPort);
            ASSERT_NE(w.window, nullptr);
            app.settle(1200);
            const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
            EXPECT_TRUE(w.window->grabWindow().save(
                test::screenshotDir() +
                QStringLiteral("/dashboard-modules-%1-%2.png").arg(QLatin1String(label), mode)));
            QObject *sheet = w.openPicker();
            ASSERT_NE(sheet, nullptr);
            app.settle(1200);
            EXPECT_TRUE(w.window->grabWindow().save(
                test::screenshotDir() +
                QStringLiteral("/dashboard-selector-%1-%2.png").arg(QLatin1String(label), mode)));
            EXPECT_TRUE(w.problems().isEmpty()) << w.problems().join('\n').toStdString();
        }
    }
    Theme::instance()->setDark(false);
}

// The modules and the picker in the other languages' longer and wider words,
// light, desktop and narrow; the texts that do not fit are listed beside the
// pictures.
TEST(DashboardModulesScreenshots, JapaneseAndRussianInBothWidths) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const char *language : {"ja", "ru"}) {
        for (const auto &[width, height, label] :
             {std::tuple{1280, 800, "desktop"}, std::tuple{420, 1400, "narrow"}}) {
            App app;
            // The scope must come after App, whose constructor loads English, and before the
            // window, so that the first texts are already built in the chosen language.
            const test::LanguageScope scope{QString::fromLatin1(language)};
            Window w(width, height, app.flagPort);
            ASSERT_NE(w.window, nullptr);
            app.settle(1200);
            // Saves one picture under a name such as dashboard-modules-ja-narrow.png and prints
            // the cut texts with that name in front. Cut texts are only listed and do not fail the
            // test; a picture that cannot be saved does.
            const auto save = [&](const char *what) {
                const QString name =
                    QStringLiteral("dashboard-%1-%2-%3")
                        .arg(QLatin1String(what), QLatin1String(language), QLatin1String(label));
                EXPECT_TRUE(w.window->grabWindow().save(test::screenshotDir() + u'/' + name +
                                                        QStringLiteral(".png")));
                for (const QString &cut : test::cutTexts(w.window))
                    std::cout << name.toStdString() << ": " << cut.toStdString() << '\n';
            };
            save("modules");
            ASSERT_NE(w.openPicker(), nullptr);
            app.settle(1200);
            save("selector");
            EXPECT_TRUE(w.problems().isEmpty()) << w.problems().join('\n').toStdString();
        }
    }
}
