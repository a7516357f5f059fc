// The settings pages offscreen over the settings world, light and dark,
// without QML warnings; and the pages driven in the application's window:
// the tools page leads to the hub, the General page and the ports dialog,
// whose Submit moves the stored mixed port.

#include "l10n/app_messages.h"
#include "platform/linux/desktop_color_scheme.h"
#include "settings_world.h"
#include "support/qml_smoke.h"
#include "support/run_task.h"
#include "support/window_dialog_sets.h"
#include "ui/shell/session_state.h"
#include "ui/shell/theme/appearance.h"
#include "ui/widgets/dialogs.h"

#include <QQmlComponent>
#include <QQuickWindow>

#include <gtest/gtest.h>

// As the module is a static plugin, `import Kerravo.Ui` and the qrc paths used below depend on its
// being linked in by this line.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::SettingsWorld;

namespace {

// The pages the window makes find the window's dialogs in their families' sets.
const test::WindowDialogSets windowDialogSets;

} // namespace

namespace {

const char *const pages[] = {"pages/settings/ToolsPage.qml",
                             "pages/settings/BasicConfigPage.qml",
                             "pages/settings/GeneralSettingsPage.qml",
                             "pages/settings/NetworkSettingsPage.qml",
                             "pages/settings/DnsSettingsPage.qml",
                             "pages/settings/ApplicationSettingsPage.qml",
                             "pages/settings/ThemeManagementPage.qml",
                             "pages/settings/ThemeSettingsPage.qml",
                             "pages/settings/PlanStyleSettingsPage.qml"};

// Emits the item's clicked signal directly, so neither the pointer's position nor what lies on top
// of the item plays a part. The assertion returns from this helper alone: with a null item the
// test is marked as failed but goes on with its next step.
void click(QQuickItem *item) {
    ASSERT_NE(item, nullptr);
    QMetaObject::invokeMethod(item, "clicked");
    test::processEvents(10);
}

// The named item once the window shows it: a page or dialog opened by the
// previous click may take more than a turn of the loop to appear.
QQuickItem *shown(const test::QmlUi &ui, const char *name) {
    // The condition stores what it finds, so the item is at hand when the wait ends. If the time
    // runs out this is still null, which click() and the callers report as a failure.
    QQuickItem *found = nullptr;
    test::waitUntil([&] { return (found = ui.item(QString::fromLatin1(name))) != nullptr; }, 5000);
    return found;
}

} // namespace

TEST(SettingsSmoke, PagesLoadWithoutQmlProblemsInBothThemes) {
    for (const bool dark : {false, true}) {
        // The theme is held around the whole inner loop, while the world and the UI are made anew
        // for each page, so neither provider values nor collected warnings carry over.
        test::ThemeScope theme(dark);
        for (const char *path : pages) {
            SettingsWorld world;
            test::QmlUi ui;
            ASSERT_NE(ui.openPage(QString::fromLatin1(path), {720, 900}), nullptr) << path << "\n"
                                                                                   << ui.report();
            test::processEvents(10);
            EXPECT_TRUE(ui.problems().isEmpty()) << path << "\n" << ui.report();
        }
    }
}

TEST(SettingsSmoke, EditorsAndDialogsLoadWithoutQmlProblems) {
    // One world serves all the documents and dialogs of this test; the UI is new each time, so a
    // warning is reported with the field or dialog that caused it.
    SettingsWorld world;
    for (const char *field : {"hosts", "dns.nameserver"}) {
        test::QmlUi ui;
        const QByteArray doc =
            QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport Kerravo.Ui\n"
                           "ApplicationWindow { width: 600; height: 600; visible: true; "
                           "SettingsEditorPage { anchors.fill: parent; field: \"%1\" } DialogHost {} }")
                .arg(QLatin1String(field))
                .toUtf8();
        ASSERT_NE(ui.openDocument(doc), nullptr) << ui.report();
        test::processEvents(10);
        EXPECT_TRUE(ui.problems().isEmpty()) << field << "\n" << ui.report();
    }
    // The path is what Dialogs opens; the name is what the item is looked up by once it is shown.
    struct Dialog {
        const char *path;
        const char *name;
    };
    for (const Dialog &d : {Dialog{"pages/settings/PortsDialog.qml", "portsDialog"},
                            Dialog{"pages/settings/ColorPickerDialog.qml", "colorPickerDialog"}}) {
        const char *dialog = d.path;
        test::QmlUi ui;
        // The tools page is just the window behind the dialog, which is opened through Dialogs and
        // not by a click on the page.
        ASSERT_NE(ui.openPage(QStringLiteral("pages/settings/ToolsPage.qml"), {720, 900}), nullptr);
        const int id = Dialogs::instance()->open(QString::fromLatin1(dialog));
        test::processEvents(10);
        EXPECT_NE(ui.item(QString::fromLatin1(d.name)), nullptr) << dialog;
        // The dialog is closed by the id that open() returned, and the loop turns once more before
        // the warnings are read, so warnings raised while closing count too.
        Dialogs::instance()->finish(id);
        test::processEvents();
        EXPECT_TRUE(ui.problems().isEmpty()) << dialog << "\n" << ui.report();
    }
}

