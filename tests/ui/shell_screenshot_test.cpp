// Grabs the window to PNG files for looking at by eye: the login placeholder
// and the home frame, light and dark, wide and narrow. Runs on an X server
// (xcb), where Qt Quick renders fully; elsewhere it is skipped.

#include "l10n/app_messages.h"
#include "l10n/message_lookup.h"
#include "support/qml_smoke.h"
#include "support/window_dialog_sets.h"
#include "ui/shell/session_state.h"
#include "ui/shell/theme/theme.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/snack.h"

#include <QQmlComponent>

#include <gtest/gtest.h>

// The QML module is linked in statically, so no plugin file is found at run time. The macro pulls
// its registration into this binary, and without it the documents could not resolve their import
// of Kerravo.Ui.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

// The pages the window makes find the window's dialogs in their families' sets.
const test::WindowDialogSets windowDialogSets;

} // namespace

namespace {

// Lets the window render its frames and finish its entrance animations.
void settle() {
    // A fixed stretch rather than a wait on a condition, so one helper serves pages, dialogs,
    // sheets and menus alike. An animation that outlasts it would be caught half way in the
    // picture, so lengthen this when an entrance gets slower.
    test::renderFrames(800);
}

} // namespace

// Takes six pictures, each from a freshly loaded window, so that neither a leftover message nor a
// QML problem of one shot can show up in the next.
TEST(ShellScreenshots, FrameInLightAndDark) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    MessageLookup().load(QStringLiteral("en"));

    // One picture to take: the name goes into the file name and the failure texts, the other
    // fields set up the window before the grab.
    struct Shot {
        const char *name;
        bool dark;
        bool loggedIn;
        QSize size;
    };
    // The narrow shot is 420 wide, below the 600 at which the home frame changes its side bar. The
    // tall one keeps the width of 1000 and adds 160 to the height.
    const Shot shots[] = {
        {"login-light", false, false, {1000, 680}},     {"login-dark", true, false, {1000, 680}},
        {"home-light", false, true, {1000, 680}},       {"home-dark", true, true, {1000, 680}},
        {"home-narrow-light", false, true, {420, 640}}, {"home-tall-light", false, true, {1000, 840}},
    };
    for (const Shot &shot : shots) {
        // Declared before ui and therefore destroyed after it, so the window spends its whole life
        // inside this theme.
        test::ThemeScope theme(shot.dark);
        // Set before Main.qml loads, because the session decides whether the login page or the
        // home frame comes first.
        SessionState::instance()->setLoggedIn(shot.loggedIn);
        test::QmlUi ui;
        // The cast gives null both when the document fails to load and when its root is not a
        // window, so one check below covers both.
        auto *window = qobject_cast<QQuickWindow *>(ui.open(QStringLiteral("shell/Main.qml")));
        ASSERT_NE(window, nullptr) << shot.name;
        window->resize(shot.size);
        // The home shots carry a message card as well. Parameters of a QML function without
        // declared types are QVariant to the meta-object system, hence the wrapping of the string.
        if (shot.loggedIn)
            QMetaObject::invokeMethod(window, "showMessage",
                                      Q_ARG(QVariant, QStringLiteral("Signed in as demo@example.com")));
        settle();
        EXPECT_TRUE(ui.saveScreenshot(QString::fromLatin1(shot.name))) << shot.name;
        // A picture can be saved although the QML reported problems while loading, so these are
        // checked separately, with the shot's name in the failure text.
        EXPECT_TRUE(ui.problems().isEmpty()) << shot.name << ": " << ui.report();
    }
    // The session is shared by the whole process. Signing out here gives the next test the state
    // it would have at the start.
    SessionState::instance()->setLoggedIn(false);
}

namespace {
// Opens the application window at the given size. The caller must have signed in first, otherwise
// the window starts on the login page. Returns null when loading fails, which the callers check
// before they go on.
QQuickWindow *openHome(test::QmlUi &ui, QSize size) {
    auto *window = qobject_cast<QQuickWindow *>(ui.open(QStringLiteral("shell/Main.qml")));
    if (window)
        window->resize(size);
    return window;
}

// Settles first and grabs afterwards, so a caller can open something and save at once. A failed
// save is reported with EXPECT, which lets the remaining pictures still be taken.
void save(const test::QmlUi &ui, const char *name) {
    settle();
    EXPECT_TRUE(ui.saveScreenshot(QString::fromLatin1(name))) << name;
}
} // namespace

