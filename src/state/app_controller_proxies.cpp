// The proxy choices and the delay tests: the selected node per group, the
// current group and the IP check that follows a change.

#include "runtime/log.h"
#include "state/app_controller.h"

#include "runtime/log_text.h"
#include "state/debouncer.h"
#include "state/providers/provider_container.h"

#include <QSet>

namespace kerravo {

// Tests node delays through the core and carries a choice of node or group into the core or the
// stored profile. A single test reports 0 first and then the core's answer through the same
// setDelay hook, and the batch test runs such tests in groups. A debounced node change goes
// through changeProxy, waits a moment and then reads the groups again. Coroutines that touch
// members after a wait take a lifetime token first and check it on waking, because the controller
// may be gone by then.
QCoro::Task<> AppController::testOne(QString name, std::optional<QString> testUrl) {
    const Collaborators::Resolved resolved =
        c_.resolveProxy ? c_.resolveProxy(name) : Collaborators::Resolved{name, std::nullopt};
    const QString url = resolved.testUrl && !resolved.testUrl->isEmpty()
                            ? *resolved.testUrl
                            : (c_.realTestUrl ? c_.realTestUrl(testUrl) : testUrl.value_or(QString()));
    if (resolved.proxyName.isEmpty())
        co_return;
    if (c_.setDelay)
        c_.setDelay(Delay{resolved.proxyName, url, 0});
    // A failed or unreadable answer comes back as -1, never left at 0.
    const LifetimeToken alive = lifetime_.token();
    const Delay delay = co_await core_.asyncTestDelay(url, resolved.proxyName);
    if (!alive)
        co_return;
    if (c_.setDelay)
        c_.setDelay(delay);
}

QCoro::Task<> AppController::testProxyDelays(QStringList names, std::optional<QString> testUrl) {
    const LifetimeToken alive = lifetime_.token();
    QStringList unique;
    QSet<QString> seen;
    // The first occurrence decides the position: A, B, A is tested as A, B. Without this a
    // repeated name would be sent to the core twice.
    for (const QString &n : names)
        if (!seen.contains(n)) {
            seen.insert(n);
            unique << n;
        }
    // With a batch size of b, 2b + 1 names give batches of b, b and 1; the std::min below keeps
    // the last one inside the list.
    for (qsizetype start = 0; start < unique.size(); start += delayBatchSize) {
        std::vector<QCoro::Task<>> batch;
        for (qsizetype i = start; i < std::min<qsizetype>(start + delayBatchSize, unique.size()); ++i)
            batch.push_back(testOne(unique[i], testUrl));
        // The tests of a batch already run side by side, since a QCoro task starts when it is
        // created. Awaiting them in turn only holds back the next batch until the slowest has
        // answered.
        for (auto &test : batch) {
            co_await test;
            if (!alive)
                co_return;
        }
    }
    // Raised once after the last batch, not per node, and also when the list was empty.
    if (c_.addSortNum)
        c_.addSortNum();
}

// ---- Proxy, mode and switches ----

QCoro::Task<> AppController::changeProxy(QString groupName, QString proxyName) {
    const LifetimeToken alive = lifetime_.token();
    // An empty name is a valid request, so it is logged and still sent on.
    if (proxyName.isEmpty())
        appLine(QStringLiteral("changeProxy: no node for group %1, the group chooses again").arg(groupName));
    ChangeProxyParams params{groupName, proxyName};
    const QString answer = co_await core_.changeProxy(std::move(params));
    if (!alive)
        co_return;
    // The core's own error answer is not a failure of the choice.
    if (!answer.isEmpty())
        appLine(QStringLiteral("changeProxy: the core answered \"%1\"").arg(answer));
    // This and the IP check below also run when the core answered with an error text; only an
    // exception from the call skips them.
    if (c_.providers && c_.providers->appSettingProvider().state().closeConnections)
        core_.closeConnections();
    addCheckIpNumDebounce();
}

QCoro::Task<> AppController::changeProxyThenRead(QString groupName, QString proxyName) {
    const LifetimeToken alive = lifetime_.token();
    std::optional<QString> failure;
    try {
        // Copies are moved into the call because the names are needed again for the warning below.
        QString group = groupName, proxy = proxyName;
        co_await changeProxy(std::move(group), std::move(proxy));
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // The failure is kept until here so that one check covers both outcomes before anything else
    // runs.
    if (!alive)
        co_return;
    if (failure) {
        appLine(QStringLiteral("changeProxy failed: group=%1, proxy=%2, error=%3")
                    .arg(groupName, proxyName, *failure),
                LogLevel::warning);
        co_return;
    }
    co_await clock_.sleep(changeProxySettle);
    if (!alive)
        co_return;
    co_await updateGroups();
}

void AppController::changeProxyDebounce(QString groupName, QString proxyName) {
    // The names are captured by value because the callback can run after the caller's strings are
    // gone.
    debouncer_.call(FunctionTag::changeProxy, [this, alive = lifetime_.token(), groupName, proxyName] {
        if (alive)
            changeProxyThenRead(groupName, proxyName);
    });
}

// Replaces the profile with the same id in place, so the list order stays; with ids 1, 2, 3, a
// profile 2 keeps the second position and a profile 4 goes to the end. Callers must have checked
// c_.providers, which is used here unchecked.
void AppController::replaceCurrentProfile(const Profile &next) {
    c_.providers->profilesProvider().updateState([&next](const QList<Profile> &profiles) {
        QList<Profile> list = profiles;
        for (Profile &p : list)
            if (p.id == next.id) {
                p = next;
                return list;
            }
        list << next;
        return list;
    });
}

void AppController::updateCurrentGroupName(const QString &name) {
    if (!c_.providers)
        return;
    const std::optional<Profile> &profile = c_.providers->currentProfileProvider().state();
    // An unchanged name ends here, so the profile list is not updated for nothing.
    if (!profile || profile->currentGroupName == name)
        return;
    Profile next = *profile;
    next.currentGroupName = name;
    replaceCurrentProfile(next);
}

void AppController::updateSelectedMap(const QString &groupName, const QString &proxyName) {
    if (!c_.providers)
        return;
    const std::optional<Profile> &profile = c_.providers->currentProfileProvider().state();
    if (!profile)
        return;
    // A group without an entry differs from one with an empty entry: an empty proxyName is stored
    // the first time and skipped the second.
    const auto it = profile->selectedMap.constFind(groupName);
    if (it != profile->selectedMap.constEnd() && *it == proxyName)
        return;
    Profile next = *profile;
    next.selectedMap.insert(groupName, proxyName);
    next.isUpdating = false;
    replaceCurrentProfile(next);
}

void AppController::addCheckIpNumDebounce() {
    debouncer_.call(
        FunctionTag::addCheckIpNum,
        [this, alive = lifetime_.token()] {
            // Counting up gives the provider a new value each time, for example 4 and then 5.
            if (alive && c_.providers)
                c_.providers->checkIpNumProvider().updateState([](qint64 n) { return n + 1; });
        },
        Clock::Duration(100));
}

} // namespace kerravo
