/*
 * Turns a tap on the acceleration switch into a proxy start or stop, and picks a node once groups
 * first arrive. A tap to start must pass the pre-checks; the displayed state then flips at once
 * and the core call follows after the debounce. If that call reports an error, the display is set
 * to whatever the collaborators say is really running. Other paths mirror outside changes, stop
 * the proxy on exhausted traffic and test node delays. They share the displayed state, a serial
 * that marks the newest request, and a lifetime token that timers and resumed coroutines check.
 */
#include "dashboard_switch.h"
#include "runtime/log_text.h"

#include "l10n/app_messages.h"
#include "state/app_controller.h"
#include "state/debouncer.h"
#include "ui/shell/theme/theme.h"

#include <algorithm>
#include <exception>

namespace kerravo {

namespace {

QString lineOf(const std::exception &e) {
    return QString::fromUtf8(e.what());
}

// Compares in upper case, so "Global" counts too; a name that merely contains one of the words
// does not.
bool isSpecialGroup(const QString &name) {
    const QString upper = name.toUpper();
    return upper == u"GLOBAL" || upper == u"DIRECT" || upper == u"REJECT";
}

// "expired_at" as whole seconds: an integer, or a text that is one; anything
// else counts as 0.
qint64 expirySeconds(const json &info) {
    const auto it = info.find("expired_at");
    if (it == info.end())
        return 0;
    // A fraction such as 1.5 is neither an integer nor a string and ends as 0, which the expiry
    // check treats as no expiry date.
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_string()) {
        bool ok = false;
        // Surrounding blanks are accepted, so " 1700000000 " parses; "12abc" clears ok and gives
        // 0.
        const qint64 value = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? value : 0;
    }
    return 0;
}

// A snack of the switch, shown for three seconds; `action` is what its
// button asks the page to do.
Snack switchSnack(QStringView kind, const QString &text, const QString &actionLabel = {},
                  QStringView action = {}) {
    Snack s = Snack::of(kind.toString(), text, 3000);
    // The switch's own deeper orange and red.
    s.color = Theme::namedTone(kind == u"error" ? u"switchError" : u"switchWarning", s.color);
    s.actionLabel = actionLabel;
    s.action = action.toString();
    return s;
}

} // namespace

qint64 subscriptionCount(const std::optional<json> &info, const char *key,
                         const std::function<void(const QString &)> &log) {
    if (!info || !info->is_object())
        return 0;
    // A missing or null field is an ordinary 0 and is not logged; only a value of another type
    // reaches the log line below.
    const auto it = info->find(key);
    if (it == info->end() || it->is_null())
        return 0;
    // Tested before the general number case, so that large byte counts do not lose digits by
    // passing through a double. A fraction takes the second path: 12.9 becomes 12.
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number())
        return static_cast<qint64>(it->get<double>());
    // The panel sent something else: counted as 0 rather than ending the tap.
    if (log)
        log(QStringLiteral("[DASHBOARD] 订阅字段不是数字，按 0 处理: ") + QString::fromLatin1(key));
    return 0;
}

QString accelerationFailedText(bool isStart) {
    const AppMessages &m = appMessages();
    return isStart ? m.startAccelerationFailed() : m.stopAccelerationFailed();
}

std::function<QCoro::Task<QString>(bool)> controllerUpdateStatus(AppController &controller) {
    return [&controller](bool isStart) -> QCoro::Task<QString> {
        // The coroutine is a lambda without captures that gets its values as parameters.
        // Parameters live in the coroutine's frame, while captures would live in the closure,
        // which may be gone when the call resumes. The controller itself is held by reference and
        // must outlive the call.
        return [](auto &controller, bool isStart) -> QCoro::Task<QString> {
            co_await controller.updateStatus(isStart);
            if (controller.isStarted() == isStart)
                co_return QString();
            co_return accelerationFailedText(isStart);
        }(controller, std::move(isStart));
    };
}

DashboardSwitch::DashboardSwitch(DashboardCollaborators collaborators,
                                 Required<void(const Snack &)> showSnack, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)), showSnack_(std::move(showSnack)) {
    // Read from c_ because the parameter has been moved from. The field is set directly, so
    // construction emits no signal.
    isRunning_ = c_.isStarted();
}

