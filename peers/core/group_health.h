#pragma once

#include "dataplane/proxy_groups.h"
#include "models/delay.h"
#include "runtime/clock.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>

namespace kerravo::corepeer {

// Tests the members of the url-test, fallback and load-balance groups as the
// core family does: once when a group appears (or its definition changes),
// every "interval" seconds ("lazy" groups only when a connection used them
// since the last test, and at once when one uses them after their tests
// lapsed), and after failed dials: at once when a node refused the
// connection, else once "max-failed-times" dials failed within "timeout".
// Each round measures the members ten at a time; a group tests one round at
// a time.
class GroupHealth : public QObject {
    Q_OBJECT
public:
    struct Wiring {
        // Measures a proxy (a group through its member in use) and records the delay.
        std::function<QCoro::Task<Delay>(QString name, QString url, int timeoutMs, StatusRanges expected)>
            test;
        // The address groups without a "url" of their own test.
        std::function<QString()> defaultUrl;
        // A line for the log at debug level.
        std::function<void(const QString &text)> log;
    };
    static constexpr int batch = 10;

    explicit GroupHealth(Wiring wiring, QObject *parent = nullptr);

    // The groups of the running configuration; those whose definition did not
    // change keep their timers and counts.
    void load(const std::shared_ptr<const ProxyGroups> &groups);
    // A connection was routed through the group.
    void used(const QString &group);
    // A stream through `chains` (the node first, then the groups that led to
    // it) could not be opened.
    void dialFailed(const QStringList &chains, bool refused);

private:
    struct State {
        ProxyGroup spec;
        quint64 id = 0;
        ClockTimer timer;
        qint64 lastCheckMs = 0; // monotonic; when the last round started
        qint64 usedMs = -1;     // monotonic; when a connection last used it
        bool running = false;
        int failures = 0;
        qint64 firstFailureMs = 0;
    };
    State *find(const QString &group);
    void tick(const QString &group);
    void checkSoon(const QString &group);
    QCoro::Task<> check(QString group);

    Wiring wiring_;
    std::map<QString, std::unique_ptr<State>> states_;
    quint64 nextId_ = 1;
};

} // namespace kerravo::corepeer
