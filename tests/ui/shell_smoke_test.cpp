/*
 * Runs the shell's QML together with the C++ objects behind it and checks what a user would see
 * and reach. A test loads the main window, one component or a small inline document through
 * test::QmlUi, finds items by objectName, drives them by signals, calls or real key and mouse
 * events, and then reads properties or pixels. QML and C++ meet in process-wide objects such as
 * SessionState, Dialogs and the current ProviderContainer, so tests that use a container set it
 * before loading and clear it once the QML is gone. Results often arrive after events or an
 * animation, which is why actions are followed by a wait before the checks.
 */
#include "l10n/app_messages.h"
#include "l10n/message_lookup.h"
#include "models/group.h"
#include "platform/render_manager.h"
#include "ui/shell/message_manager.h"
#include "ui/shell/session_state.h"
#include "ui/shell/theme/theme.h"
#include "ui/shell/title_bar_state.h"
#include "ui/shell/window_render_pause.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_scaffold_state.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/snack_bar_state.h"

#include "support/qml_smoke.h"
#include "support/run_task.h"
#include "support/state_world.h"
#include "support/window_dialog_sets.h"

#include <QCoreApplication>
#include <QFont>
#include <QJSValue>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

// Needed because the QML module is a static plugin: this line links its registration into the test
// binary, which the import of Kerravo.Ui in the documents relies on.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::findItem;

namespace {

// The pages the window makes find the window's dialogs in their families' sets.
const test::WindowDialogSets windowDialogSets;

// The catalogue as start-up leaves it.
const bool englishLoaded = [] {
    // Runs while the file's static objects are initialised, before the first test, so tests that
    // compare English texts need not load the catalogue themselves. The variable exists to give
    // the lambda something to initialise.
    MessageLookup().load(QStringLiteral("en"));
    return true;
}();

// Returns the page on top of the window's router, or null when the stack is missing or empty.
// Callers that read the page's name rely on it not being null.
QQuickItem *currentPage(QObject *root) {
    auto *stack = root->findChild<QQuickItem *>(QStringLiteral("routerStack"));
    return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
}

// Whether `a` is painted over `b`: at their common ancestor, the child that
// holds `a` has the higher z, or the same z and comes later.
bool paintedAbove(QQuickItem *a, QQuickItem *b) {
    // The ancestors of the item from the root down to the item itself, so that two such lists can
    // be compared from the front.
    QList<QQuickItem *> chainA;
    for (QQuickItem *i = a; i; i = i->parentItem())
        chainA.prepend(i);
    QList<QQuickItem *> chainB;
    for (QQuickItem *i = b; i; i = i->parentItem())
        chainB.prepend(i);
    // Steps over the ancestors both items share. For root, overlay, dialog against root, overlay,
    // bar it stops at 2, the first place where the paths part.
    int at = 0;
    while (at < chainA.size() && at < chainB.size() && chainA[at] == chainB[at])
        ++at;
    // With nothing in common the items are in different scenes, and when one list runs out one
    // item contains the other. Neither case has two siblings to compare, so the answer is false.
    if (at == 0 || at >= chainA.size() || at >= chainB.size())
        return false;
    QQuickItem *underA = chainA[at];
    QQuickItem *underB = chainB[at];
    // Stacking is decided among siblings, so the z of the two branches counts and not the z of the
    // items deep inside them. A bar in a branch with z 1000 lies over a button in a branch with z
    // 0, whatever z the button has.
    if (underA->z() != underB->z())
        return underA->z() > underB->z();
    // The entry before the parting is the last shared ancestor. Its list of children is in
    // painting order for equal z, so the higher index is painted later and lies on top.
    const QList<QQuickItem *> siblings = chainA[at - 1]->childItems();
    return siblings.indexOf(underA) > siblings.indexOf(underB);
}

// A page that shows a snack with an action and records the action it gets back.
struct RetryingPage : PageState {
    // The actions in the order they came back, so a test can tell one call from two.
    QStringList heard;
    void fail() {
        Snack s = Snack::of(QStringLiteral("error"), QStringLiteral("Could not load plans"), 3000);
        // The label is what the button shows, while the action below is the identifier handed back
        // to onSnackAction. The test tells them apart by their capital letter.
        s.actionLabel = QStringLiteral("Retry");
        s.action = QStringLiteral("retry");
        postSnack(s);
    }
    void onSnackAction(const QString &action) override { heard << action; }
};

// Whether the window's dialog holding `part` has left the scene: a closed
// dialog goes once its exit animation has run and its frame is deleted.
bool dialogGone(const test::QmlUi &ui, const QString &part) {
    // Polls until the part can no longer be found. The false result after a time-out is left to
    // the caller, so it should be checked wherever the next step needs the dialog gone.
    return test::waitUntil([&] {
        // An object released with deleteLater goes when its deferred-delete event is delivered,
        // and processing events outside a running event loop leaves those events waiting. Without
        // this line the closed dialog could stay findable.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ui.item(part) == nullptr;
    });
}

// Whether a popup (a sheet) has finished opening, its enter animation run.
bool popupOpened(QObject *popup) {
    // Reads "opened" rather than "visible", since a popup is visible from the start of its enter
    // animation and its geometry is still moving then.
    return test::waitUntil([&] { return popup->property("opened").toBool(); });
}

// Whether a popup has finished closing (or is gone), its exit animation run.
bool popupClosed(const QPointer<QObject> &popup) {
    // Takes a QPointer because closing may destroy the popup during the wait. The pointer then
    // turns null, which counts as closed, where a plain pointer would dangle.
    return test::waitUntil([&] { return !popup || !popup->property("visible").toBool(); });
}

} // namespace

// The application window as start-up opens it: the session set, Main.qml
// loaded, shown (at `size` when given) if the test needs it on screen.
class ShellWindow : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so each starts with its own engine and its
    // own list of QML problems.
    test::QmlUi ui;
    // Belongs to ui and is valid as long as ui lives. Null until openMain has succeeded.
    QQuickWindow *window = nullptr;

    // The order matters: the session is set before loading, so the window starts on the right
    // page, and the events are processed last, so bindings and posted work have settled when the
    // caller looks. Tests that send keys or measure geometry pass show as true.
    QQuickWindow *openMain(bool loggedIn, bool show = false, QSize size = QSize()) {
        SessionState::instance()->setLoggedIn(loggedIn);
        window = qobject_cast<QQuickWindow *>(ui.open(QStringLiteral("shell/Main.qml")));
        // Covers a failed load and a root that is not a window. The tests assert on the result and
        // print ui.report(), which holds the reason.
        if (!window)
            return nullptr;
        // A default-constructed QSize is -1 by -1 and counts as invalid, which leaves the size to
        // Main.qml.
        if (size.isValid())
            window->resize(size);
        if (show)
            window->show();
        test::processEvents();
        return window;
    }
};

