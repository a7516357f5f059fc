#pragma once

// The proxies page: which body it shows (tab or list), whether the menu
// offers the providers, the "Update Nodes" action and the floating delay
// test of the current group with its button's press rules.

#include "state/providers/provider.h"
#include "ui/widgets/page_state.h"

#include <QColor>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

namespace kerravo {

class ProxiesPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isTab READ isTab NOTIFY isTabChanged)
    Q_PROPERTY(bool hasProviders READ hasProviders NOTIFY hasProvidersChanged)
    Q_PROPERTY(bool delayTesting READ delayTesting NOTIFY delayTestingChanged)
    // The page menu's entries, {label, icon, action}: settings; providers
    // while the core reports any; icon configuration in the list layout.
    Q_PROPERTY(QVariantList menu READ menu NOTIFY menuChanged)

public:
    explicit ProxiesPageState(QObject *parent = nullptr);
    ~ProxiesPageState() override;

    bool isTab() const { return isTab_; }
    bool hasProviders() const { return hasProviders_; }
    QVariantList menu() const;
    bool delayTesting() const { return delayTesting_; }

    // The node update behind "Update Nodes"; never fails.
    Q_INVOKABLE void updateNodes();
    QCoro::Task<> runUpdateNodes();

    // The delay-test button's press: 0 ignored (a test runs), 1 the running
    // animation is rewound and no test starts, 2 a test started.
    Q_INVOKABLE int pressDelayTest(bool animating);
    // The button's return animation ended after a test.
    Q_INVOKABLE void delayTestRecovered();
    // The button goes away; `animating`: its animation was still running.
    Q_INVOKABLE void delayTestRemoved(bool animating);

    // The current group's delay test (the tab layout's floating button).
    QCoro::Task<> testCurrentGroup();
    // The test the button runs (default: testCurrentGroup); for tests.
    void setDelayTest(std::function<QCoro::Task<>()> test) { delayTest_ = std::move(test); }

signals:
    void isTabChanged();
    void hasProvidersChanged();
    void menuChanged();
    void delayTestingChanged();
    // The button runs its animation back, then calls delayTestRecovered.
    void delayTestFinished();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void setDelayTesting(bool on);

    bool isTab_ = true;
    bool hasProviders_ = false;
    bool delayTesting_ = false;
    bool buttonGone_ = false;
    std::function<QCoro::Task<>()> delayTest_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kerravo
