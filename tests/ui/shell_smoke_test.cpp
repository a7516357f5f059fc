#include "qml_smoke.h"

#include "l10n/message_lookup.h"
#include "ui/shell/session_state.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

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

TEST(ShellSmoke, MainWindowOpensOnTheLoginPlaceholderAndFollowsTheSession) {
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
    EXPECT_EQ(currentPage(window)->objectName(), "loginPlaceholder");

    // Signing in and out swaps the first page without any navigation call.
    SessionState::instance()->setLoggedIn(true);
    settle();
    EXPECT_EQ(currentPage(window)->objectName(), "homeFrame");
    SessionState::instance()->setLoggedIn(false);
    settle();
    EXPECT_EQ(currentPage(window)->objectName(), "loginPlaceholder");

    // "/home" by name without a session lands on the login page.
    QMetaObject::invokeMethod(window, "navigate", Q_ARG(QVariant, QStringLiteral("/home")));
    settle();
    EXPECT_EQ(currentPage(window)->objectName(), "loginPlaceholder");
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
