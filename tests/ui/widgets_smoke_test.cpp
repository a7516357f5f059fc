#include "qml_smoke.h"

#include <QCoreApplication>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace {

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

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
        QQmlApplicationEngine engine;
        kerravo::test::QmlProblemWatch watch(engine);
        auto result = kerravo::test::loadQml(engine, QString::fromLatin1(widget));
        settle();
        EXPECT_NE(result.root, nullptr) << widget;
        EXPECT_TRUE(watch.problems(result).isEmpty())
            << widget << ": " << watch.problems(result).join('\n').toStdString();
    }
}

TEST(WidgetsSmoke, IconImageFetchesOnlyAllowedSourcesAndShowsTheDefaultOtherwise) {
    QQmlApplicationEngine engine;
    kerravo::test::QmlProblemWatch watch(engine);
    auto result = kerravo::test::loadQml(engine, QStringLiteral("widgets/IconImage.qml"));
    auto *icon = qobject_cast<QQuickItem *>(result.root);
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
    EXPECT_TRUE(image->property("source").toUrl().isEmpty());
    icon->setProperty("icon", QStringLiteral("/etc/passwd"));
    EXPECT_TRUE(image->property("source").toUrl().isEmpty());
    EXPECT_TRUE(watch.problems(result).isEmpty()) << watch.problems(result).join('\n').toStdString();
}
