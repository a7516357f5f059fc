/*
 * Drives the node picker: its tabs, search, paging, node switching and delay tests. Provider
 * changes and bus events lead to the same sequence, syncGroups, then rebuildNodes, then
 * publishChanges; the order matters because rebuildNodes reads the tabs that syncGroups leaves in
 * shown_. Tests report their progress over the event bus, and the picker's own handlers turn those
 * events into the testing marks. Coroutines can outlive the picker, so after a wait they check the
 * alive token before using a member.
 */
#include "ui/pages/dashboard/proxy_selector_state.h"

#include "l10n/app_messages.h"
#include "runtime/event_bus.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "state/app_controller.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "ui/widgets/delay_band.h"

#include <QColor>
#include <QMetaObject>

#include <exception>
#include <vector>

namespace kerravo {

std::shared_ptr<void> listenProxySelectorEvents(EventBus &bus, ProxySelectorEventHandlers h) {
    auto held = std::make_shared<std::vector<Subscription>>();
    if (h.delayUpdated)
        held->push_back(bus.delayUpdatedStream().listen(
            [fn = h.delayUpdated](const DelayUpdatedEvent &e) { fn(e.proxyName, e.isTesting); }));
    if (h.batchDelay)
        held->push_back(bus.batchDelayStream().listen(
            [fn = h.batchDelay](const BatchDelayUpdateEvent &e) { fn(e.proxyNames, e.completed); }));
    if (h.loginState)
        held->push_back(bus.loginStateStream().listen([fn = h.loginState](const bool &in) { fn(in); }));
    return held;
}

// ---- Collaborators ---------------------------------------------------------

ProxySelectorCollaborators ProxySelectorCollaborators::of(AppController &controller,
                                                          ProviderContainer &providers) {
    return ProxySelectorCollaborators{
        .providers = &providers,
        .changeProxy = [&controller](QString group, QString node) -> QCoro::Task<> {
            // The inner lambda is the coroutine and captures nothing: its arguments are kept in
            // the coroutine frame. Captures would stay in the closure and could be gone when the
            // coroutine resumes. The controller is still a reference and must outlive the call.
            return [](auto &controller, QString group, QString node) -> QCoro::Task<> {
                co_await controller.changeProxy(std::move(group), std::move(node));
            }(controller, std::move(group), std::move(node));
        },
        .changeProxyDebounce =
            [&controller](QString group, QString node) {
                controller.changeProxyDebounce(std::move(group), std::move(node));
            },
        .testProxyDelays = [&controller](QStringList names) -> QCoro::Task<> {
            // Passes the names as an argument for the same reason as changeProxy above.
            return [](auto &controller, QStringList names) -> QCoro::Task<> {
                co_await controller.testProxyDelays(std::move(names));
            }(controller, std::move(names));
        },
        .updateSelectedMap = [&controller](QString group,
                                           QString node) { controller.updateSelectedMap(group, node); },
    };
}

namespace {

// Runs one delay test of the core; its failure as a text.
QCoro::Task<std::optional<QString>> runTest(std::function<QCoro::Task<>(QStringList)> test,
                                            QStringList names) {
    // Stays empty on success. Turning the exception into a value lets the callers go on to send
    // their closing event after a failed test.
    std::optional<QString> failure;
    try {
        co_await test(std::move(names));
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    co_return failure;
}

} // namespace

// ---- The picker ------------------------------------------------------------

ProxySelectorState::ProxySelectorState(QObject *parent)
    : ProxySelectorState(ProxySelectorCollaborators::application(), parent) {}

ProxySelectorState::ProxySelectorState(ProxySelectorCollaborators collaborators, QObject *parent)
    : PageState(parent), c_(std::move(collaborators)) {
    // Fills the tabs at construction, before any subscription exists.
    syncGroups();
}

ProxySelectorState::~ProxySelectorState() {
    // Called here while this class is still whole; from a base destructor a virtual call would no
    // longer reach this class's onDispose.
    dispose();
}

Clock &ProxySelectorState::clock() const {
    return c_.clockRef();
}

EventBus &ProxySelectorState::bus() const {
    return c_.busRef();
}

void ProxySelectorState::log(const QString &line) const {
    logThrough(c_.log, line);
}

Mode ProxySelectorState::mode() const {
    return c_.providers ? c_.providers->patchClashConfigProvider().state().mode : Mode::rule;
}

void ProxySelectorState::onSetUp() {
    const AliveToken alive = aliveToken();
    ProxySelectorEventHandlers h;
    h.delayUpdated = [this, alive](const QString &name, bool isTesting) {
        // The token is tested before shown(), which is itself a call on this object.
        if (!stillAlive(alive) || !shown())
            return;
        if (isTesting)
            underTest_.insert(name);
        else
            underTest_.remove(name);
        redrawLater();
    };
    h.batchDelay = [this, alive](const QStringList &names, bool completed) {
        if (!stillAlive(alive) || !shown())
            return;
        // The start event adds the names to the marks; the completion event drops every mark,
        // whatever names it carries.
        if (!completed) {
            batchTesting_ = true;
            for (const QString &n : names)
                underTest_.insert(n);
        } else {
            batchTesting_ = false;
            underTest_.clear();
        }
        redrawLater();
    };
    h.loginState = [this, alive](bool loggedIn) {
        if (!stillAlive(alive) || !shown())
            return;
        log(QStringLiteral("[PROXY_SELECTOR] 登录状态变化: ") +
            (loggedIn ? QStringLiteral("true") : QStringLiteral("false")));
        // Forgets the tabs and the signature, so the queued redraw rebuilds them from the provider
        // even if the groups look the same. Until it runs, currentGroup() returns null.
        signature_.reset();
        shown_.clear();
        underTest_.clear();
        hasTabs_ = false;
        redrawLater();
    };
    events_ = listenProxySelectorEvents(bus(), std::move(h));

    // The bus handlers above are connected even without providers; only the provider subscriptions
    // need them.
    if (!c_.providers)
        return;
    auto subs = std::make_shared<std::vector<Subscription>>();
    // A generic lambda, because the four subscriptions hand over different value types. Unlike the
    // bus handlers it redraws at once instead of queueing.
    auto redraw = [this, alive](const auto &, const auto &) {
        if (!stillAlive(alive) || !shown())
            return;
        syncGroups();
        rebuildNodes();
        publishChanges();
    };
    subs->push_back(c_.providers->groupsProvider().listen(redraw));
    subs->push_back(c_.providers->patchClashConfigProvider().select(
        [](const ClashConfig &config) { return config.mode; },
        std::function<void(const std::optional<Mode> &, const Mode &)>(redraw)));
    subs->push_back(c_.providers->selectedMapProvider().listen(redraw));
    subs->push_back(c_.providers->delayDataSourceProvider().listen(redraw));
    providerSubs_ = subs;
    // Catches up with changes made between the constructor and these subscriptions.
    syncGroups();
    rebuildNodes();
    publishChanges();
}

void ProxySelectorState::onDispose() {
    events_.reset();
    providerSubs_.reset();
    underTest_.clear();
    shown_.clear();
    pagesByGroup_.clear();
    signature_.reset();
    hasTabs_ = false;
}

void ProxySelectorState::redrawLater() {
    // Folds a burst of events into one redraw: ten events before the event loop turns queue a
    // single call. With `this` as the context, Qt drops the call if the picker is destroyed first.
    if (redrawQueued_)
        return;
    redrawQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the shown() check; otherwise a call that finds the picker hidden
            // would block later redraws.
            redrawQueued_ = false;
            if (!shown())
                return;
            syncGroups();
            rebuildNodes();
            publishChanges();
        },
        Qt::QueuedConnection);
}

