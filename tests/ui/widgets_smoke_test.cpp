/*
 * Loads widgets into a QML scene through test::QmlUi and checks geometry, image status, dialog
 * results and the problems QML reported on the way. Separate from that, a page state registered as
 * a QML type counts its set-ups and releases while the views around it come and go. Results that
 * arrive later are reached by processing events or by waiting with a time limit, so the order of
 * change, wait and check matters throughout.
 */
#include "support/qml_smoke.h"
#include "support/window_dialog_sets.h"
#include "ui/widgets/page_state.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::findItem;

namespace {

// The pages the window makes find the window's dialogs in their families' sets.
const test::WindowDialogSets windowDialogSets;

} // namespace

TEST(WidgetsSmoke, EveryCommonWidgetLoadsWithoutQmlProblems) {
    for (const char *widget :
         {"widgets/CommonCard.qml",        "widgets/CommonChip.qml",     "widgets/EmptyTip.qml",
          "widgets/SectionHeader.qml",     "widgets/FadeThroughBox.qml", "widgets/RotationBox.qml",
          "widgets/LoadingSkeleton.qml",   "widgets/TooltipText.qml",    "widgets/EmojiText.qml",
          "widgets/IconImage.qml",         "widgets/CheckBadge.qml",     "widgets/OptionCard.qml",
          "widgets/TextOptionCard.qml",    "widgets/MaterialIcon.qml",   "widgets/CommonDialog.qml",
          "widgets/TipDialog.qml",         "widgets/InputDialog.qml",    "widgets/OptionsDialog.qml",
          "widgets/EntryInputDialog.qml",  "widgets/ActionTile.qml",     "widgets/SheetScaffold.qml",
          "widgets/SideSheet.qml",         "widgets/BottomSheet.qml",    "widgets/PageScaffold.qml",
          "widgets/ListEditor.qml",        "widgets/MapEditor.qml",      "widgets/ReorderableList.qml",
          "widgets/CommonPopupMenu.qml",   "widgets/PopupMenuBox.qml",   "widgets/DialogHost.qml",
          "widgets/UsageTutorialPage.qml", "shell/LogoutDialog.qml"}) {
        // A new QmlUi for each widget keeps one widget's problems out of the next one's report;
        // events run before the report is read, so that deferred work can add to it.
        test::QmlUi ui;
        EXPECT_NE(ui.open(QString::fromLatin1(widget)), nullptr) << widget;
        test::processEvents();
        EXPECT_TRUE(ui.problems().isEmpty()) << widget << ": " << ui.report();
    }
}

TEST(WidgetsSmoke, IconImageFetchesOnlyAllowedSourcesAndShowsTheDefaultOtherwise) {
    test::QmlUi ui;
    auto *icon = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("widgets/IconImage.qml")));
    ASSERT_NE(icon, nullptr);
    // A 1 x 1 PNG as a data URI.
    icon->setProperty("icon",
                      QStringLiteral("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAA"
                                     "DUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="));
    // The inner image is found by its class name, which has to contain "Image"; if several
    // children match, the last one is used.
    QQuickItem *image = nullptr;
    for (QQuickItem *child : icon->childItems())
        if (QByteArray(child->metaObject()->className()).contains("Image"))
            image = child;
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->property("source").toUrl().toString().startsWith("image://kerravo-icon/"));
    icon->setProperty("icon", QStringLiteral("http://example.com/plain.png"));
    EXPECT_TRUE(image->property("source").toUrl().toString().startsWith("image://kerravo-icon/"));
    // A relative path is neither a web address nor an absolute file, so the image is left with an
    // empty source and nothing is loaded.
    icon->setProperty("icon", QStringLiteral("icons/relative.png"));
    EXPECT_TRUE(image->property("source").toUrl().isEmpty());
    // A picture given by its path is shown; a file that is no picture is not.
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("group.png"));
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(png));
    // Sets the icon and waits up to 3 seconds for the image to leave Loading, then returns its
    // status as a number. After a timeout the result is still 2, which matches none of the
    // expected values.
    const auto statusFor = [&](const QString &source) {
        icon->setProperty("icon", source);
        QTest::qWaitFor([&] { return image->property("status").toInt() != 2; }, 3000); // not Loading
        return image->property("status").toInt();
    };
    EXPECT_EQ(statusFor(png), 1);                                 // Ready
    EXPECT_EQ(statusFor(QUrl::fromLocalFile(png).toString()), 1); // as a file: URL
    // Read before the next load, which is meant to fail, so that whatever QML reports about that
    // failure does not count here.
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    EXPECT_EQ(statusFor(QStringLiteral("/etc/passwd")), 3); // Error: the default icon
}

namespace {

// A page state that counts its set-ups and releases.
class CountingState : public PageState {
    Q_OBJECT

public:
    using PageState::PageState;
    // Releasing here, while the object is still a CountingState, lets the virtual call reach
    // onDispose() below. In the base class destructor the override would no longer be reachable.
    ~CountingState() override { dispose(); }
    // The counters are static because QML creates the instances; the test sets them back to zero
    // before it starts.
    static inline int setUps = 0;
    static inline int releases = 0;

protected:
    void onSetUp() override { ++setUps; }
    void onDispose() override { ++releases; }
};

} // namespace

