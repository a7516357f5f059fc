#include "qml_smoke.h"

#include "l10n/message_lookup.h"
#include "ui/shell/session_state.h"
#include "ui/shell/title_bar_state.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_scaffold_state.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

// The catalogue as start-up leaves it.
const bool englishLoaded = [] {
    MessageLookup().load(QStringLiteral("en"));
    return true;
}();

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Walks the visual tree, which holds the delegates of repeaters too.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

QQuickItem *currentPage(QObject *root) {
    auto *stack = root->findChild<QQuickItem *>(QStringLiteral("routerStack"));
    return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
}

} // namespace

TEST(ShellSmoke, MainWindowOpensOnTheLoginPageAndFollowsTheSession) {
    SessionState::instance()->setLoggedIn(false);
    QQmlApplicationEngine engine;
    kerravo::test::QmlProblemWatch watch(engine);
    auto result = kerravo::test::loadQml(engine, QStringLiteral("shell/Main.qml"));
    settle();
    auto *window = qobject_cast<QQuickWindow *>(result.root);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Kerravo"));
    EXPECT_EQ(window->minimumSize(), QSize(380, 400));
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    ASSERT_NE(currentPage(window), nullptr);
    EXPECT_EQ(currentPage(window)->objectName(), "loginPage");

    // Signing in and out swaps the first page without any navigation call.
    SessionState::instance()->setLoggedIn(true);
    settle();
    EXPECT_EQ(currentPage(window)->objectName(), "homeFrame");
    SessionState::instance()->setLoggedIn(false);
    settle();
    EXPECT_EQ(currentPage(window)->objectName(), "loginPage");

    // "/home" by name without a session lands on the login page.
    QMetaObject::invokeMethod(window, "navigate", Q_ARG(QVariant, QStringLiteral("/home")));
    settle();
    EXPECT_EQ(currentPage(window)->objectName(), "loginPage");
    EXPECT_TRUE(watch.problems(result).isEmpty()) << watch.problems(result).join('\n').toStdString();
}

TEST(ShellSmoke, PagesOfTheShellLoadWithoutQmlProblems) {
    for (const char *page : {"shell/HomeFrame.qml", "shell/LoginPlaceholder.qml", "shell/SplashScreen.qml",
                             "shell/PagePlaceholder.qml"}) {
        QQmlApplicationEngine engine;
        kerravo::test::QmlProblemWatch watch(engine);
        auto result = kerravo::test::loadQml(engine, QString::fromLatin1(page));
        settle();
        EXPECT_NE(result.root, nullptr) << page;
        EXPECT_TRUE(watch.problems(result).isEmpty())
            << page << ": " << watch.problems(result).join('\n').toStdString();
    }
}

TEST(ShellSmoke, HomeFrameShowsTheCatalogueItemsForItsWidth) {
    QQmlApplicationEngine engine;
    kerravo::test::QmlProblemWatch watch(engine);
    auto result = kerravo::test::loadQml(engine, QStringLiteral("shell/HomeFrame.qml"));
    auto *home = qobject_cast<QQuickItem *>(result.root);
    ASSERT_NE(home, nullptr);
    home->setSize(QSizeF(1000, 640));
    settle();
    EXPECT_NE(findItem(home, QStringLiteral("nav_logs")), nullptr);
    home->setSize(QSizeF(500, 640));
    settle();
    EXPECT_NE(findItem(home, QStringLiteral("nav_mine")), nullptr);
    EXPECT_EQ(findItem(home, QStringLiteral("nav_logs")), nullptr);
    EXPECT_TRUE(watch.problems(result).isEmpty()) << watch.problems(result).join('\n').toStdString();
}

namespace {
QQuickItem *findIn(QQuickWindow *window, const QString &name) {
    // The window's root item holds the overlay with the popups too.
    return findItem(window->contentItem(), name);
}
} // namespace

TEST(ShellSmoke, DialogsOpenOnTheRootLayerAndTheirResultsReachTheCaller) {
    SessionState::instance()->setLoggedIn(true);
    QQmlApplicationEngine engine;
    kerravo::test::QmlProblemWatch watch(engine);
    auto result = kerravo::test::loadQml(engine, QStringLiteral("shell/Main.qml"));
    auto *window = qobject_cast<QQuickWindow *>(result.root);
    ASSERT_NE(window, nullptr);
    settle();

    auto confirmed = Dialogs::instance()->showTipDialog(QStringLiteral("Proceed?"));
    settle();
    QQuickItem *confirm = findIn(window, QStringLiteral("tipConfirm"));
    ASSERT_NE(confirm, nullptr) << watch.problems(result).join('\n').toStdString();
    QMetaObject::invokeMethod(confirm, "clicked");
    const auto answer = test::runTask(std::move(confirmed));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::optional<bool>(true));

    // The side bar's log-out asks first; cancelling changes nothing,
    // confirming signs out and the login page takes the home page's place.
    QQuickItem *logout = findIn(window, QStringLiteral("logoutButton"));
    ASSERT_NE(logout, nullptr);
    QMetaObject::invokeMethod(logout, "clicked");
    settle();
    QQuickItem *cancel = findIn(window, QStringLiteral("logoutCancel"));
    ASSERT_NE(cancel, nullptr);
    QMetaObject::invokeMethod(cancel, "clicked");
    settle();
    EXPECT_TRUE(SessionState::instance()->loggedIn());
    QMetaObject::invokeMethod(logout, "clicked");
    settle();
    QMetaObject::invokeMethod(findIn(window, QStringLiteral("logoutConfirm")), "clicked");
    settle();
    EXPECT_FALSE(SessionState::instance()->loggedIn());
    EXPECT_EQ(currentPage(window)->objectName(), "loginPage");
    EXPECT_TRUE(watch.problems(result).isEmpty()) << watch.problems(result).join('\n').toStdString();
}