DashboardSwitch::~DashboardSwitch() {
    unmount();
}

void DashboardSwitch::unmount() {
    // Ended first, so that coroutines still waiting on the core find their token dead when they
    // resume. The destructor runs this again after an explicit unmount, and the emptied timer list
    // makes that second pass harmless.
    lifetime_.end();
    for (const Clock::TimerId id : timers_)
        clock().cancel(id);
    timers_.clear();
}

Clock &DashboardSwitch::clock() const {
    return c_.clockRef();
}

void DashboardSwitch::log(const QString &line) const {
    logThrough(c_.log, line);
}

void DashboardSwitch::snack(const Snack &message) const {
    // Flows may finish after the unmount; their messages are dropped here instead of reaching the
    // page's callback.
    if (!lifetime_.ended())
        showSnack_(message);
}

void DashboardSwitch::setRunning(bool running) {
    // The signal is emitted only on a real change, so mirroring a state the switch already shows
    // notifies nobody.
    if (isRunning_ == running)
        return;
    isRunning_ = running;
    emit runningChanged();
}

// The checks run in order and the first failure wins, so the user sees one message at a time. Keep
// the plan check ahead of the expiry check: it proves that info holds an object, which the later
// dereference relies on.
std::optional<Snack> DashboardSwitch::failedCheck() {
    const AppMessages &m = appMessages();
    auto fail = [this](const QString &line, Snack message) {
        log(line);
        return std::optional<Snack>(std::move(message));
    };

    if (!c_.isLoggedIn())
        return fail(QStringLiteral("[DASHBOARD] ❌ 检查1失败: 未登录"),
                    switchSnack(u"warning", m.pleaseLoginFirst(), m.goLogin(), u"personalCenter"));

    // An absent answer counts as no plan, and so does a plan_id of 0. The contains() test must
    // come before the lookups, because the const operator[] of the json library requires the key
    // to exist.
    const std::optional<json> info = c_.subscriptionInfo();
    // A panel writes `"plan_id": null` for an account without a plan.
    const bool hasPlan = info && info->is_object() && info->contains("plan_id") &&
                         !(*info)["plan_id"].is_null() &&
                         !((*info)["plan_id"].is_number() && (*info)["plan_id"] == 0);
    if (!hasPlan)
        return fail(QStringLiteral("[DASHBOARD] ❌ 检查2失败: 没有有效订阅"),
                    switchSnack(u"warning", m.pleaseSubscribeFirst(), m.goPurchase(), u"personalCenter"));

    const qint64 expiry = expirySeconds(*info);
    // Seconds are scaled to the clock's milliseconds. With an expiry of 1700000000 and a clock at
    // 1700000000500, 1700000000000 is smaller and the plan has expired; at exactly 1700000000000
    // it has not.
    if (expiry > 0 && expiry * 1000 < clock().nowMs()) {
        const QString when =
            QDateTime::fromMSecsSinceEpoch(expiry * 1000).toString(u"yyyy-MM-dd HH:mm:ss.zzz");
        return fail(QStringLiteral("[DASHBOARD] ❌ 检查3失败: 套餐已过期 ") + when,
                    switchSnack(u"error", m.packageExpiredPleaseRenew(), m.goRenew(), u"personalCenter"));
    }

    if (c_.isImportingSubscription())
        return fail(QStringLiteral("[DASHBOARD] ❌ 检查4失败: 正在导入订阅中"),
                    switchSnack(u"warning", m.importingSubscription()));

    const auto logLine = [this](const QString &line) { log(line); };
    const qint64 used = subscriptionCount(info, "u", logLine) + subscriptionCount(info, "d", logLine);
    const qint64 limit = subscriptionCount(info, "transfer_enable", logLine);
    // A limit of 0, also the result for a missing field, switches this check off. Reaching the
    // limit already refuses: u = 3 and d = 7 against transfer_enable = 10 gives 10 >= 10.
    if (limit > 0 && used >= limit)
        return fail(QStringLiteral("[DASHBOARD] ❌ 检查4.5失败: 流量已用完 (%1 / %2)").arg(used).arg(limit),
                    switchSnack(u"error", m.trafficExhaustedDesc(), m.goRenew(), u"personalCenter"));

    if (!c_.hasProfiles())
        return fail(QStringLiteral("[DASHBOARD] ❌ 检查5失败: profiles为空"),
                    switchSnack(u"warning", m.nodesNotSynced(), m.refresh(), u"updateProfiles"));

    if (c_.groups().isEmpty())
        return fail(QStringLiteral("[DASHBOARD] ❌ 检查6失败: groups为空"),
                    switchSnack(u"warning", m.nodesDataEmpty(), m.refresh(), u"updateProfiles"));

    log(QStringLiteral("[DASHBOARD] ✅ 所有检查通过，可以开启代理"));
    return std::nullopt;
}