void ProxySelectorState::setInitialGroupName(const QString &name) {
    if (name == initialGroupName_)
        return;
    initialGroupName_ = name;
    // The first tab follows the name until the groups change.
    signature_.reset();
    syncGroups();
    rebuildNodes();
    publishChanges();
}

void ProxySelectorState::syncGroups() {
    const QList<Group> groups = c_.providers ? c_.providers->groupsProvider().state() : QList<Group>();
    QStringList entries;
    for (const Group &g : groups)
        entries << g.name + u':' + QString::number(g.all.size());
    // Covers the mode and each group's name and node count: groups A with 3 nodes and B with 12 in
    // rule mode give "rule:A:3,B:12". While it is unchanged and there are tabs, the user's current
    // tab is kept. With no tabs the list is worked out again.
    const QString signature = enumJsonText(mode()) + u':' + entries.join(u',');
    if (signature_ && *signature_ == signature && hasTabs_)
        return;
    signature_ = signature;
    shown_.clear();
    for (const Group &g : groups) {
        const QString upper = g.name.toUpper();
        // Skipped groups do not count towards maxTabs. The built-in names are compared in upper
        // case, so "Direct" is left out too.
        if (g.all.isEmpty() || g.hidden.value_or(false) || upper == u"DIRECT" || upper == u"REJECT" ||
            upper == u"GLOBAL")
            continue;
        shown_.append(g);
        if (shown_.size() == maxTabs)
            break;
    }
    hasTabs_ = !shown_.isEmpty();
    // Falls back to the first tab when no shown group bears the initial name.
    currentTab_ = 0;
    for (int i = 0; i < shown_.size(); ++i)
        if (shown_[i].name == initialGroupName_) {
            currentTab_ = i;
            break;
        }
}

QStringList ProxySelectorState::tabs() const {
    QStringList names;
    for (const Group &g : shown_)
        names << g.name;
    return names;
}

