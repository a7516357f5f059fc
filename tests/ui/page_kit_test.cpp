// The page kit's decisions, without a screen: popup placement, the dialogs'
// rules and their results, the editors, the side bar and the log-out seam.

#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"
#include "ui/shell/session_state.h"
#include "ui/shell/side_bar.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/editors.h"
#include "ui/widgets/popup_menu.h"

#include "support/run_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

TEST(PopupMenu, ThePopupEndsRightOfTheAnchorAndIsKeptInsideTheArea) {
    struct Case {
        QPointF anchor;
        QSizeF area;
        QSizeF content;
        QPointF expected;
    };
    const Case cases[] = {
        // Room everywhere: right edge 48 right of the anchor, top 8 above it.
        {{400, 100}, {1000, 700}, {200, 150}, {248, 92}},
        // Near the right edge: the menu still ends 16 before it.
        {{990, 100}, {1000, 700}, {200, 150}, {784, 92}},
        // Near the bottom: moved up so its bottom stays 16 above the edge.
        {{400, 650}, {1000, 700}, {200, 150}, {248, 534}},
        // Near the left and top edges: never beyond them.
        {{10, 2}, {1000, 700}, {200, 150}, {0, 0}},
        // Larger than the area: starts at 0 instead of clamping to nothing.
        {{400, 100}, {300, 120}, {400, 150}, {0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(popupPosition(c.anchor, c.area, c.content), c.expected)
            << c.anchor.x() << "," << c.anchor.y();
}

TEST(PopupMenu, TheAnchorFollowsTheButtonWhileOpenAndKeepsItsValueWithoutALayout) {
    PopupMenuBoxState box;
    box.open({100, 50}, {0, 20});
    EXPECT_TRUE(box.isOpen());
    EXPECT_EQ(box.anchor(), QPointF(100, 70));
    box.updateAnchor({140, 50}); // the window was resized
    EXPECT_EQ(box.anchor(), QPointF(140, 70));
    box.updateAnchor({qQNaN(), qQNaN()}); // not laid out
    EXPECT_EQ(box.anchor(), QPointF(140, 70));
    box.closed();
    EXPECT_FALSE(box.isOpen());
}

TEST(InputDialog, ResetIsOfferedOnlyForADefaultThatDiffersFromTheOpeningText) {
    InputDialogState dialog;
    dialog.setValue(QStringLiteral("30"));
    EXPECT_FALSE(dialog.showReset()); // no default
    dialog.setDefaultValue(QStringLiteral("30"));
    EXPECT_FALSE(dialog.showReset()); // the default is the current text
    dialog.setDefaultValue(QStringLiteral("60"));
    EXPECT_TRUE(dialog.showReset());
    // Over the field's text as it is typed: offered while it differs.
    EXPECT_TRUE(dialog.offersResetFor(QStringLiteral("abc")));
    EXPECT_FALSE(dialog.offersResetFor(QStringLiteral("60")));
    // Reset answers the default, not what was typed; Submit closes with the
    // text (an empty one too) unless the validator objected.
    EXPECT_EQ(dialog.reset(), QVariant(QStringLiteral("60")));
    EXPECT_EQ(dialog.submit(QString(), QString()), QVariant(QString()));
    EXPECT_FALSE(dialog.submit(QStringLiteral("x"), QStringLiteral("not a number")).isValid());
}

TEST(EntryDialog, EachFieldsOwnCheckRunsFirstThenEmptyTextsAreRefused) {
    EXPECT_EQ(EntryInputState::keyError(QString()), QStringLiteral("Key cannot be empty"));
    EXPECT_EQ(EntryInputState::valueError(QString()), QStringLiteral("Value cannot be empty"));
    EXPECT_EQ(EntryInputState::valueError(QString(), QStringLiteral("own")), QStringLiteral("own"));
    EXPECT_TRUE(EntryInputState::keyError(QStringLiteral("a")).isEmpty());
}

TEST(Dialogs, ACallerAwaitsTheResultAndADismissalGivesNone) {
    Dialogs dialogs(nullptr);
    QList<QVariantMap> shown;
    QList<int> ids;
    QObject::connect(&dialogs, &Dialogs::opened, [&](int id, const QUrl &, const QVariantMap &properties) {
        ids << id;
        shown << properties;
    });

    auto confirmed = dialogs.showTipDialog(QStringLiteral("Really?"), {}, {}, false);
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(shown[0]["title"].toString(), QStringLiteral("tip"));
    EXPECT_EQ(shown[0]["confirmText"].toString(), QStringLiteral("Confirm"));
    EXPECT_FALSE(shown[0]["cancelable"].toBool());
    dialogs.finish(ids[0], true);
    dialogs.finish(ids[0], false); // reported twice: the first answer holds
    EXPECT_EQ(test::runTask(std::move(confirmed)), std::optional<bool>(true));

    auto dismissed = dialogs.showTipDialog(QStringLiteral("Again?"));
    dialogs.finish(ids[1]); // a barrier tap
    const auto answer = test::runTask(std::move(dismissed));
    ASSERT_TRUE(answer.has_value()); // the task ended
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(dialogs.openCount(), 0);
}

TEST(ListEditor, DuplicatesAreRefusedEditsReplaceInPlaceAndMovesFollowTheListsIndices) {
    const QStringList items{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    EXPECT_EQ(validateListItem(items, QStringLiteral("b"), std::nullopt),
              QStringLiteral("Current Value already exists"));
    // Editing b and confirming it unchanged is accepted and changes nothing.
    EXPECT_TRUE(validateListItem(items, QStringLiteral("b"), QStringLiteral("b")).isEmpty());
    EXPECT_EQ(addOrEditListItem(items, QStringLiteral("b"), QStringLiteral("b")), items);
    EXPECT_EQ(addOrEditListItem(items, QStringLiteral("x"), QStringLiteral("b")),
              (QStringList{"a", "x", "c"}));
    EXPECT_EQ(addOrEditListItem(items, QStringLiteral("d"), std::nullopt), (QStringList{"a", "b", "c", "d"}));
    // The first of three moved to the end: old index 0, new index 3, lands at 2.
    EXPECT_EQ(reordered(items, 0, 3), (QStringList{"b", "c", "a"}));
    EXPECT_EQ(reordered(items, 2, 0), (QStringList{"c", "a", "b"}));

    // Equal elements from the owner keep rows of their own; deleting one of
    // them removes the first.
    ListEditorModel model;
    model.setItems({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x")});
    const QVariantList rows = model.rows();
    EXPECT_NE(rows[0].toMap()["key"], rows[2].toMap()["key"]);
    QSignalSpy changed(&model, &ListEditorModel::changed);
    model.remove(2);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toStringList(), (QStringList{"y", "x"}));
    EXPECT_EQ(model.items().size(), 3); // the owner decides; the editor keeps no copy of its own
}

TEST(MapEditor, KeysAreUniqueValuesMayRepeatAndAnEditedEntryKeepsItsPlace) {
    const MapEntries entries{{"a", "1"}, {"b", "1"}, {"c", "3"}};
    EXPECT_EQ(validateMapKey(entries, QStringLiteral("b"), std::nullopt),
              QStringLiteral("Current Key already exists"));
    EXPECT_TRUE(validateMapKey(entries, QStringLiteral("b"), QStringLiteral("b")).isEmpty());
    EXPECT_TRUE(validateMapKey(entries, QStringLiteral("d"), std::nullopt).isEmpty());
    EXPECT_EQ(addOrEditMapEntry(entries, {"z", "9"}, QStringLiteral("b")),
              (MapEntries{{"a", "1"}, {"z", "9"}, {"c", "3"}}));
    EXPECT_EQ(removeMapEntry(entries, {"b", "1"}), (MapEntries{{"a", "1"}, {"c", "3"}}));

    MapEditorModel model;
    model.setMapEntries(entries);
    QSignalSpy changed(&model, &MapEditorModel::changed);
    model.move(0, 3);
    ASSERT_EQ(changed.count(), 1);
    QStringList keys;
    for (const QVariant &e : changed[0][0].toList())
        keys << e.toMap()["key"].toString();
    EXPECT_EQ(keys, (QStringList{"b", "c", "a"}));
}

TEST(SideBar, DestinationColoursFollowThePageTheSelectionAndTheTheme) {
    const QColor primary(0xFF6366F1u);
    SideBarModel bar;
    const QVariantMap darkIdle = bar.destination(QStringLiteral("proxies"), false, true, primary);
    EXPECT_EQ(darkIdle["iconColor"].value<QColor>(), QColor(0xFFBDBDBDu));
    const QVariantMap lightIdle = bar.destination(QStringLiteral("proxies"), false, false, primary);
    EXPECT_EQ(lightIdle["iconColor"].value<QColor>(), QColor(0xFF007AFFu));
    EXPECT_EQ(lightIdle["labelColor"].value<QColor>(), QColor(0xFF757575u));
    EXPECT_EQ(lightIdle["background"].value<QColor>().alpha(), 0);
    const QVariantMap selected = bar.destination(QStringLiteral("dashboard"), true, true, primary);
    EXPECT_EQ(selected["iconColor"].value<QColor>(), primary);
    EXPECT_EQ(selected["icon"].toString(), QStringLiteral("dashboard"));
    EXPECT_NEAR(selected["background"].value<QColor>().alphaF(), 0.1, 0.01);
}

TEST(SideBar, TheSideWidthReachesItsProviderOrTheApplicationStateWithout) {
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer(&clock);
    Preferences preferences(dir.filePath(QStringLiteral("prefs.json")));
    GlobalState gs(preferences, &clock, &debouncer);
    gs.setConfig(Config{});
    gs.setAppState(AppState{});

    SideBarModel alone(nullptr, nullptr, &gs);
    alone.reportSideWidth(1000, 904);
    EXPECT_DOUBLE_EQ(gs.appState().sideWidth, 96);

    ProviderContainer providers(gs, &clock);
    SideBarModel bar(nullptr, &providers);
    bar.reportSideWidth(1000, 920);
    EXPECT_DOUBLE_EQ(providers.sideWidthProvider().state(), 80);
    providers.viewSizeProvider().setValue({1000, 680});
    EXPECT_DOUBLE_EQ(providers.contentWidthProvider().state(), 920);
}

TEST(Session, LogOutRunsTheAuthLayersHandlerThenSignsOut) {
    SessionState session(nullptr);
    session.setLoggedIn(true);
    int handled = 0;
    session.setLogoutHandler([&]() -> QCoro::Task<> {
        ++handled;
        co_return;
    });
    QSignalSpy loggedOut(&session, &SessionState::loggedOut);
    test::runTask(session.logout());
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(session.loggedIn());
    EXPECT_EQ(loggedOut.count(), 1);

    SessionState bare(nullptr); // no auth layer: signing out here is all there is
    bare.setLoggedIn(true);
    bare.requestLogout();
    EXPECT_FALSE(bare.loggedIn());
}
