/*
 * Loads the proxies page, its sheets and the home frame as real QML and looks at the resulting
 * items: which exist, how many, what they show and where they lie. Each test first installs an
 * application world, then makes a QML UI, opens a document and lets events or frames pass before
 * it looks, so that delegates and bindings have settled. Items are found by object name or by
 * walking childItems(). Locals end in reverse order, so the UI is gone before the world and theme
 * it draws from. All tests but the one on button contrast also require that no QML problem was
 * reported.
 */
#include "proxies_world.h"
#include "support/qml_smoke.h"
#include "support/quiet_services.h"
#include "ui/pages/support/support_services.h"

#include <functional>

#include <gtest/gtest.h>

// Pulls the statically linked QML module into the program; without the import the linker could
// drop it and its types would be unknown.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using test::Installed;

TEST(ProxiesSmoke, TabAndListLayoutsLoadWithoutQmlProblems) {
    for (const ProxiesType type : {ProxiesType::tab, ProxiesType::list})
        for (const bool dark : {false, true}) {
            // Comes before the world and the UI, so the page is built in this theme and the scope
            // ends after both.
            test::ThemeScope theme(dark);
            Installed app(type);
            test::QmlUi ui;
            // In a window, so the views lay out their delegates.
            QQuickItem *page = ui.openInWindow(QStringLiteral("pages/proxies/ProxiesView.qml"), {900, 700});
            ASSERT_NE(page, nullptr) << ui.report();
            test::processEvents();
            if (type == ProxiesType::tab) {
                EXPECT_NE(ui.item("proxiesTabView"), nullptr);
                EXPECT_NE(ui.item("delayTestButton"), nullptr);
                EXPECT_GE(test::countItems(page, "proxyNodeCard"), 7); // the current group's, at least
            } else {
                EXPECT_NE(ui.item("proxiesListView"), nullptr);
                // The floating button belongs to the tab layout alone, so it must be absent here,
                // not just hidden.
                EXPECT_EQ(ui.item("delayTestButton"), nullptr);
                EXPECT_EQ(test::countItems(page, "proxyGroupHeader"), 3); // two headers and the pinned copy
                // Each header names its group (a delegate id once read the Loader's own "item").
                QStringList names;
                // A std::function, because the lambda calls itself and needs a name to capture.
                std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                    if (item->objectName() == QLatin1String("proxyGroupHeader"))
                        names << item->property("groupName").toString();
                    for (QQuickItem *child : item->childItems())
                        walk(child);
                };
                walk(page);
                // Sorted so that the place of the pinned copy in the item tree does not matter;
                // that copy is why Proxy is expected twice.
                names.sort();
                EXPECT_EQ(names, QStringList({"Auto", "Proxy", "Proxy"}));
                EXPECT_EQ(test::countItems(page, "proxyCard"), 7);
            }
            EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
        }
}

