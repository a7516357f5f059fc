#include "support/qml_smoke.h"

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
