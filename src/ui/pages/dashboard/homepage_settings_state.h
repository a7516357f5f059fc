#pragma once

// The Homepage Settings page: every module of the catalogue with its stored
// visibility, shown and hidden one by one or all put back to their defaults.
// Each change is stored first and then announced, so the home page loads the
// stored choice again.

#include "runtime/clock.h"
#include "runtime/required.h"
#include "ui/pages/dashboard/dashboard_modules.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_services.h"
#include "ui/widgets/page_state.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class EventBus;

struct HomepageSettingsHooks {
    Clock *clock = nullptr;  // null: the process-wide clock
    EventBus *bus = nullptr; // null: the process-wide bus
    // The preferences store's Bool entries; the write answers whether it was stored.
    Required<std::optional<bool>(const QString &key)> readBool;
    Required<QCoro::Task<bool>(QString key, bool value)> writeBool;
    // Opens a dialog document (the reset's confirmation,
    // pages/dashboard/ResetModulesDialog.qml, answering true to reset): the
    // window's `Dialogs` in the application.
    DialogHook showDialog;

    Clock &clockRef() const;
    EventBus &busRef() const;

    // The preferences store's (dashboard_services.cpp); the start-up
    // installs them in `PageServices<HomepageSettingsHooks>`.
    static HomepageSettingsHooks application();
};

class HomepageSettingsState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // {id, name, description, icon, visible} in catalogue order.
    Q_PROPERTY(QVariantList modules READ modules NOTIFY modulesChanged)
    // How many module cards have started their entrance.
    Q_PROPERTY(int entered READ entered NOTIFY entranceChanged)

public:
    static constexpr Clock::Duration entranceStep{80};

    explicit HomepageSettingsState(QObject *parent = nullptr);
    HomepageSettingsState(HomepageSettingsHooks hooks, Clock &clock, QObject *parent = nullptr);
    ~HomepageSettingsState() override;

    bool loading() const { return load_.loading; }
    QVariantList modules() const;
    int entered() const { return entered_; }
    const ModuleVisibility &visibility() const { return visibility_; }

    QCoro::Task<> loadModules();
    Q_INVOKABLE void toggleModule(const QString &id, bool visible);
    QCoro::Task<> toggleModuleTask(QString id, bool visible);
    Q_INVOKABLE void resetToDefaults();
    QCoro::Task<> resetToDefaultsTask();

signals:
    void loadingChanged();
    void modulesChanged();
    void entranceChanged();
    void headerAnimationStarted();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    bool mounted() const { return isSetUp() && !closed(); }

    HomepageSettingsHooks h_;
    Clock &clock_;
    EventBus &bus_;
    QList<DashboardModule> catalogue_ = dashboardModuleCatalogue();
    // Read at once from the preferences store.
    PageLoad<ModuleVisibility> load_;
    ModuleVisibility &visibility_ = load_.value;
    int entered_ = 0;
    QList<Clock::TimerId> timers_;
};

} // namespace kerravo