TEST(ShellSmoke, ASwitchTileReportsOnceByTheSwitchAndOnceByATapOnTheRow) {
    QQmlApplicationEngine engine;
    kerravo::test::QmlProblemWatch watch(engine);
    auto result = kerravo::test::loadQml(engine, QStringLiteral("widgets/ActionTile.qml"));
    QObject *tile = result.root;
    ASSERT_NE(tile, nullptr);
    tile->setProperty("kind", QStringLiteral("switch"));
    tile->setProperty("isChecked", true);
    QSignalSpy changed(tile, SIGNAL(changed(QVariant)));
    QMetaObject::invokeMethod(tile, "clicked");
    auto *toggle = findItem(qobject_cast<QQuickItem *>(tile), QStringLiteral("tileSwitch"));
    ASSERT_NE(toggle, nullptr);
    QMetaObject::invokeMethod(toggle, "toggled");
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0], QVariant(false));
    EXPECT_EQ(changed[1][0], QVariant(false));
    EXPECT_TRUE(toggle->property("checked").toBool()); // the owner decides
    EXPECT_TRUE(watch.problems(result).isEmpty()) << watch.problems(result).join('\n').toStdString();
}

TEST(ShellSmoke, QmlSingletonsAreTheInstancesTheCppSideUses) {
    // Otherwise QML builds its own object of a default-constructible
    // singleton, and the window's Ctrl+W, back guards and dialogs would talk
    // to an object nobody else hears.
    QQmlApplicationEngine engine;
    kerravo::test::prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kerravo.Ui
        QtObject {
            property var dialogs: Dialogs
            property var guards: BackGuards
            property var close: CloseRequest
            property var session: SessionState
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(object->property("dialogs").value<QObject *>(), Dialogs::instance());
    EXPECT_EQ(object->property("guards").value<QObject *>(), BackGuards::instance());
    EXPECT_EQ(object->property("close").value<QObject *>(), CloseRequest::instance());
    EXPECT_EQ(object->property("session").value<QObject *>(), SessionState::instance());
}

TEST(ShellSmoke, TheListEditorRefusesADuplicateInItsDialogAndHandsANewListToTheOwner) {
    QQmlApplicationEngine engine;
    kerravo::test::QmlProblemWatch watch(engine);
    kerravo::test::prepareEngine(engine);
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        import Kerravo.Ui
        ApplicationWindow {
            width: 600; height: 500; visible: true
            property var handed: []
            ListEditor {
                id: editor
                objectName: "editor"
                anchors.fill: parent
                title: "Nameserver"
                items: ["a", "b"]
                onChanged: function (items) { handed = items }
            }
            DialogHost {}
        })");
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    ASSERT_NE(window, nullptr);
    settle();
    QObject *editor = findIn(window, QStringLiteral("editor"));
    ASSERT_NE(editor, nullptr);
    QMetaObject::invokeMethod(editor, "addOrEdit", Q_ARG(QVariant, -1));
    settle();
    QQuickItem *field = findIn(window, QStringLiteral("entryValue"));
    QQuickItem *confirm = findIn(window, QStringLiteral("entryConfirm"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(confirm, nullptr);

    field->setProperty("text", QStringLiteral("b"));
    QMetaObject::invokeMethod(confirm, "clicked");
    settle();
    EXPECT_TRUE(window->property("handed").toList().isEmpty()); // refused: the dialog stays
    QQuickItem *error = findIn(window, QStringLiteral("entryValueError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->property("text").toString(), QStringLiteral("Current Value already exists"));

    field->setProperty("text", QStringLiteral("c"));
    QMetaObject::invokeMethod(confirm, "clicked");
    settle();
    EXPECT_EQ(window->property("handed").toStringList(), (QStringList{"a", "b", "c"}));
    kerravo::test::QmlLoadResult none;
    EXPECT_TRUE(watch.problems(none).isEmpty()) << watch.problems(none).join('\n').toStdString();
}