TEST(SettingsSmoke, InTheWindowTheToolsPageLeadsToThePortsDialogWhichMovesTheMixedPort) {
    SettingsWorld world;
    // The session state is one object for the whole process, so the last line of this test sets it
    // back for the tests that follow.
    SessionState::instance()->setLoggedIn(true);
    test::QmlUi ui;
    // The cast gives null both when the document did not load and when its root is not a window,
    // so one assertion covers the two cases.
    auto *window = qobject_cast<QQuickWindow *>(ui.open(QStringLiteral("shell/Main.qml")));
    ASSERT_NE(window, nullptr) << ui.report();
    test::processEvents(10);
    const QVariantMap forcePage{{QStringLiteral("forcePage"), true}};
    // Made with the window's own engine, because the window builds the page from this component.
    // It is declared after `ui` and so goes before the engine does.
    QQmlComponent tools(&ui.engine, QUrl(QStringLiteral("qrc:/Kerravo/Ui/pages/settings/ToolsPage.qml")));
    // A function written in QML takes its untyped parameters as QVariant, and invokeMethod matches
    // argument types exactly, so even the title and the map are wrapped.
    QMetaObject::invokeMethod(window, "showExtendPage", Q_ARG(QVariant, QVariant::fromValue(&tools)),
                              Q_ARG(QVariant, QStringLiteral("Tools")), Q_ARG(QVariant, QVariant(forcePage)));
    test::processEvents(10);
    // The clicks form a chain: the tools page brings the hub, the hub the General page, and its
    // ports row the dialog with portField0. Each shown() waits for what the click before it
    // opened, so the order cannot change.
    click(shown(ui, "toolsBasicConfig"));
    click(shown(ui, "hubGeneral"));
    click(shown(ui, "setting_ports"));
    QQuickItem *field = shown(ui, "portField0");
    ASSERT_NE(field, nullptr) << ui.report();
    field->setProperty("text", QStringLiteral("7999"));
    // Setting the text from code changes the property but does not emit textEdited, which a text
    // field sends for a user's typing. It is sent by hand so that the dialog takes 7999 as an
    // edit.
    QMetaObject::invokeMethod(field, "textEdited");
    test::processEvents();
    click(shown(ui, "portsSubmit"));
    EXPECT_EQ(world.patch().mixedPort, 7999);
    // Submit has to close the dialog as well as store the port; a dialog left open would count as
    // 1.
    EXPECT_EQ(Dialogs::instance()->openCount(), 0);
    // The General page shows the new port at once.
    EXPECT_TRUE(test::showsText(ui.item(QStringLiteral("generalSettingsPage")), QStringLiteral("7999")));

    // The language and the theme colour reach the running window.
    DesktopColorScheme noDesktop(QDBusConnection(QStringLiteral("none")), QString());
    // From here on changes in the providers are to reach the running theme and messages. The
    // colour scheme sits on a D-Bus connection name that the test does not connect, so the
    // desktop's own setting stays out of the result.
    Appearance::instance()->follow(*world.providers, noDesktop);
    world.providers->appSettingProvider().updateState([](AppSettingProps a) {
        a.locale = QStringLiteral("zh_CN");
        return a;
    });
    test::processEvents(10);
    EXPECT_TRUE(test::showsText(ui.item(QStringLiteral("generalSettingsPage")), appMessages().port()));
    // The expected label above comes from appMessages(), which follows the language itself. That
    // the English "Port" is gone shows that the catalogue really changed and that the open page
    // was written anew.
    EXPECT_FALSE(test::showsText(ui.item(QStringLiteral("generalSettingsPage")), QStringLiteral("Port")));
    ThemeProps t = world.providers->themeSettingProvider().state();
    t.primaryColor = 0xFFF44336;
    world.providers->themeSettingProvider().setValue(t);
    // Both sides read the number as alpha, red, green, blue: FF is the opaque alpha and F4, 43, 36
    // are the colour. The theme has to follow without a turn of the event loop.
    EXPECT_EQ(Theme::instance()->seedColor(), QColor::fromRgba(0xFFF44336));
    // The language and the colour live in objects shared by the process, so both are put back
    // before the test ends.
    world.providers->appSettingProvider().updateState([](AppSettingProps a) {
        a.locale = QStringLiteral("en");
        return a;
    });
    t.primaryColor = defaultPrimaryColor;
    world.providers->themeSettingProvider().setValue(t);
    test::processEvents();
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    SessionState::instance()->setLoggedIn(false);
}