// Three blocks with a window of their own: two dialogs over the home page, a side sheet, and a
// menu next to the tutorial. Closing a block destroys its window, so nothing opened in it reaches
// the next picture.
TEST(ShellScreenshots, DialogSideSheetPopupMenuAndTutorial) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    MessageLookup().load(QStringLiteral("en"));
    SessionState::instance()->setLoggedIn(true);

    {
        test::QmlUi ui;
        QQuickWindow *window = openHome(ui, {1000, 680});
        ASSERT_NE(window, nullptr);
        settle();
        // Nobody answers this question; the returned object is merely held until the block ends.
        auto answer = Dialogs::instance()->showTipDialog(QStringLiteral("Delete this profile?"));
        save(ui, "dialog-tip");
        // Opened while the question above is still unanswered, so both dialogs are up in this
        // picture. The value 30 differs from the default 60, which is the condition for the dialog
        // to offer Reset.
        Dialogs::instance()->open(QStringLiteral("widgets/InputDialog.qml"),
                                  {{"title", "Keep alive interval"},
                                   {"value", "30"},
                                   {"defaultValue", "60"},
                                   {"suffixText", "Seconds"}});
        save(ui, "dialog-input");
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
    {
        test::QmlUi ui;
        QQuickWindow *window = openHome(ui, {1000, 680});
        ASSERT_NE(window, nullptr);
        settle();
        // The component must come from the window's own engine to be used inside that window. It
        // is a local that outlives the grab, since the sheet is handed a plain pointer to it.
        QQmlComponent body(&ui.engine);
        body.setData(R"(
            import QtQuick
            import Kerravo.Ui
            Column {
                ActionTile { width: 360; title: "System proxy"; kind: "switch"; isChecked: true }
                ActionTile { width: 360; title: "Log level"; subtitle: "info"; kind: "choice" }
                ActionTile { width: 360; title: "Hosts"; kind: "page" }
            })",
                     QUrl());
        // The function is found by name and number of arguments, so the third one has to be passed
        // even though it is empty; in QML it arrives as undefined.
        QMetaObject::invokeMethod(window, "showAdaptiveSheet", Q_ARG(QVariant, QVariant::fromValue(&body)),
                                  Q_ARG(QVariant, QStringLiteral("Settings")), Q_ARG(QVariant, QVariant()));
        save(ui, "side-sheet");
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
    {
        test::QmlUi ui;
        // Menu and tutorial need neither a session nor the shell, so a small document shows them
        // side by side. The menu is opened through Qt.callLater, which puts the call off until the
        // event loop runs again, after the window has been completed.
        QQuickWindow *window = ui.openDocument(R"(
            import QtQuick
            import QtQuick.Controls
            import Kerravo.Ui
            ApplicationWindow {
                width: 1000; height: 680; visible: true
                color: Theme.surface
                PopupMenuBox {
                    id: box
                    objectName: "box"
                    x: 900; y: 20
                    ToolButton { contentItem: MaterialIcon { name: "more_vert" } }
                    popup: Component {
                        CommonPopupMenu {
                            items: [
                                { label: "Settings", icon: "settings" },
                                { label: "Providers", icon: "hub" },
                                { label: "Icon configuration", icon: "image" }
                            ]
                        }
                    }
                }
                UsageTutorialPage { x: 0; y: 0; width: 600; height: 680 }
                Component.onCompleted: Qt.callLater(function () { box.open(Qt.point(0, 20)) })
            })");
        ASSERT_NE(window, nullptr) << ui.report();
        save(ui, "popup-menu-and-tutorial");
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
    SessionState::instance()->setLoggedIn(false);
}

// The proxies page's sheets as the window opens them, titled: the icon
// configuration (its close button) and the providers (their update action
// and back arrow), light and dark, wide and narrow.
TEST(ShellScreenshots, ProxiesSheetsWithTheirTitles) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    MessageLookup().load(QStringLiteral("en"));
    SessionState::instance()->setLoggedIn(true);
    // Two themes, two sizes and two sheets give eight pictures, each from a new window.
    for (const bool dark : {false, true})
        for (const QSize size : {QSize(1000, 680), QSize(420, 640)})
            for (const char *opener : {"openIconConfiguration", "openProviders"}) {
                test::ThemeScope theme(dark);
                test::QmlUi ui;
                QQuickWindow *window = openHome(ui, size);
                ASSERT_NE(window, nullptr);
                settle();
                QQuickItem *entry = ui.item(QStringLiteral("nav_proxies"));
                ASSERT_NE(entry, nullptr) << ui.report();
                // Emitting the signal by name takes the same path as a click on the entry, without
                // depending on where the entry lies at this width.
                QMetaObject::invokeMethod(entry, "clicked");
                settle();
                QQuickItem *stack = ui.item(QStringLiteral("pageStack_proxies"));
                ASSERT_NE(stack, nullptr);
                QQuickItem *page = nullptr;
                // Index 0 is the bottom of the page stack, the proxies page itself, and that is
                // the object with the opener functions. The call is direct, so page is filled in
                // when it returns.
                QMetaObject::invokeMethod(stack, "get", Q_RETURN_ARG(QQuickItem *, page), Q_ARG(int, 0));
                ASSERT_NE(page, nullptr);
                QMetaObject::invokeMethod(page, opener);
                // Skipping four characters drops the word "open": "openIconConfiguration" becomes
                // "iconconfiguration", and at a width of 1000 the name starts with
                // "sheet-iconconfiguration-" and ends with "-wide". At 420 it ends with "-narrow".
                const QString name =
                    QStringLiteral("sheet-%1-%2-%3")
                        .arg(QString::fromLatin1(opener + 4).toLower(), test::themeName(dark),
                             size.width() > 600 ? QStringLiteral("wide") : QStringLiteral("narrow"));
                settle();
                EXPECT_TRUE(ui.saveScreenshot(name)) << name.toStdString();
                EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
            }
    SessionState::instance()->setLoggedIn(false);
}