void DashboardSwitch::toggleProxy() {
    // The target is the opposite of what the switch shows, not of what the core reports, so quick
    // taps alternate even while a call is pending.
    const bool target = !isRunning_;
    log(QStringLiteral("[DASHBOARD] 🔄 代理开关点击: ") + boolText(isRunning_) + QStringLiteral(" -> ") +
        boolText(target));
    // Only a start is checked; a stop goes through even with an expired plan or no login.
    if (target) {
        if (const auto message = failedCheck()) {
            snack(*message);
            return;
        }
    }
    startTime_ =
        target ? std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(clock().nowMs())) : std::nullopt;
    // Flips before the core has answered. sendStatusNow corrects the display if the call ends with
    // an error.
    setRunning(target);
    sendStatus(target);
    if (target) {
        log(QStringLiteral("[DASHBOARD] ✅ 代理已开启"));
        const LifetimeToken alive = lifetime_.token();
        // Counted from the tap, not from the core's answer: the 300 ms debounce passes first,
        // leaving about 700 ms for the start before the delays are tested.
        timers_.append(clock().singleShot(delayTestPause, [this, alive] {
            if (alive)
                testAllDelays();
        }));
    } else {
        log(QStringLiteral("[DASHBOARD] ❌ 代理已关闭"));
    }
}

void DashboardSwitch::sendStatus(bool target) {
    // Raised at the tap and not when the debounce ends, so a call already running becomes stale at
    // once.
    ++statusSerial_;
    Debouncer &debouncer = c_.debouncerRef();
    const LifetimeToken alive = lifetime_.token();
    // The tap is the user's word: a page that goes (a rebuild, a navigation)
    // before the debounce ends must not drop it, or the proxy stays in the
    // state before the last tap while the switch showed the new one.
    debouncer.call(
        FunctionTag::updateStatus,
        [this, alive, target, update = c_.updateStatus] {
            if (alive) {
                sendStatusNow(target);
                return;
            }
            // Nobody is left to show the outcome, so the returned text is dropped. The hook and
            // the target go in as parameters to stay alive in the coroutine's frame.
            [](std::function<QCoro::Task<QString>(bool)> send, bool on) -> QCoro::Task<> {
                co_await send(on);
            }(update, target);
        },
        statusDebounce);
}

QCoro::Task<> DashboardSwitch::sendStatusNow(bool target) {
    const LifetimeToken alive = lifetime_.token();
    // Remembered before the wait. If a start runs with serial 1 and a tap raises the counter to 2,
    // the start's late error no longer matches and cannot overwrite the newer state.
    const quint64 serial = statusSerial_;
    QString error;
    try {
        error = co_await c_.updateStatus(target);
    } catch (const std::exception &e) {
        // An exception is turned into an error text, so both kinds of failure share the handling
        // below.
        error = lineOf(e);
    }
    // The token is tested first, since after an unmount the members may no longer exist. An empty
    // error needs no action: the switch already shows the target.
    if (!alive || error.isEmpty() || serial != statusSerial_)
        co_return;
    // The switch must not claim a state the proxy did not reach.
    const bool running = c_.isStarted();
    if (!running)
        startTime_.reset();
    setRunning(running);
    snack(switchSnack(u"error", error));
}

void DashboardSwitch::onRunStateChanged(bool running) {
    setRunning(running);
}

