#pragma once

// What the shell and the dashboard read of the run-time state, as QML
// properties. Each is fed by its provider: its change signal fires when, and
// only when, the provider tells of a new value.

#include "state/providers/provider_container.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class StateModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString coreStatus READ coreStatus NOTIFY coreStatusChanged)
    Q_PROPERTY(bool isStart READ isStart NOTIFY isStartChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString currentPage READ currentPage NOTIFY currentPageChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(bool systemProxy READ systemProxy NOTIFY systemProxyChanged)
    Q_PROPERTY(bool tunEnable READ tunEnable NOTIFY tunEnableChanged)
    Q_PROPERTY(int mixedPort READ mixedPort NOTIFY mixedPortChanged)
    Q_PROPERTY(QString currentProfileLabel READ currentProfileLabel NOTIFY currentProfileLabelChanged)
    Q_PROPERTY(QString localIp READ localIp NOTIFY localIpChanged)

public:
    // providers: null takes ProviderContainer::current(); with none the
    // properties keep their defaults.
    explicit StateModel(QObject *parent = nullptr, ProviderContainer *providers = nullptr);

    QString coreStatus() const { return coreStatus_; }
    bool isStart() const { return isStart_; }
    bool loading() const { return loading_; }
    QString currentPage() const { return currentPage_; }
    QString mode() const { return mode_; }
    bool systemProxy() const { return systemProxy_; }
    bool tunEnable() const { return tunEnable_; }
    int mixedPort() const { return mixedPort_; }
    QString currentProfileLabel() const { return currentProfileLabel_; }
    QString localIp() const { return localIp_; }

signals:
    void coreStatusChanged();
    void isStartChanged();
    void loadingChanged();
    void currentPageChanged();
    void modeChanged();
    void systemProxyChanged();
    void tunEnableChanged();
    void mixedPortChanged();
    void currentProfileLabelChanged();
    void localIpChanged();

private:
    std::vector<Subscription> subscriptions_;
    QString coreStatus_;
    bool isStart_ = false;
    bool loading_ = false;
    QString currentPage_;
    QString mode_;
    bool systemProxy_ = false;
    bool tunEnable_ = false;
    int mixedPort_ = 0;
    QString currentProfileLabel_;
    QString localIp_;
};

} // namespace kerravo
