#pragma once

// The dashboard's current address: the outside address the network
// detection last found, its country's flag, and whether the proxy really
// changed the address.

#include "runtime/clock.h"
#include "ui/pages/dashboard/module_rules.h"
#include "ui/widgets/page_state.h"

#include <QDateTime>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kerravo {

class NetworkDetection;
class PreferencesStore;

class CurrentAddressState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    // Set by the page from its switch.
    Q_PROPERTY(bool isRunning READ isRunning WRITE setIsRunning NOTIFY isRunningChanged)
    // When the dashboard switch turned the proxy on; invalid when it did not.
    Q_PROPERTY(QDateTime startTime READ startTime WRITE setStartTime NOTIFY startTimeChanged)
    // The flag-image service (PNG flags 40 pixels wide under "/w40/"): the
    // stored setting, unless the page sets another.
    Q_PROPERTY(
        QString flagServiceUrl READ flagServiceUrl WRITE setFlagServiceUrl NOTIFY flagServiceUrlChanged)

    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    // "normal", "disconnected" or "detecting".
    Q_PROPERTY(QString tone READ tone NOTIFY toneChanged)
    // "none", "icon" or "image".
    Q_PROPERTY(QString flag READ flag NOTIFY flagChanged)
    Q_PROPERTY(QString flagUrl READ flagUrl NOTIFY flagUrlChanged)
    Q_PROPERTY(QString flagFallback READ flagFallback NOTIFY flagFallbackChanged)
    // "none", "active" or "notActive".
    Q_PROPERTY(QString badge READ badge NOTIFY badgeChanged)

public:
    static inline const QString defaultFlagServiceUrl = QStringLiteral("https://flagcdn.com");
    // The preferences key of the flag-image service's address.
    static inline const QString flagServiceKey = QStringLiteral("flag_service_url");
    // The stored address when it is an https address with a host, else the
    // default (also without a store).
    static QString storedFlagServiceUrl(const PreferencesStore *store);

    explicit CurrentAddressState(QObject *parent = nullptr);
    CurrentAddressState(NetworkDetection &detection, Clock &clock, QObject *parent = nullptr);
    ~CurrentAddressState() override;

    bool isRunning() const { return isRunning_; }
    void setIsRunning(bool running);
    QDateTime startTime() const { return startTime_; }
    void setStartTime(const QDateTime &time);
    QString flagServiceUrl() const { return flagServiceUrl_; }
    void setFlagServiceUrl(const QString &url);

    QString text() const { return view_.text; }
    QString tone() const;
    QString flag() const;
    QString flagUrl() const { return view_.flagUrl; }
    QString flagFallback() const { return view_.flagFallback; }
    QString badge() const;
    const dashboard::AddressView &view() const { return view_; }

    // Works the view out again (the 15 s window is read only then).
    Q_INVOKABLE void redraw();

signals:
    void isRunningChanged();
    void startTimeChanged();
    void flagServiceUrlChanged();
    void textChanged();
    void toneChanged();
    void flagChanged();
    void flagUrlChanged();
    void flagFallbackChanged();
    void badgeChanged();

protected:
    void onSetUp() override;
    void onDispose() override;
    void onLanguageChanged() override { redraw(); }

private:
    NetworkDetection &detection_;
    Clock &clock_;
    bool isRunning_ = false;
    QDateTime startTime_;
    QString flagServiceUrl_ = defaultFlagServiceUrl;
    dashboard::AddressView view_;
    std::shared_ptr<void> subscription_;
};

} // namespace kerravo