void DashboardSwitch::onSubscriptionStatusChanged(SubscriptionStatus status) {
    if (status != SubscriptionStatus::exhausted || !isRunning_)
        return;
    log(QStringLiteral("[DASHBOARD] ⚠️ 流量已用完，自动关闭代理"));
    const LifetimeToken alive = lifetime_.token();
    // Right after the provider's notification, not inside it.
    timers_.append(clock().singleShot(Clock::Duration{0}, [this, alive] {
        if (!alive)
            return;
        setRunning(false);
        // This stop bypasses sendStatus, so it must raise the serial itself; otherwise an earlier
        // start's error would still count as current.
        ++statusSerial_;
        sendStatusNow(false);
        const AppMessages &m = appMessages();
        snack(switchSnack(u"error", m.trafficExhaustedDesc(), m.goRenew(), u"personalCenter"));
    }));
}

void DashboardSwitch::onGroupsLoaded(const std::optional<QList<Group>> &previous,
                                     const QList<Group> &groups) {
    // Goes on only when the list changes from absent or empty to filled. Later updates of a filled
    // list do not start the choice again.
    if (groups.isEmpty() || (previous && !previous->isEmpty()))
        return;
    const LifetimeToken alive = lifetime_.token();
    timers_.append(clock().singleShot(autoSelectPause, [this, alive, groups] {
        if (alive)
            autoSelectBestNode(groups);
    }));
}

// Makes the GLOBAL entry select a group by name, first in the stored map and then in the core.
// Failures are caught here, so the caller's node choice still counts as completed. The verb only
// words the log line.
QCoro::Task<> DashboardSwitch::pointGlobalAt(QString group, QString verb) {
    const LifetimeToken alive = lifetime_.token();
    log(QStringLiteral("[DASHBOARD] 🎯 全局模式：") + verb + QStringLiteral(" GLOBAL → ") + group);
    try {
        c_.updateSelectedMap(QStringLiteral("GLOBAL"), group);
        // The switch may go while the core changes the group.
        const auto changeProxy = c_.changeProxy;
        co_await changeProxy(QStringLiteral("GLOBAL"), group);
    } catch (const std::exception &e) {
        if (alive)
            log(QStringLiteral("[DASHBOARD] 设置GLOBAL指向失败: ") + lineOf(e));
    }
}