void ProxySelectorState::setCurrentTab(int index) {
    if (shown_.isEmpty())
        return;
    // Out-of-range values land on the nearest tab: with three tabs, -1 becomes 0 and 7 becomes 2.
    index = std::clamp(index, 0, int(shown_.size()) - 1);
    if (index == currentTab_)
        return;
    currentTab_ = index;
    rebuildNodes();
    publishChanges();
}

const Group *ProxySelectorState::currentGroup() const {
    if (shown_.isEmpty())
        return nullptr;
    // Points into shown_, so the result is valid only until that list is changed. Copy the name
    // before anything that may rebuild the tabs.
    return &shown_[std::clamp(currentTab_, 0, int(shown_.size()) - 1)];
}

bool ProxySelectorState::showSearch() const {
    const Group *g = currentGroup();
    // Uses the group's full size, not the number of matches, so the search field stays while a
    // query narrows the list.
    return g && g->all.size() > searchAbove;
}

void ProxySelectorState::setQuery(const QString &text) {
    // Kept in lower case to match candidatesOf; typing "HK" over "hk" therefore changes nothing.
    const QString lower = text.toLower();
    if (lower == query_)
        return;
    query_ = lower;
    rebuildNodes();
    publishChanges();
}

QString ProxySelectorState::foundText() const {
    if (query_.isEmpty())
        return QString();
    // total_ is the match count left by the last rebuildNodes, so that must run after the query
    // changes.
    return appMessages().foundNodes(total_);
}

QStringList ProxySelectorState::candidatesOf(const Group &group) const {
    QStringList names;
    for (const Proxy &p : group.all)
        if (query_.isEmpty() || p.name.toLower().contains(query_))
            names << p.name;
    return names;
}

QStringList ProxySelectorState::keptNames() const {
    const Group *g = currentGroup();
    if (!g)
        return {};
    const QStringList candidates = candidatesOf(*g);
    // A group without an entry has one page loaded. The limit applies after the search filter: two
    // pages mean the first 2 * pageSize matches.
    const int loaded = pagesByGroup_.value(g->name, 1) * pageSize;
    return candidates.mid(0, std::min<qsizetype>(loaded, candidates.size()));
}

void ProxySelectorState::rebuildNodes() {
    const Group *g = currentGroup();
    if (!g || closed()) {
        total_ = 0;
        remaining_ = 0;
        nodes_.setCells({});
        return;
    }
    const QStringList candidates = candidatesOf(*g);
    total_ = int(candidates.size());
    const QStringList kept = keptNames();
    remaining_ = total_ - int(kept.size());
    if (total_ > statisticsAbove)
        log(QStringLiteral("[PROXY_SELECTOR] 📊 节点统计: 总数=%1, 已加载=%2, 剩余=%3")
                .arg(total_)
                .arg(kept.size())
                .arg(remaining_));

    const QMap<QString, QString> selectedMap =
        c_.providers ? c_.providers->selectedMapProvider().state() : QMap<QString, QString>();
    const auto entry = selectedMap.constFind(g->name);
    // An entry in the selected map wins over the group's own `now`, even when the entry is empty.
    const QString selected = entry != selectedMap.constEnd() ? *entry : g->now.value_or(QString());

    QHash<QString, QString> types;
    for (const Proxy &p : g->all)
        types.insert(p.name, p.type);
    QList<ProxySelectorCell> cells;
    cells.reserve(kept.size() + 1);
    for (const QString &name : kept) {
        ProxySelectorCell cell;
        cell.name = name;
        cell.type = types.value(name);
        cell.selected = name == selected;
        cell.testing = underTest_.contains(name);
        if (c_.providers)
            cell.delay = c_.providers->getDelayProvider(name).state();
        cells.append(std::move(cell));
    }
    // With 130 matches and 60 loaded, 70 remain and the tile is added; once all are loaded it goes
    // away.
    if (remaining_ > 0) {
        ProxySelectorCell more;
        more.loadMore = true;
        cells.append(std::move(more));
    }
    nodes_.setCells(std::move(cells));
}

void ProxySelectorState::loadMore() {
    const Group *g = currentGroup();
    if (!g || remaining_ <= 0)
        return;
    // The right side is evaluated first, so value() still sees a missing entry and the first call
    // stores 2. Were operator[] to run first, it would insert 0 and the result would be 1.
    pagesByGroup_[g->name] = pagesByGroup_.value(g->name, 1) + 1;
    rebuildNodes();
    publishChanges();
}

void ProxySelectorState::selectNode(const QString &node) {
    const Group *g = currentGroup();
    if (!g || closed())
        return;
    // Passes copies of both names, since the group pointer does not survive a rebuild of the tabs.
    selectNodeTask(g->name, node);
}

