/*
 * Loads a small QML document whose properties are bound to the StateModel singleton, changes the
 * providers behind that model from C++, and checks the bound values together with how often the
 * notify signals fire. The providers sit on a GlobalState given its config and app state first.
 * The container must be current before the document is created and stays so until the document is
 * gone.
 */
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"

#include "ui/state/state_model.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

TEST(StateBinding, AQmlBindingFollowsItsProviderAndOnlyWhenItNotifies) {
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer(&clock);
    Preferences preferences(dir.filePath(QStringLiteral("prefs.json")));
    GlobalState gs(preferences, &clock, &debouncer);
    gs.setConfig(Config{});
    gs.setAppState(AppState{});
    ProviderContainer providers(gs, &clock);
    ProviderContainer::setCurrent(&providers);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kerravo.Ui
        QtObject {
            property string status: StateModel.coreStatus
            property string mode: StateModel.mode
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    EXPECT_EQ(root->property("status").toString(), "disconnected");
    EXPECT_EQ(root->property("mode").toString(), "rule");
    // Asks the engine for the instance its QML uses, so the spies count the very signals the two
    // bindings listen to.
    auto *model = engine.singletonInstance<StateModel *>(qmlTypeId("Kerravo.Ui", 1, 0, "StateModel"));
    ASSERT_NE(model, nullptr);
    QSignalSpy statusChanges(model, &StateModel::coreStatusChanged);
    QSignalSpy modeChanges(model, &StateModel::modeChanged);

    providers.coreStatusProvider().setValue(CoreStatus::connected);
    EXPECT_EQ(root->property("status").toString(), "connected");
    EXPECT_EQ(statusChanges.size(), 1);
    providers.coreStatusProvider().setValue(CoreStatus::connected);
    EXPECT_EQ(statusChanges.size(), 1);

    // Another field of the same record: the mode's binding is not re-evaluated.
    providers.patchClashConfigProvider().updateState([](ClashConfig c) {
        // The lambda edits its own copy and hands it back as the new record. Only mixedPort
        // differs, so modeChanged must stay at 0.
        c.mixedPort = 7001;
        return std::optional(c);
    });
    EXPECT_EQ(modeChanges.size(), 0);
    providers.patchClashConfigProvider().updateState([](ClashConfig c) {
        c.mode = Mode::global;
        return std::optional(c);
    });
    EXPECT_EQ(root->property("mode").toString(), "global");
    EXPECT_EQ(modeChanges.size(), 1);

    root.reset();
    // The container is a local of this test, so the static pointer to it is cleared before it is
    // destroyed.
    ProviderContainer::setCurrent(nullptr);
}

} // namespace