// On the proxies page in the home frame, the floating delay-test button and
// the floating support button each stay clear of the other, wide and narrow.
TEST(ProxiesSmoke, TheDelayTestButtonIsNotCoveredByTheSupportButton) {
    for (const QSize size : {QSize(1000, 700), QSize(420, 640)}) {
        Installed app(ProxiesType::tab);
        // The home frame also holds the support button, whose services are replaced by quiet ones
        // for this test.
        PageServices<SupportServices>::Override support{test::quiet<SupportServices>()};
        // Size and page are set before the frame opens, so it starts out in the layout for this
        // width and on the proxies page.
        app.providers->viewSizeProvider().setValue(QSizeF(size.width(), size.height() + 40));
        app.providers->currentPageLabelProvider().setValue(PageLabel::proxies);
        test::QmlUi ui;
        QQuickItem *home = ui.openInWindow(QStringLiteral("shell/HomeFrame.qml"), size);
        ASSERT_NE(home, nullptr) << ui.report();
        // Frames have to pass before positions are read, because box() measures the buttons where
        // they stand at that moment.
        test::renderFrames(300);
        QQuickItem *delay = test::findItem(home, QStringLiteral("delayTestButton"));
        QQuickItem *service = test::findItem(home, QStringLiteral("customerServiceButton"));
        ASSERT_NE(delay, nullptr) << ui.report();
        ASSERT_NE(service, nullptr);
        // Brings both rectangles into the coordinates of home; raw positions are relative to each
        // item's own parent and could not be compared.
        const auto box = [home](QQuickItem *item) {
            return item->mapRectToItem(home, QRectF(0, 0, item->width(), item->height()));
        };
        // A hidden button could pass the overlap check without proving anything, so both must be
        // visible first.
        EXPECT_TRUE(delay->isVisible() && service->isVisible());
        // Rectangles that merely touch at an edge do not count as intersecting.
        EXPECT_FALSE(box(delay).intersects(box(service)))
            << size.width() << ": " << box(delay).y() << " against " << box(service).y();
        // A button pushed out of the frame would also be clear of the other, so it must lie wholly
        // inside.
        EXPECT_TRUE(QRectF(0, 0, home->width(), home->height()).contains(box(delay))) << size.width();
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

TEST(ProxiesSmoke, UpdateNodesReadsOnItsButtonInBothThemes) {
    for (const bool dark : {false, true}) {
        test::ThemeScope theme(dark);
        Installed app(ProxiesType::tab);
        test::QmlUi ui;
        QQuickItem *page = ui.openInWindow(QStringLiteral("pages/proxies/ProxiesView.qml"), {900, 700});
        ASSERT_NE(page, nullptr) << ui.report();
        test::processEvents();
        QQuickItem *button = ui.item("updateNodesButton");
        ASSERT_NE(button, nullptr);
        QQuickItem *label = nullptr;
        // Finds the inner item that draws the words. The button is skipped because it can carry
        // the same text property itself, and the first match is kept.
        std::function<void(QQuickItem *)> find = [&](QQuickItem *item) {
            if (!label && item->property("text").toString() == QLatin1String("Update Nodes") &&
                item != button)
                label = item;
            for (QQuickItem *child : item->childItems())
                find(child);
        };
        find(button);
        ASSERT_NE(label, nullptr);
        // The button is filled with the accent, with rounded ends; its text
        // must stand out (white on the default accent is 4.47:1).
        auto *fill = button->property("background").value<QQuickItem *>();
        // Null when the background is missing or not an item; the checks below would then have
        // nothing to read.
        ASSERT_NE(fill, nullptr);
        EXPECT_EQ(fill->property("color").value<QColor>(), Theme::instance()->primary());
        EXPECT_EQ(fill->property("radius").toReal(), 16);
        // The bound lies a little under the 4.47 named above, so white on the default accent
        // passes and a clearly weaker pair does not.
        EXPECT_GE(test::contrastOf(label->property("color").value<QColor>(), Theme::instance()->primary()),
                  4.4)
            << (dark ? "dark" : "light");
    }
}

TEST(ProxiesSmoke, ALanguageChangeRedrawsTheLabelsAndDelays) {
    Installed app(ProxiesType::tab);
    MessageLookup().load(QStringLiteral("en"));
    test::QmlUi ui;
    QQuickItem *page = ui.openInWindow(QStringLiteral("pages/proxies/ProxiesView.qml"), {900, 700});
    ASSERT_NE(page, nullptr) << ui.report();
    test::processEvents();
    // The starting point: the page is drawn in English once and then stays open, so the checks
    // below are about items that already exist.
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Update Nodes")));
    {
        // Ends with the block, which brings English back; the last checks rely on that.
        test::LanguageScope chinese(QStringLiteral("zh_CN"));
        // Gives the changed bindings a turn of the event loop before the texts are read.
        test::processEvents();
        EXPECT_TRUE(test::showsText(page, QStringLiteral("更新节点")));
        EXPECT_FALSE(test::showsText(page, QStringLiteral("Update Nodes")));
    }
    test::processEvents();
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Update Nodes")));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(ProxiesSmoke, SheetsLoadWithoutQmlProblems) {
    Installed app(ProxiesType::list);
    for (const char *sheet : {"ProxiesSettingView", "IconConfigurationView", "ProvidersView"}) {
        // A new UI for each sheet, so the problems of one are not counted against the next.
        test::QmlUi ui;
        // The cast gives null both when loading fails and when the root is not a visual item; the
        // assert then names the sheet.
        auto *item = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/proxies/%1.qml").arg(sheet)));
        ASSERT_NE(item, nullptr) << sheet;
        // The sheet is opened without a window here, so it gets its size by hand.
        item->setSize({360, 700});
        test::processEvents();
        EXPECT_TRUE(ui.problems().isEmpty()) << sheet << ": " << ui.report();
    }
}

TEST(ProxiesSmoke, ListCardsShowTheDescriptionThePinnedNodeAndAWholeSpinner) {
    Installed app(ProxiesType::list);
    // The automatic group unfolded, with a node the user pinned.
    Profile profile = app.providers->profilesProvider().state().first();
    profile.unfoldSet = {"Auto"};
    // A stored choice in an automatic group is what makes a pin; the badge check below rests on
    // this entry.
    profile.selectedMap = {{"Auto", "node-2"}};
    // Set before the page opens, so the cards are built with the group unfolded and the pin in
    // place.
    app.providers->profilesProvider().setValue({profile});
    test::QmlUi ui;
    QQuickItem *page = ui.openInWindow(QStringLiteral("pages/proxies/ProxiesView.qml"), {900, 700});
    ASSERT_NE(page, nullptr) << ui.report();
    test::processEvents();

    QList<QQuickItem *> descriptions, badges, spinners;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        // Hidden items are not collected but their children are still walked. That adds nothing
        // wrong, since isVisible() is also false for a child of a hidden item.
        if (item->isVisible()) {
            if (item->objectName() == QLatin1String("proxyCardDescription"))
                descriptions << item;
            else if (item->objectName() == QLatin1String("pinnedBadge"))
                badges << item;
            else if (item->objectName() == QLatin1String("delaySpinner"))
                spinners << item;
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(page);
    // Expanded cards (the default) carry the node's type as their description line.
    ASSERT_EQ(descriptions.size(), 7);
    EXPECT_EQ(descriptions.first()->property("plainText").toString(), QStringLiteral("Shadowsocks"));
    // Only the pinned node of the automatic group wears the badge.
    EXPECT_EQ(badges.size(), 1);
    // The node under test shows a spinner of the card's size, not a dot.
    ASSERT_EQ(spinners.size(), 1);
    // Measures what the spinner draws, not the control around it, which can keep its size while
    // its content shrinks to a dot.
    QQuickItem *ring = spinners.first()->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(ring, nullptr);
    EXPECT_GE(ring->width(), 12);
    EXPECT_GE(ring->height(), 12);
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}
