#pragma once

// The personal center: the user card with the traffic reset, the daily
// traffic chart, the menu, the dark/light switch, the refresh, the update
// check and the logout.

#include "runtime/clock.h"
#include "ui/pages/account/account_rules.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/widgets/page_state.h"

#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class MinePageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString accountText READ accountText NOTIFY accountTextChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY initialChanged)
    // The avatar's round picture (empty without an avatar service: the initial shows).
    Q_PROPERTY(QUrl avatarSource READ avatarSource CONSTANT)
    Q_PROPERTY(QString planLine READ planLine NOTIFY planLineChanged)
    // "none", "active", "expired", "exhausted".
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    // Theme tone names of the badge, the traffic line and the usage bar.
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY statusToneChanged)
    Q_PROPERTY(QString trafficTone READ trafficTone NOTIFY trafficToneChanged)
    Q_PROPERTY(QString usageTone READ usageTone NOTIFY usageToneChanged)
    Q_PROPERTY(QString balanceLine READ balanceLine NOTIFY balanceLineChanged)
    Q_PROPERTY(QString trafficLine READ trafficLine NOTIFY trafficLineChanged)
    Q_PROPERTY(double usageFraction READ usageFraction NOTIFY usageFractionChanged)
    Q_PROPERTY(double usageShare READ usageShare NOTIFY usageShareChanged)
    Q_PROPERTY(bool showResetButton READ showResetButton NOTIFY showResetButtonChanged)
    Q_PROPERTY(QVariantList menu READ menu NOTIFY menuChanged)
    Q_PROPERTY(bool forceRefresh READ forceRefresh NOTIFY forceRefreshChanged)
    Q_PROPERTY(QString panelTypeName READ panelTypeName NOTIFY panelTypeNameChanged)
    // "loading", "points" or "empty".
    Q_PROPERTY(QString chartState READ chartState NOTIFY chartStateChanged)
    // The failed traffic fetch's text ("failed" chart): the panel's reason,
    // else the page's own.
    Q_PROPERTY(QString chartErrorText READ chartErrorText NOTIFY chartErrorTextChanged)
    Q_PROPERTY(QList<qreal> chartValues READ chartValues NOTIFY chartValuesChanged)
    Q_PROPERTY(QStringList chartLabels READ chartLabels NOTIFY chartLabelsChanged)
    Q_PROPERTY(QString maxText READ maxText NOTIFY maxTextChanged)
    Q_PROPERTY(QString minText READ minText NOTIFY minTextChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)

public:
    static constexpr qint64 updateLimitMs = 30'000;

    explicit MinePageState(QObject *parent = nullptr);
    MinePageState(AccountSession &session, AccountServices &services, Clock &clock,
                  QObject *parent = nullptr);
    ~MinePageState() override;

    bool signedIn() const { return card_.signedIn; }
    QString accountText() const { return card_.accountText; }
    QString initial() const { return card_.initial; }
    QUrl avatarSource() const { return avatarSource_; }
    QString planLine() const { return card_.planLine(); }
    QString status() const;
    QString statusText() const;
    QString statusTone() const { return account::statusTone(card_.status); }
    QString trafficTone() const { return account::trafficTone(card_.usageShare); }
    QString usageTone() const { return account::usageTone(card_.usageShare); }
    QString balanceLine() const { return card_.balanceLine(); }
    QString trafficLine() const { return card_.trafficLine(); }
    double usageFraction() const { return card_.usageFraction(); }
    double usageShare() const { return card_.usageShare; }
    bool showResetButton() const { return card_.showResetButton; }
    const account::UserCard &card() const { return card_; }
    QVariantList menu() const;
    bool forceRefresh() const { return forceRefresh_; }
    PanelType panelType() const { return panelType_; }
    QString panelTypeName() const;
    QString chartState() const;
    QString chartErrorText() const;
    QList<qreal> chartValues() const;
    QStringList chartLabels() const;
    QString maxText() const;
    QString minText() const;
    const std::optional<account::DailyTraffic> &traffic() const { return traffic_; }
    bool isDark() const;

    Q_INVOKABLE void refreshData();
    Q_INVOKABLE void toggleDarkMode();
    // The reset button: asks for confirmation (ResetTrafficDialog.qml), then
    // orders the reset.
    Q_INVOKABLE void showResetTrafficDialog();
    Q_INVOKABLE void checkForUpdate();
    Q_INVOKABLE void updateNow();
    // Asks for confirmation, then ends the session.
    Q_INVOKABLE void logout();
    // The confirmed steps of the two questions above.
    void confirmResetTraffic();
    void confirmLogout();

    QCoro::Task<> refreshDataTask();
    QCoro::Task<> loadTraffic();
    QCoro::Task<> createResetTrafficOrder(qint64 planId);
    QCoro::Task<> checkForUpdateTask();
    QCoro::Task<> confirmLogoutTask();
    QCoro::Task<> showResetTrafficDialogTask();
    QCoro::Task<> logoutTask();
    // The update check's answer (UpdateDialog.qml); "update now" opens the download.
    // `failed`: the check itself failed (its badge says so, not "all is well").
    QCoro::Task<> showUpdateDialog(QString title, QString message, bool showUpdateButton,
                                   bool failed = false);
    // What the last refresh did, for tests and the log.
    std::optional<AccountSession::RefreshOutcome> lastRefresh() const { return lastRefresh_; }

signals:
    void signedInChanged();
    void accountTextChanged();
    void initialChanged();
    void planLineChanged();
    void statusChanged();
    void statusTextChanged();
    void statusToneChanged();
    void trafficToneChanged();
    void usageToneChanged();
    void balanceLineChanged();
    void trafficLineChanged();
    void usageFractionChanged();
    void usageShareChanged();
    void showResetButtonChanged();
    void menuChanged();
    void forceRefreshChanged();
    void panelTypeNameChanged();
    void chartStateChanged();
    void chartErrorTextChanged();
    void chartValuesChanged();
    void chartLabelsChanged();
    void maxTextChanged();
    void minTextChanged();
    void isDarkChanged();
    void loadingDialog(bool open);
    void checkingDialog(bool open);
    void openPayment(const QVariantMap &order, const QString &name);

protected:
    void onSetUp() override;
    void onDispose() override;
    void onLanguageChanged() override { readCard(); }

private:
    void log(const QString &line) const;
    void readCard();
    void loadPanelType();

    AccountSession &session_;
    AccountServices &services_;
    Clock &clock_;
    account::UserCard card_;
    QUrl avatarSource_;
    bool forceRefresh_ = false;
    PanelType panelType_ = PanelType::xiaoV2board;
    bool trafficPending_ = true;
    std::optional<account::DailyTraffic> traffic_;
    // Set: the last fetch failed, with the panel's reason (empty: none).
    std::optional<QString> trafficError_;
    std::optional<account::UpdateInfo> pendingUpdate_;
    std::optional<AccountSession::RefreshOutcome> lastRefresh_;
    bool checkingDialogOpen_ = false;
    QMetaObject::Connection sessionConnection_;
};

} // namespace kerravo
