#pragma once

// The dashboard's node picker: the proxy groups of the active profile as
// tabs, a paged grid of each group's nodes with a search, delay tests of one
// node or of the loaded nodes in batches, and the choice of a node, which
// goes through the controller so the core switches to it.

#include "models/enums.h"
#include "models/group.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/required.h"
#include "ui/pages/dashboard/proxy_selector_nodes.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

class AppController;
class EventBus;
class ProviderContainer;

// The node picker's side of the event bus: its three channels (delay
// updated, batch delay, login state).
struct ProxySelectorEventHandlers {
    std::function<void(const QString &name, bool isTesting)> delayUpdated;
    std::function<void(const QStringList &names, bool completed)> batchDelay;
    std::function<void(bool loggedIn)> loginState;
};

// The subscriptions last as long as the answer is held.
std::shared_ptr<void> listenProxySelectorEvents(EventBus &bus, ProxySelectorEventHandlers handlers);

// What the picker reads and calls: the providers (none before the start-up
// made them) and the controller's node choice, delay test and selection,
// every hook the application's.
struct ProxySelectorCollaborators {
    ProviderContainer *providers = nullptr;
    Clock *clock = nullptr;
    EventBus *bus = nullptr;
    Required<QCoro::Task<>(QString group, QString node)> changeProxy;
    Required<void(QString group, QString node)> changeProxyDebounce;
    Required<QCoro::Task<>(QStringList names)> testProxyDelays;
    Required<void(QString group, QString node)> updateSelectedMap;
    // Log lines; empty: the application log.
    LogHook log;

    Clock &clockRef() const;  // null clock: the process-wide one
    EventBus &busRef() const; // null bus: the process-wide one

    // The members above taken from a controller.
    static ProxySelectorCollaborators of(AppController &controller, ProviderContainer &providers);
    // The application's providers and controller (dashboard_services.cpp),
    // the controller reached when a hook runs (nothing is done before the
    // start-up made it).
    static ProxySelectorCollaborators application();
};

class ProxySelectorState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString initialGroupName READ initialGroupName WRITE setInitialGroupName NOTIFY
                   initialGroupNameChanged)
    Q_PROPERTY(QStringList tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY currentTabChanged)
    Q_PROPERTY(bool hasGroups READ hasGroups NOTIFY hasGroupsChanged)
    Q_PROPERTY(bool showTabBar READ showTabBar NOTIFY showTabBarChanged)
    Q_PROPERTY(bool showSearch READ showSearch NOTIFY showSearchChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString foundText READ foundText NOTIFY foundTextChanged)
    Q_PROPERTY(int remaining READ remaining NOTIFY remainingChanged)
    Q_PROPERTY(bool batchTesting READ batchTesting NOTIFY batchTestingChanged)
    Q_PROPERTY(ProxySelectorNodes *nodes READ nodes CONSTANT)

public:
    static constexpr int pageSize = 50;
    static constexpr int maxTabs = 10;
    static constexpr int searchAbove = 30;
    static constexpr int statisticsAbove = 100;
    static constexpr int batchSize = 50;
    static constexpr Clock::Duration batchPause{100};

    explicit ProxySelectorState(QObject *parent = nullptr);
    explicit ProxySelectorState(ProxySelectorCollaborators collaborators, QObject *parent = nullptr);
    ~ProxySelectorState() override;

    QString initialGroupName() const { return initialGroupName_; }
    void setInitialGroupName(const QString &name);
    QStringList tabs() const;
    int currentTab() const { return currentTab_; }
    void setCurrentTab(int index);
    bool hasGroups() const { return !shown_.isEmpty(); }
    bool showTabBar() const { return shown_.size() >= 2; }
    bool showSearch() const;
    QString query() const { return query_; }
    void setQuery(const QString &text);
    QString foundText() const;
    int remaining() const { return remaining_; }
    bool batchTesting() const { return batchTesting_; }
    ProxySelectorNodes *nodes() { return &nodes_; }
    const QList<Group> &shownGroups() const { return shown_; }
    const QSet<QString> &namesUnderTest() const { return underTest_; }
    // The nodes the grid shows for the current tab (the kept ones).
    QStringList keptNames() const;

    Q_INVOKABLE void clearQuery() { setQuery(QString()); }
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void selectNode(const QString &node);
    Q_INVOKABLE void testNode(const QString &node);
    Q_INVOKABLE void testAll();

    QCoro::Task<> selectNodeTask(QString group, QString node);
    QCoro::Task<> testAllTask();
    QCoro::Task<> testNodeTask(QString node);

signals:
    void initialGroupNameChanged();
    void tabsChanged();
    void currentTabChanged();
    void hasGroupsChanged();
    void showTabBarChanged();
    void showSearchChanged();
    void queryChanged();
    void foundTextChanged();
    void remainingChanged();
    void batchTestingChanged();
    // The picker is done (a node was chosen): the view closes.
    void closeRequested();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void syncGroups();
    void rebuildNodes();
    void redrawLater();
    bool shown() const { return isSetUp() && !closed(); }
    const Group *currentGroup() const;
    QStringList candidatesOf(const Group &group) const;
    Mode mode() const;
    void log(const QString &line) const;
    EventBus &bus() const;
    Clock &clock() const;

    ProxySelectorCollaborators c_;
    QString initialGroupName_;
    std::optional<QString> signature_;
    QList<Group> shown_;
    bool hasTabs_ = false;
    int currentTab_ = 0;
    bool batchTesting_ = false;
    // A run between its tap and its start event, so a second tap in that
    // moment starts nothing.
    bool runStarting_ = false;
    QSet<QString> underTest_;
    QString query_;
    QHash<QString, int> pagesByGroup_;
    int remaining_ = 0;
    int total_ = 0;
    ProxySelectorNodes nodes_;
    std::shared_ptr<void> events_; // the three bus subscriptions
    std::shared_ptr<void> providerSubs_;
    bool redrawQueued_ = false;
};

} // namespace kerravo