TEST_F(ShellWindow, TheWindowsOneSnackBarShowsWhatAPagePostsOverAnOpenDialog) {
    ASSERT_NE(openMain(true), nullptr) << ui.report();
    // The task stands for the caller waiting for an answer. It is kept so that the end of the test
    // can check that the answer still arrives after the snack.
    auto answer = Dialogs::instance()->showTipDialog(QStringLiteral("Proceed?"));
    test::processEvents();
    QQuickItem *confirm = ui.item(QStringLiteral("tipConfirm"));
    ASSERT_NE(confirm, nullptr) << ui.report();

    // The page is a plain C++ object that is not on screen, which shows that the bar serves
    // whoever posts. It has to live until the action has been triggered, since the answer is
    // delivered to it.
    RetryingPage page;
    page.fail();
    test::processEvents();
    QQuickItem *bar = ui.item(QStringLiteral("pageSnackBar"));
    ASSERT_NE(bar, nullptr) << ui.report();
    // The home page on screen has no bar of its own.
    EXPECT_EQ(test::countItems(window->contentItem(), QStringLiteral("snackBar")), 1);
    QQuickItem *text = test::findItem(bar, QStringLiteral("snackText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Could not load plans"));
    EXPECT_TRUE(bar->property("showing").toBool());
    // The confirm button stands for the dialog: if the bar is painted over it, it is painted over
    // the branch that holds the dialog.
    EXPECT_TRUE(paintedAbove(bar, confirm));

    QQuickItem *action = test::findItem(bar, QStringLiteral("snackAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->property("text").toString(), QStringLiteral("Retry"));
    // The action is triggered on the state object behind the bar, so the test does not depend on
    // where the button is drawn.
    QObject *state = bar->findChild<SnackBarState *>();
    ASSERT_NE(state, nullptr);
    QMetaObject::invokeMethod(state, "triggerAction");
    // The identifier comes back, not the label, and it comes back once. Using the action also
    // hides the bar, as the next check shows.
    EXPECT_EQ(page.heard, QStringList{"retry"});
    EXPECT_FALSE(bar->property("showing").toBool());

    QMetaObject::invokeMethod(confirm, "clicked");
    // The click has been handed to the dialog already; this runs the waiting task to its end. The
    // task is moved in because runTask takes it over, so answer must not be used afterwards.
    EXPECT_TRUE(test::runTask(std::move(answer)).has_value());
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST_F(ShellWindow, MessagesShowOverOpenDialogsAndButtonsKeepTheirTextAsWritten) {
    ASSERT_NE(openMain(true), nullptr) << ui.report();
    auto answer = Dialogs::instance()->showTipDialog(QStringLiteral("Proceed?"));
    test::processEvents();
    QQuickItem *confirm = ui.item(QStringLiteral("tipConfirm"));
    ASSERT_NE(confirm, nullptr) << ui.report();
    // MixedCase draws a text as it was written. A controls style may set capitals for its buttons,
    // and this check notices when that gets through.
    EXPECT_EQ(confirm->property("font").value<QFont>().capitalization(), QFont::MixedCase);

    // The manager is looked up inside the window, as it is a child of it and not a process-wide
    // object like Dialogs.
    auto *messages = window->findChild<MessageManager *>();
    ASSERT_NE(messages, nullptr);
    messages->addMessage(QStringLiteral("Saved"));
    test::processEvents();
    QQuickItem *card = ui.item(QStringLiteral("messageCard"));
    ASSERT_NE(card, nullptr) << ui.report();
    // Checked in both directions, because paintedAbove also returns false when two items have no
    // common ancestor.
    EXPECT_TRUE(paintedAbove(card, confirm));
    EXPECT_FALSE(paintedAbove(confirm, card));

    QMetaObject::invokeMethod(confirm, "clicked");
    EXPECT_TRUE(test::runTask(std::move(answer)).has_value());
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

// Starts signed out and follows the window through signing in, signing out and a navigation by
// name that the session does not permit.
TEST_F(ShellWindow, MainWindowOpensOnTheLoginPageAndFollowsTheSession) {
    ASSERT_NE(openMain(false), nullptr) << ui.report();
    EXPECT_EQ(window->title(), QStringLiteral("Kerravo"));
    EXPECT_EQ(window->minimumSize(), QSize(380, 400));
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    // Checked once here, since the comparisons below read the name through the returned pointer
    // without looking.
    ASSERT_NE(currentPage(window), nullptr);
    EXPECT_EQ(currentPage(window)->objectName(), "loginPage");

    // Signing in and out swaps the first page without any navigation call.
    SessionState::instance()->setLoggedIn(true);
    test::processEvents();
    EXPECT_EQ(currentPage(window)->objectName(), "homeFrame");
    SessionState::instance()->setLoggedIn(false);
    test::processEvents();
    EXPECT_EQ(currentPage(window)->objectName(), "loginPage");

    // "/home" by name without a session lands on the login page.
    QMetaObject::invokeMethod(window, "navigate", Q_ARG(QVariant, QStringLiteral("/home")));
    // The router reacts to the call through events, so the page is compared after these have run.
    test::processEvents();
    EXPECT_EQ(currentPage(window)->objectName(), "loginPage");
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(ShellSmoke, PagesOfTheShellLoadWithoutQmlProblems) {
    for (const char *page : {"shell/HomeFrame.qml", "shell/LoginPlaceholder.qml", "shell/SplashScreen.qml",
                             "shell/PagePlaceholder.qml"}) {
        // A new engine for each page, so a problem is reported for the page that caused it.
        test::QmlUi ui;
        ui.open(QString::fromLatin1(page));
        test::processEvents();
        // Loading and problems are checked separately: a document can build its root object and
        // still report warnings.
        EXPECT_NE(ui.load.root, nullptr) << page;
        EXPECT_TRUE(ui.problems().isEmpty()) << page << ": " << ui.report();
    }
}

// The splash logo's fill runs from the top left to the bottom right, and
// its shadow falls below the disc.
TEST(ShellSmoke, TheSplashLogoIsLitDiagonallyAndCastsItsShadowDownwards) {
    test::QmlUi ui;
    ASSERT_NE(ui.openInWindow(QStringLiteral("shell/SplashScreen.qml"), QSize(500, 800)), nullptr)
        << ui.report();
    // The colours are compared on the finished logo; in the middle of the fade they would be mixed
    // with the surface behind it.
    test::renderFrames(1800); // the logo has faded and grown in
    QQuickItem *logo = ui.item(QStringLiteral("splashLogo"));
    ASSERT_NE(logo, nullptr) << ui.report();
    // Scene coordinates are used as pixel positions in the grabbed image, which fits a device
    // pixel ratio of 1. The width of 120 checked next is the base of the sampling distances.
    const QRect box = logo->mapRectToScene(QRectF(0, 0, logo->width(), logo->height())).toRect();
    ASSERT_EQ(box.width(), 120);
    const QImage image = ui.window->grabWindow();
    const QPoint c = box.center();
    // A width of 120 gives 30. The farthest sample is then 38 by 30 from the centre, about 48, and
    // so well within the radius of 60.
    const int d = box.width() / 4; // inside the disc, off the centred icons
    const auto at = [&](int dx, int dy) { return image.pixelColor(c + QPoint(dx, dy)); };
    // The sum of the differences of the three channels. (10, 20, 30) against (14, 17, 30) gives 4
    // + 3 + 0 = 7, which would pass as different at a limit of 6 and not at 12.
    const auto apart = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // On a fill that runs along x + y, these two points lie at -68 and 68, far apart in the
    // gradient. The pair in the next check lies at 8 and -8, nearly on one line of equal colour,
    // so it may differ by 6 at most.
    EXPECT_GT(apart(at(-d, -d - 8), at(d, d + 8)), 12) << "top left against bottom right";
    EXPECT_LE(apart(at(d + 8, -d), at(-d - 8, d)), 6) << "top right against bottom left";
    // Below the disc the surface takes the primary's tint; beside it not.
    const QColor surface = image.pixelColor(8, c.y());
    // Ten pixels under the disc, where a shadow that falls downwards still tints the surface.
    EXPECT_GT(apart(image.pixelColor(c.x(), box.bottom() + 10), surface), 12);
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

// A page title too long for a narrow window's bar shrinks, then takes a
// second line, and is not cut; a short one stays on one line at full size.
TEST(ShellSmoke, ALongPageTitleIsNotCutInANarrowWindow) {
    // Both windows are 340 wide, so the title alone decides: the long one must come out on two
    // lines, the short one on one.
    for (const auto &[title, width, lines] :
         {std::tuple{"Настройки главной страницы", 340, 2}, std::tuple{"Tools", 340, 1}}) {
        test::QmlUi ui;
        // The back arrow and the action button are there to take room from the title. The title
        // goes in as its UTF-8 bytes, the encoding in which QML source is read.
        const QByteArray document = "import QtQuick\nimport QtQuick.Controls\nimport Kerravo.Ui\n"
                                    "ApplicationWindow { width: " +
                                    QByteArray::number(width) +
                                    "; height: 300; visible: true\n"
                                    "  PageScaffold { anchors.fill: parent; backVisible: true; title: \"" +
                                    QByteArray(title) + "\"\n    actions: [ ToolButton { text: \"R\" } ] } }";
        ASSERT_NE(ui.openDocument(document), nullptr) << ui.report();
        test::renderFrames(200);
        QQuickItem *shown = ui.item(QStringLiteral("pageTitle"));
        ASSERT_NE(shown, nullptr) << ui.report();
        // The title counts as cut when the text item had to elide it, which could also happen on
        // the second line. That is why the number of lines alone is not enough.
        EXPECT_FALSE(shown->property("truncated").toBool()) << title;
        EXPECT_EQ(shown->property("lineCount").toInt(), lines) << title;
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

// The pages reach the frame's bottom edge at every width; the support
// button floats over them instead of taking a strip of its own.
TEST(ShellSmoke, PagesFillTheHomeFrameDownToItsBottomEdge) {
    test::QmlUi ui;
    auto *home = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("shell/HomeFrame.qml")));
    ASSERT_NE(home, nullptr);
    // One size wider than the narrow layout's limit by far, one just above it and one below, since
    // the bar and the pages are arranged differently by width.
    for (const QSizeF size : {QSizeF(1000, 840), QSizeF(700, 840), QSizeF(500, 700)}) {
        home->setSize(size);
        test::processEvents();
        QQuickItem *pages = findItem(home, QStringLiteral("homePages"));
        ASSERT_NE(pages, nullptr);
        // The rectangle is mapped into the frame's coordinates first, because the pages may sit
        // inside nested layouts. For a frame 840 high the bottom must come out at exactly 840.
        EXPECT_EQ(pages->mapRectToItem(home, QRectF(0, 0, pages->width(), pages->height())).bottom(),
                  size.height())
            << size.width();
    }
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(ShellSmoke, HomeFrameShowsTheCatalogueItemsForItsWidth) {
    test::QmlUi ui;
    auto *home = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("shell/HomeFrame.qml")));
    ASSERT_NE(home, nullptr);
    // The frame is not in a window here; setting its size directly is what its width bindings
    // react to.
    home->setSize(QSizeF(1000, 640));
    test::processEvents();
    EXPECT_NE(findItem(home, QStringLiteral("nav_logs")), nullptr);
    home->setSize(QSizeF(500, 640));
    test::processEvents();
    // 600 wide or less: the rail offers the mobile items only (the others
    // are under the tools page's "More Features").
    EXPECT_NE(findItem(home, QStringLiteral("nav_mine")), nullptr);
    // An entry may be missing or merely hidden, depending on how the side bar takes it out. Both
    // count as not offered.
    for (const char *gone : {"nav_logs", "nav_requests", "nav_connections"}) {
        QQuickItem *item = findItem(home, QString::fromLatin1(gone));
        EXPECT_TRUE(item == nullptr || !item->isVisible()) << gone;
    }
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

// The side bar's busy bar repaints the window with every frame: it runs while
// something loads and the window is on screen, and stops as soon as either
// ends (it once ran on for good and kept the idle processor at 12-15 %).
TEST(ShellSmoke, TheSideBarBusyBarRunsOnlyWhileLoadingAndOnScreen) {
    test::StateWorld world;
    ProviderContainer &providers = world.makeProviders();
    // The QML finds the providers through this process-wide pointer, so it is set before the frame
    // loads.
    ProviderContainer::setCurrent(&providers);
    {
        test::QmlUi ui;
        QQuickItem *home = ui.openInWindow(QStringLiteral("shell/HomeFrame.qml"), QSize(1000, 640));
        ASSERT_NE(home, nullptr) << ui.report();
        test::processEvents();
        QQuickItem *bar = findItem(home, QStringLiteral("sideBarLoading"));
        ASSERT_NE(bar, nullptr) << ui.report();
        // Looks at the item that draws the bar, as its indeterminate flag is what keeps the
        // animation going. The visibility of the control is part of the answer too, and a missing
        // content item counts as not running.
        const auto running = [&] {
            auto *impl = bar->property("contentItem").value<QQuickItem *>();
            return bar->isVisible() && impl && impl->property("indeterminate").toBool();
        };
        EXPECT_FALSE(running());
        // From here loading stays on while the window is minimised and restored, so these changes
        // are put down to the window's state alone.
        providers.loadingProvider().setValue(true);
        test::processEvents();
        EXPECT_TRUE(running());
        // Loading is still on at this point; the bar has to stop because nobody can see it, and
        // has to start again on its own when the window is back.
        ui.window->showMinimized();
        test::processEvents();
        EXPECT_FALSE(running()) << "minimised";
        ui.window->showNormal();
        test::processEvents();
        EXPECT_TRUE(running()) << "restored";
        // The other end condition: the window is on screen and the loading stops.
        providers.loadingProvider().setValue(false);
        test::processEvents();
        EXPECT_FALSE(running()) << "done loading";
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
    // Comes after the block on purpose: the QML has been destroyed by then, so nothing in it can
    // still look for the container, and the next test does not find a pointer to one that is gone.
    ProviderContainer::setCurrent(nullptr);
}

TEST_F(ShellWindow, DialogsOpenOnTheRootLayerAndTheirResultsReachTheCaller) {
    ASSERT_NE(openMain(true), nullptr) << ui.report();

    auto confirmed = Dialogs::instance()->showTipDialog(QStringLiteral("Proceed?"));
    test::processEvents();
    QQuickItem *confirm = ui.item(QStringLiteral("tipConfirm"));
    ASSERT_NE(confirm, nullptr) << ui.report();
    QMetaObject::invokeMethod(confirm, "clicked");
    // Two optionals are nested here. The outer one tells whether the task came to a result, the
    // inner one is the dialog's own answer, compared with true below.
    const auto answer = test::runTask(std::move(confirmed));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::optional<bool>(true));

    // The side bar's log-out asks first; cancelling changes nothing,
    // confirming signs out and the login page takes the home page's place.
    QQuickItem *logout = ui.item(QStringLiteral("logoutButton"));
    ASSERT_NE(logout, nullptr);
    QMetaObject::invokeMethod(logout, "clicked");
    test::processEvents();
    QQuickItem *cancel = ui.item(QStringLiteral("logoutCancel"));
    ASSERT_NE(cancel, nullptr);
    // Cancelling has to leave the session alone, and the same button must be able to ask again
    // afterwards.
    QMetaObject::invokeMethod(cancel, "clicked");
    test::processEvents();
    EXPECT_TRUE(SessionState::instance()->loggedIn());
    QMetaObject::invokeMethod(logout, "clicked");
    test::processEvents();
    QMetaObject::invokeMethod(ui.item(QStringLiteral("logoutConfirm")), "clicked");
    test::processEvents();
    // Confirming changes the session, and the router follows it. The page is compared after the
    // events have run, as the swap does not need a call from here.
    EXPECT_FALSE(SessionState::instance()->loggedIn());
    EXPECT_EQ(currentPage(window)->objectName(), "loginPage");
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST_F(ShellWindow, AnInputDialogOffersResetAndSubmitOnlyAndResetFillsTheField) {
    // Shown on screen, since this test works with keyboard input and with the visibility of the
    // buttons.
    ASSERT_NE(openMain(true, true), nullptr) << ui.report();
    // Opens the dialog with a default of 30 and the given start value. With "-5" the two differ,
    // so Reset is on offer from the beginning.
    auto open = [&](const QString &value) {
        Dialogs::instance()->open(QStringLiteral("widgets/InputDialog.qml"),
                                  {{QStringLiteral("title"), QStringLiteral("Tcp keep alive interval")},
                                   {QStringLiteral("value"), value},
                                   {QStringLiteral("defaultValue"), QStringLiteral("30")},
                                   {QStringLiteral("suffixText"), QStringLiteral("Seconds")}});
        test::processEvents();
    };

    // Esc, as the field holding the keyboard receives it, closes with nothing.
    {
        // Belongs to the inner block, so the part after it counts the reports of the second dialog
        // from zero.
        QSignalSpy finished(Dialogs::instance(), &Dialogs::finished);
        open(QStringLiteral("-5"));
        QQuickItem *field = ui.item(QStringLiteral("inputField"));
        ASSERT_NE(field, nullptr) << ui.report();
        EXPECT_EQ(ui.item(QStringLiteral("inputCancel")), nullptr); // only Reset and Submit
        // Sent straight to the field, so the test does not need the window to be active or the
        // field to have the focus.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &press);
        test::processEvents();
        ASSERT_EQ(finished.count(), 1);
        // The second argument of the signal carries the result. An invalid QVariant means closed
        // without an answer, which differs from an empty text that was submitted.
        EXPECT_FALSE(finished[0][1].isValid()) << finished[0][1].toString().toStdString();
        // Waited for because the next dialog has a field of the same name. While the old one is
        // still leaving, the lookup below could return it.
        ASSERT_TRUE(dialogGone(ui, QStringLiteral("inputField"))); // after its exit animation
    }

    // Reset puts the default into the field and leaves the dialog open; it
    // is offered only while the text differs from the default.
    QSignalSpy finished(Dialogs::instance(), &Dialogs::finished);
    open(QStringLiteral("-5"));
    QQuickItem *field = ui.item(QStringLiteral("inputField"));
    QQuickItem *reset = ui.item(QStringLiteral("inputReset"));
    QQuickItem *submit = ui.item(QStringLiteral("inputSubmit"));
    // One check for the three pointers, since the steps below use them without looking.
    ASSERT_TRUE(field && reset && submit) << ui.report();
    EXPECT_TRUE(reset->isVisible());
    QMetaObject::invokeMethod(reset, "clicked");
    test::processEvents();
    // No report has come, so Reset changed the field without closing the dialog. The text now
    // equals the default, and the button has to disappear.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("30"));
    EXPECT_FALSE(reset->isVisible());
    // Any text other than the default brings Reset back. It is also the value the dialog must hand
    // over on submit.
    field->setProperty("text", QStringLiteral("45"));
    test::processEvents();
    EXPECT_TRUE(reset->isVisible());
    QMetaObject::invokeMethod(submit, "clicked");
    test::processEvents();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][1].toString(), QStringLiteral("45"));
    EXPECT_TRUE(dialogGone(ui, QStringLiteral("inputField")));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

namespace {

// The corner radius of a control's background, or -1 when the control or its background is
// missing. No expected radius is negative, so a missing part fails the comparison instead of
// crashing the test.
qreal backgroundRadius(QQuickItem *control) {
    auto *background = control ? control->property("background").value<QQuickItem *>() : nullptr;
    return background ? background->property("radius").toReal() : -1;
}

} // namespace

// The shapes a user sees: the log-out dialog (corner 16, its confirm button
// 8), the tip dialog with a filled red Confirm, the homepage reset question,
// the input dialog's outlined field without Cancel, the entry dialog's
// labelled fields, and the side and bottom sheets (360 wide at the right
// edge, square; top corners 28 with the drag handle).
TEST_F(ShellWindow, DialogsAndSheetsKeepTheirShapes) {
    // The fixed size is used in the numbers further down: the sheet must be 1000 wide, end at 700
    // and stay lower than 350.
    ASSERT_NE(openMain(true, true, QSize(1000, 700)), nullptr) << ui.report();
    // Esc closes the dialog on top, which holds `part`, and it leaves.
    auto closeAll = [&](const QString &part) {
        // Sent to the window itself, which passes it on as it would a key from the keyboard. The
        // dialogs are closed one at a time, so that the next lookup by name cannot meet one that
        // is still leaving.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        EXPECT_TRUE(dialogGone(ui, part)) << part.toStdString();
    };

    QMetaObject::invokeMethod(ui.item(QStringLiteral("logoutButton")), "clicked");
    test::processEvents();
    QQuickItem *logoutConfirm = ui.item(QStringLiteral("logoutConfirm"));
    ASSERT_NE(logoutConfirm, nullptr) << ui.report();
    EXPECT_EQ(backgroundRadius(logoutConfirm), 8);
    QQuickItem *logoutDialog = ui.item(QStringLiteral("logoutDialog"));
    ASSERT_NE(logoutDialog, nullptr);
    EXPECT_EQ(logoutDialog->property("radius").toReal(), 16);
    QMetaObject::invokeMethod(ui.item(QStringLiteral("logoutCancel")), "clicked");
    // The radius was read while the dialog stood; it must now be out of the scene before the next
    // one opens.
    EXPECT_TRUE(dialogGone(ui, QStringLiteral("logoutDialog")));

    Dialogs::instance()->open(QStringLiteral("widgets/TipDialog.qml"),
                              {{QStringLiteral("message"), QStringLiteral("Close?")},
                               {QStringLiteral("confirmFill"), QColor::fromRgba(0xFFF44336)},
                               {QStringLiteral("radius"), 16}});
    test::processEvents();
    QQuickItem *tipConfirm = ui.item(QStringLiteral("tipConfirm"));
    ASSERT_NE(tipConfirm, nullptr) << ui.report();
    EXPECT_EQ(backgroundRadius(tipConfirm), 8);
    // The colour handed in as confirmFill has to arrive unchanged on the button's background. The
    // constant is in ARGB order, with FF in front for full opacity.
    EXPECT_EQ(tipConfirm->property("background").value<QQuickItem *>()->property("color").value<QColor>(),
              QColor::fromRgba(0xFFF44336));
    closeAll(QStringLiteral("tipConfirm"));

    // The homepage settings' reset question: corner 20, an outlined Cancel
    // and a filled Confirm, both rounded by 8.
    Dialogs::instance()->open(QStringLiteral("pages/dashboard/ResetModulesDialog.qml"), {});
    test::processEvents();
    QQuickItem *resetDialog = ui.item(QStringLiteral("resetDialog"));
    ASSERT_NE(resetDialog, nullptr) << ui.report();
    // The dialog's own radius is a property of the dialog, while the buttons carry theirs on the
    // background, hence the two ways of reading it.
    EXPECT_EQ(resetDialog->property("radius").toReal(), 20);
    EXPECT_EQ(backgroundRadius(ui.item(QStringLiteral("resetConfirm"))), 8);
    EXPECT_EQ(backgroundRadius(ui.item(QStringLiteral("resetCancel"))), 8);
    QQuickItem *outline = ui.item(QStringLiteral("resetCancelOutline"));
    ASSERT_NE(outline, nullptr);
    EXPECT_TRUE(outline->isVisible());
    // The border is a grouped property: an object of its own, from which the width is read in a
    // second step.
    EXPECT_EQ(outline->property("border").value<QObject *>()->property("width").toReal(), 1);
    closeAll(QStringLiteral("resetDialog"));

    // The pending recharge: a sheet along the bottom edge, as wide as the
    // window, its top corners 20 and its bottom ones square.
    Dialogs::instance()->open(QStringLiteral("pages/wallet/PendingOrderSheet.qml"),
                              {{QStringLiteral("amountText"), QStringLiteral("CN¥10")},
                               {QStringLiteral("tradeNo"), QStringLiteral("T1")}});
    // The sheet moves in from the edge, so its position is measured after the animation has had
    // time to end.
    test::renderFrames(400);
    QQuickItem *pending = ui.item(QStringLiteral("pendingOrderSheet"));
    ASSERT_NE(pending, nullptr) << ui.report();
    // Scene coordinates, to be compared with the window's own width and height.
    const QRectF shown = pending->mapRectToScene(QRectF(0, 0, pending->width(), pending->height()));
    EXPECT_EQ(shown.left(), 0);
    EXPECT_EQ(shown.width(), window->width());
    EXPECT_EQ(shown.bottom(), window->height());
    EXPECT_LT(shown.height(), window->height() / 2.0);
    EXPECT_EQ(backgroundRadius(pending), 20);
    // The corners are judged by pixels, as the background reports one radius of 20 although its
    // lower corners must look square.
    const QImage sheet = window->grabWindow();
    const QColor surface = Theme::instance()->sheetSurface();
    // The pixel next to the bottom left corner. On a rounded corner it would lie outside the curve
    // and show what is behind the sheet.
    EXPECT_EQ(sheet.pixelColor(1, window->height() - 1).rgb(), surface.rgb()) << "a square bottom corner";
    // With a radius of 20 the curve's centre is 20 in from both edges. This pixel is about 19 away
    // from it in each direction, some 27 in all, so it lies outside the curve and must not have
    // the sheet's colour.
    EXPECT_NE(sheet.pixelColor(1, int(shown.top()) + 1).rgb(), surface.rgb()) << "a round top corner";
    // A margin of 24 on either side would leave 48 less than the sheet: at a width of 1000 the
    // button must be 952 wide.
    EXPECT_EQ(ui.item(QStringLiteral("sheetContinue"))->width(), shown.width() - 48);
    closeAll(QStringLiteral("pendingOrderSheet"));

    Dialogs::instance()->open(QStringLiteral("widgets/InputDialog.qml"),
                              {{QStringLiteral("title"), QStringLiteral("Listen")},
                               {QStringLiteral("value"), QStringLiteral("0.0.0.0:1053")}});
    test::processEvents();
    QQuickItem *field = ui.item(QStringLiteral("inputField"));
    ASSERT_NE(field, nullptr) << ui.report();
    EXPECT_EQ(backgroundRadius(field), 4);
    EXPECT_EQ(ui.item(QStringLiteral("inputCancel")), nullptr);
    // One line grows to five, then the field scrolls.
    QQuickItem *box = ui.item(QStringLiteral("inputFieldBox"));
    ASSERT_NE(box, nullptr);
    // Measured while the field holds one short line, as the unit for the two height checks below.
    const qreal oneLine = box->implicitHeight();
    // 400 characters without a space have to wrap inside the field and more than double the
    // height. Ten times as many must still stay under five times the height of one line, so the
    // growth has a limit.
    field->setProperty("text", QString(400, QLatin1Char('x')));
    test::processEvents();
    EXPECT_GT(box->implicitHeight(), oneLine * 2)
        << field->width() << " " << field->implicitHeight() << " " << box->width();
    field->setProperty("text", QString(4000, QLatin1Char('x')));
    test::processEvents();
    EXPECT_LT(box->implicitHeight(), oneLine * 5);
    closeAll(QStringLiteral("inputField"));

    Dialogs::instance()->open(
        QStringLiteral("widgets/EntryInputDialog.qml"),
        {{QStringLiteral("hasKey"), true}, {QStringLiteral("title"), QStringLiteral("Hosts")}});
    test::processEvents();
    QStringList labels;
    // A std::function, because the lambda has to call itself by name. It goes through the scene
    // depth first, in the order of the children, so the labels come out in that order.
    const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        // Leaves out the whole branch below a hidden item, so labels that exist but cannot be seen
        // are not collected.
        if (!item->isVisible())
            return;
        if (item->objectName() == u"fieldLabel")
            labels << item->property("text").toString();
        for (QQuickItem *child : item->childItems())
            collect(child);
    };
    collect(window->contentItem());
    // The order is part of the check: the key comes before the value.
    EXPECT_EQ(labels, (QStringList{"Key", "Value"}));
    EXPECT_EQ(backgroundRadius(ui.item(QStringLiteral("entryKey"))), 4);
    closeAll(QStringLiteral("entryKey"));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(ShellSmoke, SideAndBottomSheetsKeepTheirShapes) {
    // Both widths are above 360, so the side sheet keeps its full width in either window, at x 640
    // in the wide one and at x 60 in the narrow one.
    for (const int width : {1000, 420}) {
        test::QmlUi ui;
        QQuickWindow *window = ui.openDocument(
            QStringLiteral(
                "import QtQuick\nimport QtQuick.Controls\nimport Kerravo.Ui\n"
                "ApplicationWindow { width: %1; height: 600; visible: true; "
                "SideSheet { objectName: \"side\"; SheetScaffold { objectName: \"sideBody\"; "
                "anchors.fill: parent; title: \"Settings\" } } "
                "BottomSheet { objectName: \"bottom\"; SheetScaffold { objectName: \"bottomBody\"; "
                "width: parent.width; sheetType: \"bottomSheet\"; title: \"Node\"; "
                "Item { implicitWidth: 100; implicitHeight: 200 } } } }")
                .arg(width)
                .toUtf8());
        ASSERT_NE(window, nullptr) << ui.report();
        // A Popup is a QObject but not an item, so it is looked for among the window's object
        // children instead of in the item tree.
        const auto popup = [&](const char *name) {
            for (QObject *o : window->findChildren<QObject *>())
                if (o->objectName() == QLatin1String(name))
                    return o;
            // The cast gives this return the same type as the one in the loop, which a lambda
            // without a declared return type requires.
            return static_cast<QObject *>(nullptr);
        };
        QObject *side = popup("side");
        ASSERT_NE(side, nullptr);
        QMetaObject::invokeMethod(side, "open");
        // Position and size are read after the enter animation, since a sheet that is still
        // sliding in would give numbers in between.
        ASSERT_TRUE(popupOpened(side)) << width;
        const qreal w = side->property("width").toReal();
        EXPECT_EQ(w, std::min(360, width)) << width;
        EXPECT_EQ(side->property("x").toReal() + w, width) << "at the right edge";
        EXPECT_EQ(side->property("height").toReal(), 600);
        QQuickItem *sideBody = ui.item(QStringLiteral("sideBody"));
        ASSERT_NE(sideBody, nullptr);
        // The first child of the scaffold is the item that carries the corner radius, 0 for the
        // side sheet and 28 for the bottom one.
        EXPECT_EQ(sideBody->childItems().value(0)->property("radius").toReal(), 0) << "square corners";
        QMetaObject::invokeMethod(side, "close");
        // The side sheet has to be closed before the bottom one is opened and measured, so that
        // one sheet at a time is up.
        ASSERT_TRUE(popupClosed(side)) << width;

        QObject *bottom = popup("bottom");
        ASSERT_NE(bottom, nullptr);
        QMetaObject::invokeMethod(bottom, "open");
        ASSERT_TRUE(popupOpened(bottom)) << width;
        QQuickItem *bottomBody = ui.item(QStringLiteral("bottomBody"));
        ASSERT_NE(bottomBody, nullptr);
        EXPECT_EQ(bottomBody->childItems().value(0)->property("radius").toReal(), 28);
        QQuickItem *handle = ui.item(QStringLiteral("dragHandle"));
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(handle->isVisible());
        EXPECT_EQ(handle->size(), QSizeF(32, 4));
        // Top edge plus height must give the window's height of 600, whatever height the content
        // leads to.
        EXPECT_EQ(bottom->property("y").toReal() + bottom->property("height").toReal(), 600)
            << "at the bottom";
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

TEST_F(ShellWindow, EscClosesADialogWhoseFieldsHoldNoFocus) {
    // The key as the window receives it, nobody having clicked into the dialog.
    ASSERT_NE(openMain(true, true), nullptr) << ui.report();
    window->requestActivate();
    // Keys are delivered to the focus of an active window, so the test stops here when the window
    // cannot become active, instead of failing later for a reason that is hard to see.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QSignalSpy finished(Dialogs::instance(), &Dialogs::finished);
    Dialogs::instance()->open(QStringLiteral("widgets/TipDialog.qml"),
                              {{QStringLiteral("title"), QStringLiteral("Confirm Purchase")},
                               {QStringLiteral("message"), QStringLiteral("Total: 150")}});
    test::processEvents();
    ASSERT_NE(ui.item(QStringLiteral("tipMessage")), nullptr) << ui.report();
    // Goes through the window, unlike the key sent straight to a field in the input dialog's test,
    // so it covers how the window passes Esc on to a dialog.
    QTest::keyClick(window, Qt::Key_Escape);
    // The dialog reports once its exit animation has run.
    ASSERT_TRUE(dialogGone(ui, QStringLiteral("tipMessage")));
    ASSERT_EQ(finished.count(), 1);
    // Esc must count as no answer, not as a refusal: the result is an invalid QVariant and not
    // false.
    EXPECT_FALSE(finished[0][1].isValid());
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(ShellSmoke, APushedPageHasABackArrowThatReturnsAndTheFirstPageHasNone) {
    test::QmlUi ui;
    // The second page is pushed by a function in the document, so that the call runs in QML with
    // the component it finds there.
    QQuickWindow *window = ui.openDocument(QByteArrayLiteral(
        "import QtQuick\nimport QtQuick.Controls\nimport Kerravo.Ui\n"
        "ApplicationWindow { width: 800; height: 600; visible: true; "
        "Component { id: page; PageScaffold { title: \"Second\"; objectName: \"second\" } } "
        "StackView { id: stack; objectName: \"stack\"; anchors.fill: parent; "
        "initialItem: PageScaffold { title: \"First\"; objectName: \"first\" } } "
        "function pushSecond() { stack.push(page) } }"));
    ASSERT_NE(window, nullptr) << ui.report();
    test::processEvents();
    // Searches inside the named page, because both pages have an arrow of the same name and a
    // search in the whole window could return the wrong one. Gives null while the page does not
    // exist.
    const auto backOf = [&](const char *pageName) -> QQuickItem * {
        QQuickItem *page = ui.item(QString::fromLatin1(pageName));
        return page ? findItem(page, QStringLiteral("pageBack")) : nullptr;
    };
    // The arrow exists on the first page too and is hidden there, so being there and being visible
    // are checked separately.
    ASSERT_NE(backOf("first"), nullptr);
    EXPECT_FALSE(backOf("first")->isVisible());
    auto *stack = ui.item(QStringLiteral("stack"));
    ASSERT_NE(stack, nullptr);
    // The stack is still while no page moves in or out.
    const auto settled = [&] { return test::waitUntil([&] { return !stack->property("busy").toBool(); }); };
    QMetaObject::invokeMethod(window, "pushSecond");
    // During the transition both pages are in the stack's scene and the depth may already have
    // changed. The checks wait until the movement is over.
    ASSERT_TRUE(settled());
    QQuickItem *back = backOf("second");
    ASSERT_NE(back, nullptr) << ui.report();
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(stack->property("depth").toInt(), 2);
    // The test does not pop the page itself; the arrow has to do it, which the depth of 1 proves.
    QMetaObject::invokeMethod(back, "clicked");
    ASSERT_TRUE(settled());
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(ShellSmoke, APageThatClosesItsOwnWayShowsTheArrowAndHearsTheTap) {
    test::QmlUi ui;
    // The page sets handlesBack and counts the taps in the window, so it can be seen whether the
    // tap reached the page.
    QQuickWindow *window = ui.openDocument(QByteArrayLiteral(
        "import QtQuick\nimport QtQuick.Controls\nimport Kerravo.Ui\n"
        "ApplicationWindow { width: 800; height: 600; visible: true; property int taps: 0; "
        "StackView { id: stack; objectName: \"stack\"; anchors.fill: parent; "
        "initialItem: PageScaffold { title: \"Withdraw\"; objectName: \"first\"; backVisible: true; "
        "handlesBack: true; onBackTapped: taps++ } } }"));
    ASSERT_NE(window, nullptr) << ui.report();
    test::processEvents();
    QQuickItem *page = ui.item(QStringLiteral("first"));
    ASSERT_NE(page, nullptr);
    QQuickItem *back = findItem(page, QStringLiteral("pageBack"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible()); // the first page of its navigator, told to show it
    QMetaObject::invokeMethod(back, "clicked");
    // One tap arrives at the page, and the stack still holds the page afterwards: with handlesBack
    // set, closing is left to the page's owner.
    EXPECT_EQ(window->property("taps").toInt(), 1);
    EXPECT_EQ(ui.item(QStringLiteral("stack"))->property("depth").toInt(), 1);
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

// Esc closes every sheet, and the next click reaches what lies under where
// the sheet was (it is not spent closing it).
TEST(ShellSmoke, SheetsCloseOnEscapeAndTheNextClickIsNotSwallowed) {
    // The container is made for all four kinds of sheet, so that those which read the
    // application's state find one.
    test::StateWorld world;
    ProviderContainer &providers = world.makeProviders();
    ProviderContainer::setCurrent(&providers);
    for (const char *sheet : {"SideSheet", "BottomSheet", "NoticeDetailSheet", "ProxySelectorSheet"}) {
        test::QmlUi ui;
        // The name of the sheet type is put into the document as text, so the four go through
        // identical steps. The button behind has the focus at first and counts the clicks that
        // reach it.
        QQuickWindow *window = ui.openDocument(
            QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport Kerravo.Ui\n"
                           "ApplicationWindow { width: 800; height: 600; visible: true; "
                           "Button { objectName: \"behind\"; width: 100; height: 40; focus: true; "
                           "property int taps: 0; onClicked: taps++ } "
                           "%1 { objectName: \"sheet\"; Item { implicitWidth: 100; implicitHeight: 100 } } }")
                .arg(QLatin1String(sheet))
                .toUtf8());
        ASSERT_NE(window, nullptr) << ui.report();
        QObject *popup = nullptr;
        for (QObject *o : window->findChildren<QObject *>())
            if (o->objectName() == u"sheet")
                popup = o;
        ASSERT_NE(popup, nullptr) << sheet;
        // The sheet may be destroyed as it closes, and this pointer then reads as null.
        QPointer<QObject> alive(popup);
        QMetaObject::invokeMethod(popup, "open");
        popupOpened(popup);
        // Being visible is enough at this point, as Esc has to work even on a sheet whose enter
        // animation has not reported its end.
        ASSERT_TRUE(popup->property("opened").toBool() || popup->property("visible").toBool()) << sheet;
        QTest::keyClick(window, Qt::Key_Escape);
        popupClosed(alive);
        // Judged by the state itself after the wait above, so a sheet that has been destroyed and
        // one that is hidden both pass.
        EXPECT_TRUE(!alive || !alive->property("visible").toBool()) << sheet << " stays open on Esc";
        QQuickItem *behind = findItem(window->contentItem(), QStringLiteral("behind"));
        ASSERT_NE(behind, nullptr);
        // The button fills 100 by 40 from the window's corner, so this is its centre. It is the
        // first click after Esc, the one a sheet still holding the mouse would take.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(50, 20));
        test::processEvents();
        EXPECT_EQ(behind->property("taps").toInt(), 1) << sheet << ": the click after Esc was swallowed";
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
    ProviderContainer::setCurrent(nullptr);
}

// A notice of the snack bar over a sheet's button (a form's "fill in the
// description" over its Submit) lets the click through; one with an action
// takes it.
TEST(ShellSmoke, ASnackWithoutActionLetsTheClickThroughToTheSheetUnderIt) {
    // The same layout twice; the action in the notice is the difference, so a changed result can
    // be put down to it.
    for (const bool withAction : {false, true}) {
        test::QmlUi ui;
        // The button is low in the sheet and the snack bar lies in the same overlay with z 1000,
        // so the bar covers the button. The overlap is checked before the click.
        QQuickWindow *window = ui.openDocument(
            QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\nimport Kerravo.Ui\n"
                              "ApplicationWindow { width: 600; height: 400; visible: true; "
                              "Popup { objectName: \"sheet\"; parent: Overlay.overlay; modal: true; "
                              "x: 0; y: 200; width: 600; height: 200; "
                              "Button { objectName: \"submit\"; y: 140; width: 560; height: 40; "
                              "property int taps: 0; onClicked: taps++ } } "
                              "SnackBar { objectName: \"snack\"; parent: Overlay.overlay; z: 1000 } }"));
        ASSERT_NE(window, nullptr) << ui.report();
        QObject *sheet = nullptr;
        QQuickItem *snack = nullptr;
        // Both are searched for among the objects, since the sheet is a popup and would not be
        // found among the items.
        for (QObject *o : window->findChildren<QObject *>()) {
            if (o->objectName() == u"sheet")
                sheet = o;
            if (o->objectName() == u"snack")
                snack = qobject_cast<QQuickItem *>(o);
        }
        ASSERT_NE(sheet, nullptr);
        ASSERT_NE(snack, nullptr);
        QMetaObject::invokeMethod(sheet, "open");
        // The notice lasts 60000 milliseconds, so it cannot run out between being shown and being
        // clicked.
        QVariantMap notice{{QStringLiteral("text"), QStringLiteral("Please enter a description")},
                           {QStringLiteral("kind"), QStringLiteral("error")},
                           {QStringLiteral("durationMs"), 60000}};
        if (withAction) {
            notice.insert(QStringLiteral("actionLabel"), QStringLiteral("Retry"));
            notice.insert(QStringLiteral("action"), QStringLiteral("retry"));
        }
        QMetaObject::invokeMethod(snack, "show", Q_ARG(QVariant, notice));
        // The sheet in and the notice faded in.
        QQuickItem *box = test::findItem(snack, QStringLiteral("snackBar"));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(popupOpened(sheet));
        // Waits for the full opacity, so that the click falls on a notice that is completely
        // there.
        ASSERT_TRUE(test::waitUntil([&] { return box->opacity() == 1.0; }));
        QQuickItem *submit = test::findItem(window->contentItem(), QStringLiteral("submit"));
        ASSERT_NE(submit, nullptr);
        // The bar lies over the button: a click on the overlap.
        const QPointF at = submit->mapToScene(QPointF(40, submit->height() / 2));
        // Without this check the test could pass for the wrong reason: if the layout moved the bar
        // away, the click would reach the button in any case.
        const QRectF bar = snack->mapRectToScene(QRectF(0, 0, snack->width(), snack->height()));
        ASSERT_TRUE(bar.contains(at)) << "the snack bar is not over the button here";
        QTest::mouseClick(window, Qt::LeftButton, {}, at.toPoint());
        test::processEvents();
        // Without an action the click goes through and counts once; with one the bar keeps it and
        // the button stays at 0.
        EXPECT_EQ(submit->property("taps").toInt(), withAction ? 0 : 1) << withAction;
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

TEST(ShellSmoke, ASwitchTileReportsOnceByTheSwitchAndOnceByATapOnTheRow) {
    test::QmlUi ui;
    QObject *tile = ui.open(QStringLiteral("widgets/ActionTile.qml"));
    ASSERT_NE(tile, nullptr);
    tile->setProperty("kind", QStringLiteral("switch"));
    tile->setProperty("isChecked", true);
    // The signal is declared in QML, so there is no C++ member to point to and it is connected by
    // its signature as text.
    QSignalSpy changed(tile, SIGNAL(changed(QVariant)));
    QMetaObject::invokeMethod(tile, "clicked");
    auto *toggle = findItem(qobject_cast<QQuickItem *>(tile), QStringLiteral("tileSwitch"));
    ASSERT_NE(toggle, nullptr);
    QMetaObject::invokeMethod(toggle, "toggled");
    ASSERT_EQ(changed.count(), 2);
    // The tile reports the value it would change to, the opposite of isChecked. Since the tile
    // does not change isChecked itself, the second report is false as well and not true again.
    EXPECT_EQ(changed[0][0], QVariant(false));
    EXPECT_EQ(changed[1][0], QVariant(false));
    EXPECT_TRUE(toggle->property("checked").toBool()); // the owner decides
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(ShellSmoke, QmlSingletonsAreTheInstancesTheCppSideUses) {
    // Otherwise QML builds its own object of a default-constructible
    // singleton, and the window's Ctrl+W, back guards and dialogs would talk
    // to an object nobody else hears.
    QQmlApplicationEngine engine;
    // Sets up the bare engine by the shared helper, as this test does without QmlUi.
    kerravo::test::prepareEngine(engine);
    QQmlComponent component(&engine);
    // The properties hold whatever QML resolves under the four names, so that C++ can compare the
    // addresses afterwards.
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
    // Declared after the engine and so destroyed before it, the order an object made by that
    // engine needs. Null when the document has an error, whose text is printed below.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    // Equal addresses are the point here. A second object of the same type would have the right
    // properties and still send its signals to nobody.
    EXPECT_EQ(object->property("dialogs").value<QObject *>(), Dialogs::instance());
    EXPECT_EQ(object->property("guards").value<QObject *>(), BackGuards::instance());
    EXPECT_EQ(object->property("close").value<QObject *>(), CloseRequest::instance());
    EXPECT_EQ(object->property("session").value<QObject *>(), SessionState::instance());
}

TEST(ShellSmoke, TheListEditorRefusesADuplicateInItsDialogAndHandsANewListToTheOwner) {
    test::QmlUi ui;
    // The document brings its own DialogHost, since Main.qml is not loaded and the editor's dialog
    // needs a place to appear. The list handed over by the editor is kept in the window, where the
    // test can read it.
    QQuickWindow *window = ui.openDocument(R"(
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
    ASSERT_NE(window, nullptr) << ui.report();
    test::processEvents();
    QObject *editor = ui.item(QStringLiteral("editor"));
    ASSERT_NE(editor, nullptr);
    // The index -1 stands for a new entry; the result at the end shows the text appended to the
    // two that were there.
    QMetaObject::invokeMethod(editor, "addOrEdit", Q_ARG(QVariant, -1));
    test::processEvents();
    QQuickItem *field = ui.item(QStringLiteral("entryValue"));
    QQuickItem *confirm = ui.item(QStringLiteral("entryConfirm"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(confirm, nullptr);

    // The text "b" is in the list already, so confirming must neither close the dialog nor hand
    // over a list.
    field->setProperty("text", QStringLiteral("b"));
    QMetaObject::invokeMethod(confirm, "clicked");
    test::processEvents();
    EXPECT_TRUE(window->property("handed").toList().isEmpty()); // refused: the dialog stays
    QQuickItem *error = ui.item(QStringLiteral("entryValueError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->property("text").toString(), QStringLiteral("Current Value already exists"));

    // Typed into the same field of the same dialog, which stayed open after the refusal.
    field->setProperty("text", QStringLiteral("c"));
    QMetaObject::invokeMethod(confirm, "clicked");
    test::processEvents();
    // The owner gets a complete new list and not the single entry. The order of the old entries is
    // kept.
    EXPECT_EQ(window->property("handed").toStringList(), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

namespace {

// A tap on the side bar's entry of a page.
void showPage(QQuickItem *home, const QString &label) {
    // An ASSERT in a helper leaves the helper and not the test, so after a missing entry the
    // caller goes on with the page it had. That is why the entry's label is printed.
    QQuickItem *entry = findItem(home, QStringLiteral("nav_") + label);
    ASSERT_NE(entry, nullptr) << label.toStdString();
    QMetaObject::invokeMethod(entry, "clicked");
    test::renderFrames(250);
}

// The first page of a page's navigator (the page itself).
QQuickItem *pageOf(QQuickItem *home, const QString &label) {
    // The page stacks are named after the page, "pageStack_logs" for example. Null means that the
    // frame has no such stack, which the tests check before using the page.
    QQuickItem *stack = findItem(home, QStringLiteral("pageStack_") + label);
    if (!stack)
        return nullptr;
    QQuickItem *page = nullptr;
    // Index 0 is asked for and not the current item, so the result stays the page itself while a
    // sub-page is open above it.
    QMetaObject::invokeMethod(stack, "get", Q_RETURN_ARG(QQuickItem *, page), Q_ARG(int, 0));
    return page;
}

// The default configuration with openLogs switched on, for the test that visits the logs page.
Config loggingConfig() {
    Config config;
    config.appSetting.openLogs = true;
    return config;
}

} // namespace

// A page left for five others comes back as it was: the same page, its
// search text, the scroll position of its list and the sub-page it had open.
TEST(ShellSmoke, EveryPageStaysAliveWithItsSearchScrollAndSubPageWhileFiveOthersAreShown) {
    test::StateWorld world;
    ProviderContainer &providers = world.makeProviders(loggingConfig());
    // Set by hand, since the frame is loaded without the application window around it.
    providers.viewSizeProvider().setValue(QSizeF(1000, 680));
    ProviderContainer::setCurrent(&providers);
    {
        test::QmlUi ui;
        QQuickItem *home = ui.openInWindow(QStringLiteral("shell/HomeFrame.qml"), QSize(1000, 640));
        ASSERT_NE(home, nullptr) << ui.report();
        test::renderFrames(300);

        showPage(home, QStringLiteral("logs"));
        // A QPointer turns null when the page is destroyed, which is how the test notices that a
        // page was built anew. A plain pointer would keep an address that says nothing.
        QPointer<QQuickItem> logs = pageOf(home, QStringLiteral("logs"));
        ASSERT_NE(logs, nullptr) << ui.report();
        // Remembered to check at the end that the page returns to the same place in the item tree
        // after it was taken out.
        QQuickItem *const logsParent = logs->parentItem();
        auto *search = logs->findChild<PageScaffoldState *>();
        ASSERT_NE(search, nullptr);
        // The search mode and the text are two separate pieces of state, and both have to survive.
        search->enterSearch();
        search->setSearchText(QStringLiteral("tcp"));
        // A sub-page on the page's navigator, with a list scrolled down.
        QQuickItem *stack = findItem(home, QStringLiteral("pageStack_logs"));
        ASSERT_NE(stack, nullptr);
        // Used for two pushes further down, each of which makes a new list from it, so it has to
        // live to the end of the block.
        QQmlComponent subPage(&ui.engine);
        subPage.setData("import QtQuick\nListView { objectName: \"subList\"; model: 200; "
                        "delegate: Text { height: 40; text: index } }",
                        QUrl());
        // The stack's push and pop take a varying number of arguments, so they are called as
        // JavaScript functions with the stack as the object they belong to.
        QJSValue stackJs = ui.engine.toScriptValue(stack);
        stackJs.property(QStringLiteral("push"))
            .callWithInstance(stackJs, {ui.engine.toScriptValue(&subPage)});
        test::renderFrames(300);
        QPointer<QQuickItem> list = findItem(home, QStringLiteral("subList"));
        ASSERT_NE(list, nullptr) << ui.report();
        // 200 rows of 40 make a list 8000 high, so 1200 is a position it can keep: row 30 at the
        // top.
        list->setProperty("contentY", 1200);

        const QStringList others{"dashboard", "mine", "requests", "connections", "store"};
        int shown = 0;
        // Entries the side bar does not offer are skipped, and at least four of the five must have
        // been shown, so the test cannot pass without having left the page.
        for (const QString &label : others)
            if (findItem(home, QStringLiteral("nav_") + label)) {
                showPage(home, label);
                ++shown;
            }
        EXPECT_GE(shown, 4) << "pages offered: " << ui.report();
        // Off screen the page left the scene (its pictures go), objects and all kept.
        ASSERT_TRUE(logs) << "the page was rebuilt";
        // Being out of the scene shows as a null window, while the object itself is still alive,
        // as the check before this one makes sure.
        EXPECT_EQ(logs->window(), nullptr);
        EXPECT_FALSE(stack->isVisible()) << "a page out of the scene counts as shown";
        showPage(home, QStringLiteral("logs"));

        ASSERT_TRUE(logs) << "the page was rebuilt";
        // The address must be the same as before, which a page rebuilt with equal contents would
        // not satisfy.
        EXPECT_EQ(pageOf(home, QStringLiteral("logs")), logs.data());
        EXPECT_TRUE(search->inSearchMode());
        EXPECT_EQ(search->searchText(), QStringLiteral("tcp"));
        ASSERT_TRUE(list) << "the sub-page went";
        // Two pages: the logs page and the sub-page above it.
        EXPECT_EQ(stack->property("depth").toInt(), 2);
        EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), 1200);
        EXPECT_TRUE(stack->isVisible());
        // The page the sub-page covers is out of the scene too, and back in
        // it, shown, the moment the sub-page goes.
        EXPECT_EQ(list->window(), ui.window);
        EXPECT_EQ(logs->window(), nullptr);
        // The sub-page goes, and the page under it must be put back into the window, visible and
        // under its old parent.
        stackJs.property(QStringLiteral("pop")).callWithInstance(stackJs);
        test::renderFrames(300);
        EXPECT_EQ(stack->property("depth").toInt(), 1);
        EXPECT_EQ(logs->window(), ui.window);
        EXPECT_TRUE(logs->isVisible());
        EXPECT_EQ(logs->parentItem(), logsParent);
        EXPECT_TRUE(search->inSearchMode());
        // Ends the search before the second half, which looks at the navigator alone.
        search->exitSearch();
        // A sub-page covered by another and uncovered is still on its
        // navigator to its bindings (its back arrow reads them), shown as
        // before.
        QQmlComponent pushedPage(&ui.engine);
        // The page's property follows the stack's attached properties, the way a back arrow
        // decides whether to show. It is true while the page is on a stack and not at its bottom.
        pushedPage.setData("import QtQuick\nimport QtQuick.Controls\nItem { "
                           "property bool pushed: StackView.view !== null && StackView.index > 0 }",
                           QUrl());
        stackJs.property(QStringLiteral("push"))
            .callWithInstance(stackJs, {ui.engine.toScriptValue(&pushedPage)});
        test::renderFrames(300);
        QPointer<QQuickItem> second(stack->property("currentItem").value<QQuickItem *>());
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->property("pushed").toBool());
        // Makes a second list from the first component to cover this page.
        stackJs.property(QStringLiteral("push"))
            .callWithInstance(stackJs, {ui.engine.toScriptValue(&subPage)});
        test::renderFrames(300);
        EXPECT_EQ(second->window(), nullptr);
        // Out of the scene the page has lost its place on the stack as far as its bindings can
        // tell. The check after the pop is the one that matters: the binding must become true
        // again.
        EXPECT_FALSE(second->property("pushed").toBool());
        stackJs.property(QStringLiteral("pop")).callWithInstance(stackJs);
        test::renderFrames(300);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->window(), ui.window);
        EXPECT_TRUE(second->property("pushed").toBool()) << "the page lost its back arrow";
        // Takes off the remaining sub-page too, so the problems are read after the navigator has
        // gone back to its first page.
        stackJs.property(QStringLiteral("pop")).callWithInstance(stackJs);
        test::renderFrames(300);
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
    ProviderContainer::setCurrent(nullptr);
}

// The support button floats over the pages, inside the frame, its room
// above the page area's bottom edge (the pages keep that room at their ends),
// at the window's default size and at 420 px.
TEST(ShellSmoke, TheSupportButtonFloatsOverThePagesInsideTheFrame) {
    for (const QSize size : {QSize(1000, 640), QSize(420, 640)}) {
        // A new world for each size, so nothing the first round left in the providers reaches the
        // second.
        test::StateWorld world;
        ProviderContainer &providers = world.makeProviders();
        // For a frame of 640 the providers are told 680, the same pair of numbers as in the tests
        // that load the frame at the default size.
        providers.viewSizeProvider().setValue(QSizeF(size.width(), size.height() + 40));
        ProviderContainer::setCurrent(&providers);
        {
            test::QmlUi ui;
            QQuickItem *home = ui.openInWindow(QStringLiteral("shell/HomeFrame.qml"), size);
            ASSERT_NE(home, nullptr) << ui.report();
            test::renderFrames(300);
            QQuickItem *button = findItem(home, QStringLiteral("customerServiceButton"));
            QQuickItem *pages = findItem(home, QStringLiteral("homePages"));
            ASSERT_NE(button, nullptr) << ui.report();
            ASSERT_NE(pages, nullptr);
            // Both rectangles are mapped into the frame's coordinates, since the button and the
            // pages may have different parents.
            const QRectF buttonBox =
                button->mapRectToItem(home, QRectF(0, 0, button->width(), button->height()));
            const QRectF pagesBox = pages->mapRectToItem(home, QRectF(0, 0, pages->width(), pages->height()));
            EXPECT_TRUE(button->isVisible());
            EXPECT_TRUE(pagesBox.contains(buttonBox)) << size.width();
            EXPECT_EQ(pagesBox.bottom(), home->height()) << size.width();
            // The button may reach up to the room the pages keep free at their end, and no higher.
            // With the page area ending at 640, its top must be at 640 minus that room or below.
            EXPECT_GE(buttonBox.top(), pagesBox.bottom() - Theme::floatingButtonRoom()) << size.width();
            EXPECT_TRUE(QRectF(0, 0, home->width(), home->height()).contains(buttonBox)) << size.width();
        }
        ProviderContainer::setCurrent(nullptr);
    }
}

namespace {

// The sheet opened last: its title and its two end buttons.
struct OpenSheet {
    // The three pointers belong to the scene and are not owned here. With no sheet open they all
    // stay null.
    QQuickItem *title = nullptr;
    QQuickItem *back = nullptr;
    QQuickItem *close = nullptr;
};
OpenSheet openSheetOf(QQuickWindow *window) {
    OpenSheet sheet;
    // Sheets that are closed may still have their title in the tree, so hidden ones are passed
    // over. With several visible the last one found wins.
    for (QQuickItem *title : window->contentItem()->findChildren<QQuickItem *>(QStringLiteral("sheetTitle")))
        if (title->isVisible())
            sheet.title = title;
    if (sheet.title) {
        // The buttons are searched for beside the title that was found, so those of another sheet
        // cannot be returned by mistake.
        QQuickItem *bar = sheet.title->parentItem();
        sheet.back = findItem(bar, QStringLiteral("sheetBack"));
        sheet.close = findItem(bar, QStringLiteral("sheetClose"));
    }
    return sheet;
}

} // namespace

// The sheets of the proxies and connections pages as the window opens them: each with its title in
// the language on screen (and the next language once it changes), a sheet
// without actions closed by its own end button, one with actions by its arrow.
TEST_F(ShellWindow, SideSheetsShowTheirTitleInEachLanguageAndTheRightButton) {
    ASSERT_NE(openMain(true), nullptr) << ui.report();
    test::renderFrames(200);
    auto *home = qobject_cast<QQuickItem *>(currentPage(window));
    ASSERT_NE(home, nullptr);
    // The connection detail's title is the catalogue's, in each language.
    const auto detailTitle = [](const char *language) {
        // The language holds while the title is put together and ends with the function, so the
        // text has to leave it as a copy.
        test::LanguageScope scope(QString::fromLatin1(language));
        return appMessages().details(appMessages().connection()).toStdString();
    };
    // Read before the loop, since the table holds finished texts for both languages.
    const std::string detailEn = detailTitle("en"), detailZh = detailTitle("zh_CN");

    struct Case {
        const char *page;
        const char *opener;
        std::string english;
        std::string chinese;
        // Tells which end button must be visible and is used to close the sheet: the arrow when
        // there are actions, the close button when there are none.
        bool hasActions;
    } cases[] = {{"proxies", "openSettings", "Settings", "设置", false},
                 {"proxies", "openIconConfiguration", "Icon configuration", "图片配置", false},
                 {"proxies", "openProviders", "Providers", "提供者", true},
                 {"connections", "openDetail", detailEn, detailZh, false}};
    for (const Case &c : cases) {
        // Goes through the side bar for each case, so the page is on screen when its sheet is
        // opened.
        showPage(home, QString::fromLatin1(c.page));
        QQuickItem *page = pageOf(home, QString::fromLatin1(c.page));
        ASSERT_NE(page, nullptr) << c.page << ui.report();
        // A function called by name must get the number of arguments it declares, and openDetail
        // takes one where the others take none.
        if (QByteArray(c.opener) == "openDetail")
            QMetaObject::invokeMethod(page, c.opener, Q_ARG(QVariant, 0));
        else
            QMetaObject::invokeMethod(page, c.opener);
        test::renderFrames(350);
        OpenSheet sheet = openSheetOf(window);
        ASSERT_NE(sheet.title, nullptr) << c.opener << ui.report();
        // Guards the comparison itself: with an empty text, or one that reads the same in both
        // languages, the change of language could not be seen.
        ASSERT_FALSE(c.english.empty() || c.chinese.empty() || c.english == c.chinese) << c.opener;
        EXPECT_EQ(sheet.title->property("text").toString().toStdString(), c.english) << c.opener;
        {
            // The sheet stays open while the language changes, so this checks that the title is
            // bound to the language and not fixed when the sheet opened. The scope ends with the
            // block, before the next case compares English.
            test::LanguageScope chinese(QStringLiteral("zh_CN"));
            test::processEvents();
            EXPECT_EQ(sheet.title->property("text").toString().toStdString(), c.chinese) << c.opener;
        }
        ASSERT_NE(sheet.back, nullptr);
        ASSERT_NE(sheet.close, nullptr);
        // One of the two buttons must be visible and the other hidden, according to the same flag.
        EXPECT_EQ(sheet.back->isVisible(), c.hasActions) << c.opener;
        EXPECT_EQ(sheet.close->isVisible(), !c.hasActions) << c.opener;
        QMetaObject::invokeMethod(c.hasActions ? sheet.back : sheet.close, "clicked");
        test::renderFrames(350);
        // The search passes over hidden titles, so null means that no sheet is left on screen, and
        // the next case starts without one.
        EXPECT_EQ(openSheetOf(window).title, nullptr) << c.opener << " stays open";
    }
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    // The fixture does not reset the shared session, so it is signed out here.
    SessionState::instance()->setLoggedIn(false);
}

// The first groups of a sign-in bring the proxies entry into the side bar:
// the dashboard on screen is the same page afterwards (set up once, its
// pending node choice kept), and the proxies page opens beside it.
TEST(ShellSmoke, TheProxiesEntryAppearingRebuildsNoPage) {
    test::StateWorld world;
    ProviderContainer &providers = world.makeProviders();
    providers.viewSizeProvider().setValue(QSizeF(1000, 680));
    // Marks the initialisation as done while there are still no groups, the state in which the
    // frame shows its first pages.
    providers.initProvider().setValue(true);
    ProviderContainer::setCurrent(&providers);
    {
        test::QmlUi ui;
        QQuickItem *home = ui.openInWindow(QStringLiteral("shell/HomeFrame.qml"), QSize(1000, 640));
        ASSERT_NE(home, nullptr) << ui.report();
        test::renderFrames(300);
        // The starting point: without groups there is no proxies entry. Without this check the
        // appearance later would prove nothing.
        EXPECT_EQ(findItem(home, QStringLiteral("nav_proxies")), nullptr);
        QPointer<QQuickItem> dashboard = pageOf(home, QStringLiteral("dashboard"));
        ASSERT_NE(dashboard, nullptr) << ui.report();
        EXPECT_EQ(dashboard->objectName(), QStringLiteral("dashboardPage"));

        Group group;
        // One visible group with one node is enough to bring the entry into the side bar.
        group.name = QStringLiteral("Proxy");
        group.hidden = false;
        group.all = {Proxy{QStringLiteral("HK-01"), QStringLiteral("Shadowsocks"), std::nullopt}};
        providers.groupsProvider().setValue({group});
        test::renderFrames(300);
        ASSERT_NE(findItem(home, QStringLiteral("nav_proxies")), nullptr) << ui.report();
        // Still alive, and in the next line still the page the stack holds. Both are needed, since
        // an old page could live on beside a new one.
        EXPECT_TRUE(dashboard) << "the dashboard was built anew";
        EXPECT_EQ(pageOf(home, QStringLiteral("dashboard")), dashboard.data());
        showPage(home, QStringLiteral("proxies"));
        QQuickItem *proxies = pageOf(home, QStringLiteral("proxies"));
        ASSERT_NE(proxies, nullptr) << ui.report();
        EXPECT_EQ(proxies->objectName(), QStringLiteral("proxiesView"));
        // Opening the new page must not cost the dashboard its object either.
        EXPECT_TRUE(dashboard);
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
    ProviderContainer::setCurrent(nullptr);
}

// The render manager's pause holds the window's frames back; its resume lets
// them through and draws at once.
TEST(ShellSmoke, TheRenderPauseHoldsTheWindowsFramesUntilItResumes) {
    test::QmlUi ui;
    // The endless rotation keeps asking for frames, so a standstill later can be put down to the
    // pause and not to a window with nothing to draw.
    QQuickWindow *window = ui.openDocument(
        "import QtQuick\nWindow { width: 200; height: 200; visible: true\n"
        "Rectangle { width: 50; height: 50; color: \"red\"\n"
        "RotationAnimation on rotation { from: 0; to: 360; loops: Animation.Infinite; duration: 1000 } } }");
    ASSERT_NE(window, nullptr) << ui.report();
    int frames = 0;
    // The signal may come from the render thread. With the window as the context object the lambda
    // runs in the window's thread, so the counter is read and changed in one thread.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
    // Two frames prove that the window really draws before it is paused.
    ASSERT_TRUE(test::waitUntil([&] { return frames >= 2; }));

    auto *renderPause = new WindowRenderPause(*window); // the window's child
    // Declared before the manager, which keeps to it by pointer, and therefore destroyed after it.
    Throttler throttler;
    RenderManager manager(renderPause->hooks(), &throttler);
    manager.pause();
    EXPECT_TRUE(renderPause->paused());
    // Asks for a frame, and the counter of held frames shows that the request was stopped and not
    // merely late.
    window->update();
    ASSERT_TRUE(test::waitUntil([&] { return renderPause->heldFrames() >= 1; }));
    // A frame already on its way when the pause came is let finish.
    test::processEvents();
    // Counted after the first held frame and not at the pause, so a frame that was still under way
    // does not spoil the comparison.
    const int paused = frames;
    window->update();
    // A second frame has been held by now, so the unchanged count below covers a time in which the
    // window did want to draw.
    ASSERT_TRUE(test::waitUntil([&] { return renderPause->heldFrames() >= 2; }));
    test::processEvents();
    EXPECT_EQ(frames, paused);

    // Resumes without going through a delay, and the next check waits for a frame beyond the count
    // taken during the pause.
    manager.resumeNow();
    EXPECT_FALSE(renderPause->paused());
    EXPECT_TRUE(test::waitUntil([&] { return frames > paused; }));
}