TEST(PageStateLifeCycle, AViewsStateIsSetUpOnCompletionAndReleasedWithItsViewOnce) {
    // The type has to be registered before the document is compiled, or its import of
    // LifeCycleTest would not resolve.
    qmlRegisterType<CountingState>("LifeCycleTest", 1, 0, "CountingState");
    CountingState::setUps = CountingState::releases = 0;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import LifeCycleTest
        Item {
            property alias inner: loader.active
            CountingState { objectName: "own" }
            Loader { id: loader; sourceComponent: Item { CountingState {} } }
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    test::processEvents();
    // Two set-ups: the page's own state and the one inside the Loader, which is active from the
    // start.
    EXPECT_EQ(CountingState::setUps, 2);
    EXPECT_EQ(CountingState::releases, 0);

    // The loaded view goes: its state is released, the page's own is not.
    view->setProperty("inner", false);
    // A Loader gives its item up by deferred deletion, so the release is counted only after events
    // have run.
    test::processEvents();
    EXPECT_EQ(CountingState::releases, 1);
    // The object name tells the page's own state from the loaded one, which has none.
    auto *own = view->findChild<CountingState *>(QStringLiteral("own"));
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->closed());

    // The page goes: its state is released once, though it is also deleted.
    view.reset();
    test::processEvents();
    EXPECT_EQ(CountingState::setUps, 2);
    EXPECT_EQ(CountingState::releases, 2);

    // A state made in C++ and deleted without a release still runs it.
    {
        // The block ends the state's life without a dispose() call, so the third release comes
        // from the destructor.
        CountingState state;
        state.setUp();
    }
    EXPECT_EQ(CountingState::releases, 3);
}

TEST(WidgetsSmoke, CenteredFlowCentresEachRow) {
    test::QmlUi ui;
    QQuickWindow *window =
        ui.openDocument("import QtQuick\nimport Kerravo.Ui\n"
                        "Window { width: 300; height: 200; visible: true\n"
                        "  CenteredFlow { objectName: \"flow\"; width: 250; spacing: 12; rowSpacing: 8\n"
                        "    Repeater { model: 3; delegate: Rectangle { objectName: \"chip\" + index; width: "
                        "100; height: 30 } } } }");
    ASSERT_NE(window, nullptr) << ui.report();
    test::processEvents(10);
    // Gives an item's position within its parent. A missing item yields (-1, -1), which fails the
    // comparison instead of crashing the test.
    const auto at = [&](const char *name) {
        QQuickItem *item = findItem(window->contentItem(), QLatin1String(name));
        return item ? QPointF(item->x(), item->y()) : QPointF(-1, -1);
    };
    // Two fit in a row of 250 (212 wide, 19 on each side); the third starts a row of its own.
    EXPECT_EQ(at("chip0"), QPointF(19, 0));
    // The row starts at (250 - 212) / 2 = 19, so the second chip stands at 19 + 100 + 12 = 131.
    // The third, alone, starts at (250 - 100) / 2 = 75, and at 30 + 8 = 38 down.
    EXPECT_EQ(at("chip1"), QPointF(131, 0));
    EXPECT_EQ(at("chip2"), QPointF(75, 38));
    QQuickItem *flow = findItem(window->contentItem(), QStringLiteral("flow"));
    ASSERT_NE(flow, nullptr);
    // Two rows of 30 and one gap of 8 between them; no gap is added after the last row.
    EXPECT_DOUBLE_EQ(flow->implicitHeight(), 68);
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(WidgetsSmoke, TheSaveDialogOpensInItsFolderAndSavesThereUnderTheGivenName) {
    QTemporaryDir dir;
    // The subfolder and the empty file are the two entries the dialog's list has to show further
    // down.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QFile other(dir.filePath(QStringLiteral("earlier.log")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    test::QmlUi ui;
    auto *dialog = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("widgets/SaveFileDialog.qml")));
    ASSERT_NE(dialog, nullptr) << ui.report();
    dialog->setProperty("folder", QUrl::fromLocalFile(dir.path()));
    dialog->setProperty("fileName", QStringLiteral("Kerravo_2026-12-24.log"));
    QQuickItem *list = findItem(dialog, QStringLiteral("saveFolderEntries"));
    ASSERT_NE(list, nullptr);
    // The folder is read in the background, so the count is polled for up to 3 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->property("count").toInt() == 2; }, 3000));
    EXPECT_EQ(findItem(dialog, QStringLiteral("saveFolderPath"))->property("text").toString(), dir.path());
    QQuickItem *save = findItem(dialog, QStringLiteral("saveFileSave"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->property("text").toString(), QStringLiteral("Save"));
    // The signal is declared in QML and has no C++ member pointer, hence the string form of the
    // spy.
    QSignalSpy closed(dialog, SIGNAL(closeWith(QVariant)));
    // Emits the button's clicked signal directly, so no mouse event or pointer position is
    // involved.
    QMetaObject::invokeMethod(save, "clicked");
    ASSERT_EQ(closed.size(), 1);
    // The dialog closes with a file URL, so it is turned back into a local path before it is
    // compared with folder plus name.
    EXPECT_EQ(QUrl(closed[0][0].toString()).toLocalFile(),
              dir.filePath(QStringLiteral("Kerravo_2026-12-24.log")));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

#include "widgets_smoke_test.moc"