// The window's dialogs, menu and message card in both looks, both widths and
// two languages: the log-out confirmation, the input dialog (its help and
// Reset), the entry dialog's labelled fields, the popup menu with a red
// entry, the message card and the side sheet.
TEST(ShellScreenshots, DialogsMenuAndMessageInBothLooksWidthsAndTwoLanguages) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    SessionState::instance()->setLoggedIn(true);
    // Eight combinations with nine pictures each: four of the shell's own messages and questions,
    // four dialogs and one menu, 72 in all.
    for (const char *language : {"en", "ru"}) {
        for (const bool dark : {false, true}) {
            for (const int width : {1000, 420}) {
                test::ThemeScope theme(dark);
                // The scope has to be in place before the texts below are asked for, because
                // appMessages() is read while the snacks and the dialog table are being built.
                test::LanguageScope scope{QString::fromLatin1(language)};
                // The two-argument call fills the first two places in one step and the chained one
                // fills the width, so a tag begins with "en-" and ends with "-1000", for example.
                // It keeps the combinations from overwriting one another's files.
                const QString tag =
                    QStringLiteral("%1-%2-%3").arg(QLatin1String(language), test::themeName(dark)).arg(width);
                // Settles, then saves under the name of the subject plus the tag of this
                // combination.
                const auto shoot = [&](test::QmlUi &ui, const char *what) {
                    settle();
                    EXPECT_TRUE(
                        ui.saveScreenshot(QStringLiteral("window-%1-%2").arg(QLatin1String(what), tag)));
                };
                {
                    test::QmlUi ui;
                    QQuickWindow *window = openHome(ui, {width, 680});
                    ASSERT_NE(window, nullptr);
                    QMetaObject::invokeMethod(
                        window, "showMessage",
                        Q_ARG(QVariant, QStringLiteral("Signed in as demo@example.com")));
                    settle();
                    shoot(ui, "message");
                    // A module toggled (narrow, primary, text alone), then the reset (primary, with its
                    // check).
                    SnackHub::instance().post(
                        nullptr, Snack::sized(QStringLiteral("primaryText"),
                                              appMessages().moduleHidden(QStringLiteral("TUN")), 60000, 200));
                    shoot(ui, "snack-toggle");
                    SnackHub::instance().post(
                        nullptr, Snack::of(QStringLiteral("primary"), appMessages().resetSuccess(), 60000));
                    shoot(ui, "snack-reset");
                    // Opens the question without confirming it, so the session stays signed in for
                    // the windows that follow.
                    QMetaObject::invokeMethod(ui.item(QStringLiteral("logoutButton")), "clicked");
                    shoot(ui, "logout");
                    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
                }
                // Built anew in each round, since several of the texts come from the catalogue in
                // the language of that round. The name ends up in the file name, the document and
                // its properties go to Dialogs unchanged.
                const struct {
                    const char *name;
                    const char *document;
                    QVariantMap properties;
                } dialogs[] = {
                    {"input",
                     "widgets/InputDialog.qml",
                     {{"title", "Listen"},
                      {"value", "not an address"},
                      {"defaultValue", "0.0.0.0:1053"},
                      {"helpText", appMessages().listenHelp(QStringLiteral("0.0.0.0:1053"))}}},
                    {"close-ticket",
                     "widgets/TipDialog.qml",
                     {{"title", appMessages().ticketCloseConfirmTitle()},
                      {"message", appMessages().ticketCloseConfirmMessage()},
                      {"confirmFill", QColor::fromRgba(0xFFF44336)},
                      {"radius", 16}}},
                    {"notice",
                     "pages/support/NoticeDialog.qml",
                     {{"notice", QVariantMap{{"id", 7}, {"title", "Maintenance"}, {"summary", "Tonight."}}}}},
                    {"entry",
                     "widgets/EntryInputDialog.qml",
                     {{"title", "Hosts"},
                      {"hasKey", true},
                      {"keyValue", "example.test"},
                      {"valueValue", "1.2.3.4, 5.6.7.8"}}},
                };
                for (const auto &dialog : dialogs) {
                    // A window for each dialog. Nothing here closes a dialog, so a shared window
                    // would pile them up.
                    test::QmlUi ui;
                    ASSERT_NE(openHome(ui, {width, 680}), nullptr);
                    settle();
                    Dialogs::instance()->open(QString::fromLatin1(dialog.document), dialog.properties);
                    shoot(ui, dialog.name);
                    EXPECT_TRUE(ui.problems().isEmpty()) << dialog.name << ": " << ui.report();
                }
                {
                    test::QmlUi ui;
                    // The width is filled in as text, and the button stands 60 from the right
                    // edge, at 940 in the wide window and at 360 in the narrow one. The labels
                    // come from Messages, so the menu follows the language of the round.
                    QQuickWindow *window = ui.openDocument(QStringLiteral(R"(
                        import QtQuick
                        import QtQuick.Controls
                        import Kerravo.Ui
                        ApplicationWindow {
                            width: %1; height: 680; visible: true
                            color: Theme.surface
                            PopupMenuBox {
                                id: box
                                x: parent.width - 60; y: 20
                                ToolButton { contentItem: MaterialIcon { name: "more_vert" } }
                                popup: Component {
                                    CommonPopupMenu {
                                        items: [
                                            { label: Messages.text("refresh"), icon: "refresh" },
                                            { label: Messages.text("ticketClose"), icon: "close", color: Theme.danger }
                                        ]
                                    }
                                }
                            }
                            Component.onCompleted: Qt.callLater(function () { box.open(Qt.point(0, 20)) })
                        })")
                                                               .arg(width)
                                                               .toUtf8());
                    ASSERT_NE(window, nullptr) << ui.report();
                    shoot(ui, "menu");
                    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
                }
            }
        }
    }
    // Leaves the shared session signed out for whichever test runs next.
    SessionState::instance()->setLoggedIn(false);
}