QCoro::Task<> ProxySelectorState::selectNodeTask(QString group, QString node) {
    if (closed())
        co_return;
    try {
        log(QStringLiteral("[DASHBOARD] 🔄 切换节点: %1 (组: %2)").arg(node, group));
        // In global mode GLOBAL must point at the group for the node to take effect. Picking N1 in
        // group A records GLOBAL → A, then A → N1. The name check keeps GLOBAL from being pointed
        // at itself.
        if (mode() == Mode::global && group.toUpper() != u"GLOBAL") {
            log(QStringLiteral("[DASHBOARD] 🎯 全局模式：设置 GLOBAL → ") + group);
            c_.updateSelectedMap(QStringLiteral("GLOBAL"), group);
            // Sent at once; the node's own switch below does not wait for it.
            c_.changeProxy(QStringLiteral("GLOBAL"), group);
        }
        c_.updateSelectedMap(group, node);
        c_.changeProxyDebounce(group, node);
        log(QStringLiteral("[DASHBOARD] ✅ 节点切换完成: ") + node);
    } catch (const std::exception &e) {
        log(QStringLiteral("[DASHBOARD] ❌ 节点切换失败: ") + errorText(e));
    }
    // The picker asks to close after a caught failure as well; the failure only goes to the log.
    if (shown())
        emit closeRequested();
    co_return;
}

void ProxySelectorState::testNode(const QString &node) {
    testNodeTask(node);
}

QCoro::Task<> ProxySelectorState::testNodeTask(QString node) {
    // A node already marked as under test is not tested again.
    if (closed() || underTest_.contains(node))
        co_return;
    const AliveToken alive = aliveToken();
    // Taken before the wait, because bus() reads a member and the picker may be gone afterwards.
    EventBus &events = bus();
    events.emitDelayUpdated(node, true);
    QStringList one{node};
    const std::optional<QString> failure = co_await runTest(c_.testProxyDelays, std::move(one));
    if (failure) {
        const QString line = QStringLiteral("[PROXY_SELECTOR] 单节点延迟测试失败: ") + *failure;
        // c_ belongs to the picker, so once that is gone an empty hook is passed instead.
        logThrough(stillAlive(alive) ? c_.log : LogHook(), line);
    }
    if (!failure && stillAlive(alive) && shown())
        rebuildNodes();
    // Sent after failure too and even if the picker is gone, so listeners can end their testing
    // state.
    events.emitDelayUpdated(node, false);
}

void ProxySelectorState::testAll() {
    testAllTask();
}

QCoro::Task<> ProxySelectorState::testAllTask() {
    // batchTesting_ is set by the bus handler, while runStarting_ is set directly below; checking
    // both also covers the time before the start event is handled.
    if (closed() || !hasTabs_ || shown_.isEmpty() || batchTesting_ || runStarting_)
        co_return;
    const Group *g = currentGroup();
    if (!g || g->all.isEmpty())
        co_return;
    // Only the nodes loaded and matching the search are tested, not the whole group.
    const QStringList names = keptNames();
    if (names.isEmpty())
        co_return;
    const AliveToken alive = aliveToken();
    EventBus &events = bus();
    // Rounds up: if batchSize were 10, 25 names would give (25 + 9) / 10 = 3 batches, the last
    // with 5 names.
    const auto batches = (names.size() + batchSize - 1) / batchSize;
    runStarting_ = true;
    events.emitBatchDelayUpdate(names, false);
    const AppMessages &m = appMessages();
    const QString text = batches == 1 ? m.testingAllNodesDelayCount(names.size())
                                      : m.testingNodesInBatches(names.size(), batches);
    postSnack(Snack::filled(QColor(0xFF2196F3), text, 2000));

    std::optional<QString> failure;
    // The test function and the clock are fetched up front, so the loop does not read c_ after a
    // wait.
    const auto test = c_.testProxyDelays;
    Clock &timer = clock();
    for (qsizetype j = 0; j < batches; ++j) {
        // Checked before each batch, since the picker may have closed during the pause. A failed
        // batch also ends the run.
        if (!stillAlive(alive) || !shown())
            break;
        QStringList batch = names.mid(j * batchSize, batchSize);
        failure = co_await runTest(test, std::move(batch));
        if (failure)
            break;
        if (stillAlive(alive) && shown())
            rebuildNodes();
        // Pauses between batches, not after the last one.
        if (j + 1 < batches)
            co_await timer.sleep(batchPause);
    }
    if (failure) {
        const QString line = QStringLiteral("[PROXY_SELECTOR] 批量延迟测试失败: ") + *failure;
        logThrough(stillAlive(alive) ? c_.log : LogHook(), line);
    }
    if (stillAlive(alive))
        runStarting_ = false;
    // Reached after success, a caught failure or an early close alike. It carries the same names
    // as the start event and clears the marks through the handler.
    events.emitBatchDelayUpdate(names, true);
}

} // namespace kerravo