QCoro::Task<> DashboardSwitch::autoSelectBestNode(QList<Group> groups) {
    const LifetimeToken alive = lifetime_.token();
    log(QStringLiteral("[DASHBOARD] === 开始自动选择最优节点 ==="));
    try {
        const QMap<QString, QString> selected = c_.selectedMap();
        const bool global = c_.mode() == Mode::global;

        for (const Group &group : groups) {
            if (isSpecialGroup(group.name) || group.all.isEmpty())
                continue;
            // A stored choice counts only if the group still lists that node. The first group with
            // such a choice ends the whole run, leaving the user's selection untouched.
            const QString entry = selected.value(group.name);
            if (entry.isEmpty())
                continue;
            const bool member = std::any_of(group.all.begin(), group.all.end(),
                                            [&](const Proxy &p) { return p.name == entry; });
            if (!member)
                continue;
            log(QStringLiteral("[DASHBOARD] ✅ 用户已有有效选择: ") + entry + QStringLiteral(" (组: ") +
                group.name + QStringLiteral(")，跳过自动选择"));
            // In global mode the kept choice also needs GLOBAL to point at its group; the core is
            // not called if it already does.
            if (global && selected.value(QStringLiteral("GLOBAL")) != group.name) {
                const QString name = group.name;
                // not a catalogue text: a word of the log line
                co_await pointGlobalAt(name, QStringLiteral("确保"));
            }
            co_return;
        }

        log(QStringLiteral("[DASHBOARD] 未找到有效的用户选择，开始自动选择..."));
        const Group *target = nullptr;
        const auto findFirst = [&](auto &&fits) -> const Group * {
            for (const Group &group : groups)
                if (fits(group))
                    return &group;
            return nullptr;
        };
        const auto plain = [](const Group &g) { return !isSpecialGroup(g.name) && !g.all.isEmpty(); };
        // Preference runs from URLTest through Fallback to any ordinary group with members, and
        // last to a special group with members. Within a step, list order decides.
        target = findFirst([&](const Group &g) { return plain(g) && g.type == GroupType::URLTest; });
        if (!target)
            target = findFirst([&](const Group &g) { return plain(g) && g.type == GroupType::Fallback; });
        if (!target)
            target = findFirst(plain);
        if (!target)
            target = findFirst([](const Group &g) { return !g.all.isEmpty(); });
        if (!target && !groups.isEmpty())
            target = &groups.first();
        // Past this point the target has at least one member, which the all.first() calls below
        // rely on.
        if (!target || target->all.isEmpty()) {
            log(QStringLiteral("[DASHBOARD] 没有可用节点，跳过自动选择"));
            co_return;
        }
        log(QStringLiteral("[DASHBOARD] 目标组: %1 (GroupType.%2), 节点数量: %3")
                .arg(target->name, enumName(target->type))
                .arg(target->all.size()));

        QString node;
        if (target->type == GroupType::URLTest || target->type == GroupType::Fallback) {
            // These groups keep the node they currently report; the first member is used only when
            // none is reported.
            node = target->now.value_or(target->all.first().name);
            log(QStringLiteral("[DASHBOARD] URLTest/Fallback组自动选择: ") + node);
        } else {
            const AppMessages &m = appMessages();
            const auto named = [&](const QString &name) -> std::optional<QString> {
                for (const Proxy &p : target->all)
                    if (p.name == name)
                        return p.name;
                return std::nullopt;
            };
            // Looks for a member named like the localized auto-select text, then the failover
            // text, then takes the first member. The match therefore depends on the current
            // language.
            node = named(m.autoSelect()).value_or(named(m.failover()).value_or(target->all.first().name));
        }
        log(QStringLiteral("[DASHBOARD] 选择节点: ") + node);

        const QString targetName = target->name;
        c_.updateSelectedMap(targetName, node);
        co_await c_.changeProxy(targetName, node);
        if (!alive)
            co_return;
        // A special group is never made GLOBAL's target, which also keeps GLOBAL from pointing at
        // itself.
        if (global && !isSpecialGroup(targetName)) {
            // not a catalogue text: a word of the log line
            co_await pointGlobalAt(targetName, QStringLiteral("设置"));
            if (!alive)
                co_return;
        }
        log(QStringLiteral("[DASHBOARD] ✅ 自动选择节点完成: ") + node + QStringLiteral(" (在组 ") +
            targetName + QStringLiteral(" 中)"));
    } catch (const std::exception &e) {
        if (alive)
            log(QStringLiteral("[DASHBOARD] 自动选择节点失败: ") + lineOf(e));
    }
}

QCoro::Task<> DashboardSwitch::testAllDelays() {
    const LifetimeToken alive = lifetime_.token();
    try {
        const QList<Group> groups = c_.groups();
        if (groups.isEmpty()) {
            log(QStringLiteral("[DASHBOARD] 无法测试延迟：没有可用节点组"));
            co_return;
        }
        std::optional<QString> name = c_.currentGroupName();
        const bool global = c_.mode() == Mode::global;
        // In global mode the current group may be GLOBAL itself, so an ordinary group with members
        // is tested instead. From GLOBAL, DIRECT and a filled "Auto", this picks "Auto"; with no
        // such group the first one stays.
        if (!name || (global && name->toUpper() == u"GLOBAL")) {
            name = groups.first().name;
            for (const Group &g : groups)
                if (!g.all.isEmpty() && !isSpecialGroup(g.name)) {
                    name = g.name;
                    break;
                }
        }
        const auto it =
            std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.name == *name; });
        // The current group's name may be missing from the list; that ends the test just as an
        // empty group does.
        if (it == groups.end() || it->all.isEmpty()) {
            log(QStringLiteral("[DASHBOARD] 无法测试延迟：当前组没有节点"));
            co_return;
        }
        log(QStringLiteral("[DASHBOARD] 自动测试所有节点延迟（组: %1），共 %2 个节点")
                .arg(it->name)
                .arg(it->all.size()));
        QStringList names;
        for (const Proxy &p : it->all)
            names.append(p.name);
        co_await c_.testProxyDelays(names);
        if (!alive)
            co_return;
        log(QStringLiteral("[DASHBOARD] ✅ 所有节点延迟测试完成"));
    } catch (const std::exception &e) {
        if (alive)
            log(QStringLiteral("[DASHBOARD] 自动测试节点延迟失败: ") + lineOf(e));
    }
}

} // namespace kerravo
