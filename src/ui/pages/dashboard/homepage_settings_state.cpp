/*
 * Turns the module catalogue and the stored visibility flags into the list the page draws, and
 * writes choices back. Set-up runs loadModules, which fills visibility_ through the page load and
 * then sets one timer per module for a staggered entrance. The toggle and the reset write to the
 * store before they touch visibility_, then announce the change on the bus. Both can outlive the
 * page, so they take an alive token and copies of what they need ahead of their first wait, and
 * check the token before using a member again.
 */
#include "homepage_settings_state.h"

#include "l10n/app_messages.h"
#include "runtime/event_bus.h"
#include "ui/widgets/dialogs.h"

namespace kerravo {

HomepageSettingsState::HomepageSettingsState(QObject *parent)
    : HomepageSettingsState(PageServices<HomepageSettingsHooks>::current(),
                            PageServices<HomepageSettingsHooks>::current().clockRef(), parent) {}

HomepageSettingsState::HomepageSettingsState(HomepageSettingsHooks hooks, Clock &clock, QObject *parent)
    : PageState(parent), h_(std::move(hooks)), clock_(clock), bus_(h_.busRef()) {}

HomepageSettingsState::~HomepageSettingsState() {
    // Called here because onDispose is virtual: in the base destructor the call would no longer
    // reach this class, and timers_ would already be destroyed.
    dispose();
}

void HomepageSettingsState::onSetUp() {
    loadModules();
}

void HomepageSettingsState::onDispose() {
    // The pending callbacks capture this, so they are cancelled while the page still exists.
    for (const Clock::TimerId id : timers_)
        clock_.cancel(id);
    timers_.clear();
}

QVariantList HomepageSettingsState::modules() const {
    QVariantList list;
    // A module without an entry in visibility_, as before the load has ended, shows its default.
    for (const DashboardModule &m : catalogue_)
        list.append(QVariantMap{{QStringLiteral("id"), m.id},
                                {QStringLiteral("name"), m.localizedName()},
                                {QStringLiteral("description"), m.localizedDescription()},
                                {QStringLiteral("icon"), m.icon},
                                {QStringLiteral("visible"), visibility_.value(m.id, m.defaultVisible)}});
    return list;
}

namespace {

// Every module's stored visibility; an unreadable store shows the defaults.
QCoro::Task<ModuleVisibility> readVisibility(QList<DashboardModule> catalogue, HomepageSettingsHooks hooks) {
    // The reference holds for the whole coroutine, as hooks is a by-value parameter kept in its
    // frame.
    const auto &readBool = hooks.readBool;
    ModuleVisibility map;
    try {
        for (const DashboardModule &m : catalogue) {
            const std::optional<bool> stored = readBool(dashboardModuleKey(m.id));
            map.insert(m.id, stored.value_or(m.defaultVisible));
        }
    } catch (const std::exception &) {
        // Entries read before the exception are dropped too, so the map does not mix stored values
        // with defaults.
        map.clear();
        for (const DashboardModule &m : catalogue)
            map.insert(m.id, m.defaultVisible);
    }
    co_return map;
}

} // namespace

QCoro::Task<> HomepageSettingsState::loadModules() {
    if (!mounted())
        co_return;
    std::function<QCoro::Task<ModuleVisibility>()> read = [this] { return readVisibility(catalogue_, h_); };
    std::function<void()> publish = [this] { publishChanges(); };
    co_await runPageLoad(this, &load_, read, publish);
    if (!mounted() || load_.loading)
        co_return;
    emit headerAnimationStarted();
    const AliveToken alive = aliveToken();
    // With a step of 80, modules 0, 1 and 2 are due at 0, 80 and 160.
    for (int i = 0; i < catalogue_.size(); ++i)
        timers_.append(clock_.singleShot(entranceStep * i, [this, alive, i] {
            if (!stillAlive(alive) || !mounted())
                return;
            // The maximum keeps the count from falling: if a second load starts again at i = 0
            // while entered_ is 5, it stays 5.
            entered_ = std::max(entered_, i + 1);
            emit entranceChanged();
        }));
}

void HomepageSettingsState::toggleModule(const QString &id, bool visible) {
    // The task's handle is dropped and the coroutine runs on without it, which is why the task
    // checks for itself whether the page is still there.
    toggleModuleTask(id, visible);
}

QCoro::Task<> HomepageSettingsState::toggleModuleTask(QString id, bool visible) {
    const AliveToken alive = aliveToken();
    // The page may be gone once the write has ended.
    EventBus *bus = &bus_;
    // Copied out of h_, which goes with the page.
    const auto write = h_.writeBool;
    const bool written = co_await write(dashboardModuleKey(id), visible);
    // Nothing changes on screen or elsewhere unless the choice was stored.
    if (!written)
        co_return;
    if (stillAlive(alive) && mounted()) {
        visibility_.insert(id, visible);
        publishChanges();
    }
    // Sent even when the page has gone, since the store has changed and listeners must hear of it.
    bus->emitModuleConfigChanged();
    if (!stillAlive(alive) || !mounted())
        co_return;
    // The id stands in for the name when the catalogue has no such module.
    QString name = id;
    for (const DashboardModule &m : catalogue_)
        if (m.id == id)
            name = m.localizedName();
    const AppMessages &msg = appMessages();
    postSnack(Snack::sized(QStringLiteral("primaryText"),
                           visible ? msg.moduleShown(name) : msg.moduleHidden(name), 1000, 200));
}

void HomepageSettingsState::resetToDefaults() {
    resetToDefaultsTask();
}

QCoro::Task<> HomepageSettingsState::resetToDefaultsTask() {
    const AliveToken alive = aliveToken();
    // The page may be gone once a wait has ended.
    EventBus *bus = &bus_;
    const auto write = h_.writeBool;
    // A copy, because the loop below waits between modules and catalogue_ may be destroyed
    // meanwhile.
    const QList<DashboardModule> catalogue = catalogue_;
    const QString document = QStringLiteral("pages/dashboard/ResetModulesDialog.qml");
    QVariantMap properties;
    const QVariant reply = co_await showDialogThrough(h_.showDialog, document, std::move(properties));
    // Only a real boolean true goes on; an invalid reply or a text such as "true" leaves the store
    // untouched.
    if (reply.typeId() != QMetaType::Bool || !reply.toBool())
        co_return;
    ModuleVisibility map;
    for (const DashboardModule &m : catalogue) {
        co_await write(dashboardModuleKey(m.id), m.defaultVisible);
        map.insert(m.id, m.defaultVisible);
    }
    if (stillAlive(alive) && mounted()) {
        visibility_ = map;
        publishChanges();
    }
    bus->emitModuleConfigChanged();
    if (stillAlive(alive) && mounted())
        postSnack(Snack::of(QStringLiteral("primary"), appMessages().resetSuccess(), 2000));
}

} // namespace kerravo
