#include "support/qml_smoke.h"
#include "ui/widgets/page_state.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <QTemporaryDir>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

using namespace kerravo;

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
    QQuickItem *image = nullptr;
    for (QQuickItem *child : icon->childItems())
        if (QByteArray(child->metaObject()->className()).contains("Image"))
            image = child;
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->property("source").toUrl().toString().startsWith("image://kerravo-icon/"));
    icon->setProperty("icon", QStringLiteral("http://example.com/plain.png"));
    EXPECT_TRUE(image->property("source").toUrl().toString().startsWith("image://kerravo-icon/"));
    icon->setProperty("icon", QStringLiteral("icons/relative.png"));
    EXPECT_TRUE(image->property("source").toUrl().isEmpty());
    // A picture given by its path is shown; a file that is no picture is not.
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("group.png"));
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(png));
    const auto statusFor = [&](const QString &source) {
        icon->setProperty("icon", source);
        QTest::qWaitFor([&] { return image->property("status").toInt() != 2; }, 3000); // not Loading
        return image->property("status").toInt();
    };
    EXPECT_EQ(statusFor(png), 1);                                       // Ready
    EXPECT_EQ(statusFor(QUrl::fromLocalFile(png).toString()), 1);       // as a file: URL
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    EXPECT_EQ(statusFor(QStringLiteral("/etc/passwd")), 3); // Error: the default icon
}

namespace {

// A page state that counts its set-ups and releases.
class CountingState : public PageState {
    Q_OBJECT

public:
    using PageState::PageState;
    ~CountingState() override { dispose(); }
    static inline int setUps = 0;
    static inline int releases = 0;

protected:
    void onSetUp() override { ++setUps; }
    void onDispose() override { ++releases; }
};

} // namespace

TEST(PageStateLifeCycle, AViewsStateIsSetUpOnCompletionAndReleasedWithItsViewOnce) {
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
    EXPECT_EQ(CountingState::setUps, 2);
    EXPECT_EQ(CountingState::releases, 0);

    // The loaded view goes: its state is released, the page's own is not.
    view->setProperty("inner", false);
    test::processEvents();
    EXPECT_EQ(CountingState::releases, 1);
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
        CountingState state;
        state.setUp();
    }
    EXPECT_EQ(CountingState::releases, 3);
}

#include "widgets_smoke_test.moc"
