/*
 * Decides when the members of automatic groups are tested and runs the rounds. The timer's tick,
 * used and dialFailed end in checkSoon, which posts check to the event loop. Each group has a
 * State with its timer, counts and a running flag that keeps rounds from overlapping. A round may
 * be waiting while load replaces the groups, so it finds its State again by name and compares the
 * id before going on.
 */
#include "group_health.h"

#include "dataplane/thread_handoff.h"

#include <QPointer>

#include <vector>

namespace kerravo::corepeer {

namespace {
qint64 nowMs() {
    return Clock::instance().monotonicMs();
}
} // namespace

GroupHealth::GroupHealth(Wiring wiring, QObject *parent) : QObject(parent), wiring_(std::move(wiring)) {}

// The pointer holds until load drops that State, so it must be looked up again after a co_await.
GroupHealth::State *GroupHealth::find(const QString &group) {
    const auto it = states_.find(group);
    return it == states_.end() ? nullptr : it->second.get();
}

void GroupHealth::load(const std::shared_ptr<const ProxyGroups> &groups) {
    std::map<QString, std::unique_ptr<State>> next;
    QStringList fresh;
    for (const ProxyGroup &g : groups->all()) {
        if (!g.automatic())
            continue;
        // An unchanged group's State is moved as it is: its address and id stay, so a round that
        // is waiting can finish on it.
        if (auto it = states_.find(g.name); it != states_.end() && it->second->spec == g) {
            next.emplace(g.name, std::move(it->second));
            continue;
        }
        auto state = std::make_unique<State>();
        state->spec = g;
        state->id = nextId_++;
        const QString name = g.name;
        // The callback holds the name and not the State, so a tick for a group that is gone finds
        // nothing.
        state->timer.startRepeating(std::chrono::seconds(g.intervalS), [this, name] { tick(name); });
        next.emplace(name, std::move(state));
        fresh << name;
    }
    states_ = std::move(next);
    for (const QString &name : fresh)
        checkSoon(name);
}

void GroupHealth::tick(const QString &group) {
    const State *s = find(group);
    if (!s)
        return;
    // A lazy group nobody used since the last interval is left alone.
    if (!s->spec.lazy || (s->usedMs >= 0 && nowMs() - s->usedMs < qint64(s->spec.intervalS) * 1000))
        checkSoon(group);
}

void GroupHealth::used(const QString &group) {
    State *s = find(group);
    if (!s)
        return;
    const qint64 now = nowMs();
    s->usedMs = now;
    // Its tests lapsed while nobody used it: it tests now, not at the next tick.
    if (s->spec.lazy && !s->running && now - s->lastCheckMs >= qint64(s->spec.intervalS) * 1000)
        checkSoon(group);
}

void GroupHealth::dialFailed(const QStringList &chains, bool refused) {
    // Starts at 1 to skip the node itself. Names without a State, such as groups that are not
    // automatic, are passed over.
    for (qsizetype i = 1; i < chains.size(); ++i) {
        State *s = find(chains[i]);
        if (!s)
            continue;
        if (refused) {
            checkSoon(chains[i]);
            continue;
        }
        const qint64 now = nowMs();
        // The window runs from the first failure and does not slide: with a timeout of 5000 ms, a
        // failure 5001 ms after the first starts a new count at 1.
        if (s->failures > 0 && now - s->firstFailureMs > s->spec.timeoutMs)
            s->failures = 0;
        if (s->failures++ == 0)
            s->firstFailureMs = now;
        if (s->failures >= s->spec.maxFailedTimes) {
            s->failures = 0;
            checkSoon(chains[i]);
        }
    }
}

void GroupHealth::checkSoon(const QString &group) {
    // Started from the event loop: callers may be in the middle of a route.
    QPointer<GroupHealth> self(this);
    runOnThreadOf(
        this,
        [self, group] {
            if (self)
                self->check(group);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> GroupHealth::check(QString group) {
    State *s = find(group);
    if (!s || s->running)
        co_return;
    const QString url = s->spec.url.isEmpty() ? wiring_.defaultUrl() : s->spec.url;
    if (url.isEmpty())
        co_return; // nothing to test against
    // Set before the first co_await, so a check that comes in during the round returns at once.
    s->running = true;
    s->lastCheckMs = nowMs();
    const quint64 id = s->id;
    // A copy, because load may destroy the State while the tests are awaited.
    const ProxyGroup spec = s->spec;
    QPointer<GroupHealth> self(this);
    int alive = 0;
    for (qsizetype start = 0; start < spec.members.size(); start += batch) {
        // QCoro tasks start when they are created, so a batch runs side by side and takes as long
        // as its slowest test. 23 members go as 10, 10 and 3.
        std::vector<QCoro::Task<Delay>> tests;
        for (qsizetype i = start; i < std::min(spec.members.size(), start + batch); ++i)
            tests.push_back(wiring_.test(spec.members[i], url, spec.timeoutMs, spec.expected));
        for (QCoro::Task<Delay> &testing : tests) {
            const Delay delay = co_await std::move(testing);
            alive += delay.value.value_or(-1) > 0 ? 1 : 0;
        }
        // This object may have been deleted during the wait, so no member may be touched before
        // this check.
        if (!self)
            co_return;
        s = find(group);
        if (!s || s->id != id)
            co_return; // the group changed meanwhile; its new definition has a round of its own
    }
    s->running = false;
    wiring_.log(QStringLiteral("health check of group \"%1\": %2 of %3 members alive")
                    .arg(group)
                    .arg(alive)
                    .arg(spec.members.size()));
}

} // namespace kerravo::corepeer
