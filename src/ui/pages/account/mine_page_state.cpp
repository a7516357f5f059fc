/*
 * Backs the account page: it turns the session's state into card, chart and menu values for QML
 * and runs the page's actions as coroutines. AccountSession is the source of the card. Its
 * stateChanged signal leads to readCard(), which rebuilds card_, and publishChanges() then lets
 * QML read the properties again. The chart has its own path: loadTraffic() fills traffic_ or
 * trafficError_, and chartState() derives what to draw from them. Reset, update and logout first
 * show a dialog through the services and go on only after a confirmed answer. The update check
 * also leaves its find in pendingUpdate_, which updateNow() reads.
 */
#include "ui/pages/account/mine_page_state.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "models/json.h"
#include "ui/widgets/card_values.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/remote_images.h"
#include "ui/widgets/web_address.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace kerravo {

namespace {

// The action is either the path of a QML page to open or a bare command word such as "checkUpdate"
// or "logout", so whoever handles a tap has to tell the two apart.
QVariantMap entry(const QString &action, const QString &icon, const QString &title,
                  const QString &description) {
    return {{QStringLiteral("action"), action},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("title"), title},
            {QStringLiteral("description"), description}};
}

} // namespace

MinePageState::MinePageState(QObject *parent)
    : MinePageState(AccountPageServices::current().sessionRef(), AccountPageServices::current(),
                    AccountPageServices::current().clockRef(), parent) {}

MinePageState::MinePageState(AccountSession &session, AccountServices &services, Clock &clock,
                             QObject *parent)
    : PageState(parent), session_(session), services_(services), clock_(clock) {
    // Read here already, so the getters have a filled card before set-up connects to the session.
    readCard();
    // Worked out once: the avatarSource property is CONSTANT, so QML would not notice a later
    // change.
    avatarSource_ = RemoteImages::roundImageSource(
        account::avatarImageAddress(services_.readString(account::avatarServiceKey)));
}

MinePageState::~MinePageState() {
    dispose();
    QObject::disconnect(sessionConnection_);
}

// The connection comes before refreshUserData(), so a state change caused by that refresh already
// reaches the handler. The refresh is not awaited; its result arrives through stateChanged.
void MinePageState::onSetUp() {
    sessionConnection_ =
        connect(&session_, &AccountSession::stateChanged, this,
                [this](const SignInState &previous, const SignInState &next) {
                    readCard();
                    publishChanges();
                    // Signed out: nothing more is asked with the ended
                    // session, and the chart forgets its log.
                    if (!next.isLoggedIn) {
                        // Only the step from signed in to signed out clears the chart. Further
                        // state changes while signed out just refresh the card above.
                        if (previous.isLoggedIn) {
                            traffic_.reset();
                            publishChanges();
                        }
                        return;
                    }
                    // A new session or its records: the chart asks again
                    // (the traffic cache answers while fresh).
                    if (!previous.isLoggedIn || previous.subscriptionInfo != next.subscriptionInfo)
                        loadTraffic();
                });
    loadPanelType();
    // The records as they stand now, without waiting for the first frame.
    session_.refreshUserData();
    loadTraffic();
}

void MinePageState::onDispose() {
    QObject::disconnect(sessionConnection_);
}

// Rebuilds the whole card from the session's current state and logs its lines. It does not
// publish, so a caller that wants QML to see the new card has to do that afterwards.
void MinePageState::readCard() {
    const SignInState &s = session_.state();
    card_ = account::readUserCard(s.isLoggedIn, s.userInfo, s.subscriptionInfo, s.subscriptionStatus);
    for (const QString &line : account::userCardLogLines(card_, s.subscriptionInfo))
        log(line);
}

// Read once at set-up. The type decides both the name shown and whether menu() offers the wallet
// recharge.
void MinePageState::loadPanelType() {
    panelType_ = services_.panelType();
    log(QStringLiteral("[MINE_PAGE] 当前面板类型: %1").arg(panelTypeName()));
    publishChanges();
}

// xiaoV2board leaves the switch and shares the final return, which therefore also serves as the
// fallback. Without a default label the compiler can warn when a new panel type is not handled.
QString MinePageState::panelTypeName() const {
    switch (panelType_) {
    case PanelType::xboard:
        return QStringLiteral("XBoard");
    case PanelType::v2board:
        return QStringLiteral("V2Board");
    case PanelType::xiaoV2board:
        break;
    }
    return QStringLiteral("xiaoV2Board");
}

// Gives the enum's JSON spelling, a fixed key for QML to compare with; the translated wording
// comes from statusText().
QString MinePageState::status() const {
    return enumJsonText(card_.status);
}

QString MinePageState::statusText() const {
    const AppMessages &m = appMessages();
    switch (card_.status) {
    case SubscriptionStatus::active:
        return m.activeStatus();
    case SubscriptionStatus::expired:
        return m.expiredStatus();
    case SubscriptionStatus::exhausted:
        return m.exhaustedStatus();
    case SubscriptionStatus::none:
        break;
    }
    return m.noPackageStatus();
}

bool MinePageState::isDark() const {
    return services_.isDarkTheme();
}

// Built anew on each read, so titles follow the current language and the rows follow panelType_.
// The order here is the order of the list QML receives.
QVariantList MinePageState::menu() const {
    const AppMessages &m = appMessages();
    QVariantList items;
    items << entry(QStringLiteral("pages/wallet/GiftCardPage.qml"), QStringLiteral("card_giftcard"),
                   m.giftCardRedeem(), m.giftCardRedeemDesc());
    // XBoard gets no recharge row: its menu has 10 entries, while the other panel types have 11
    // with the recharge in second place.
    if (panelType_ != PanelType::xboard)
        items << entry(QStringLiteral("pages/wallet/WalletRechargePage.qml"), QStringLiteral("wallet"),
                       m.walletRecharge(), m.walletRechargeDesc());
    items << entry(QStringLiteral("pages/wallet/InvitePage.qml"), QStringLiteral("group_add"),
                   m.inviteCodeManage(), m.inviteCodeManageDesc())
          << entry(QStringLiteral("pages/support/CustomerSupportPage.qml"), QStringLiteral("support"),
                   m.contactSupport(), m.contactSupportDesc())
          << entry(QStringLiteral("pages/store/OrderHistoryPage.qml"), QStringLiteral("receipt"),
                   m.orderHistory(), m.orderHistoryDesc())
          << entry(QStringLiteral("pages/support/KnowledgePage.qml"), QStringLiteral("menu_book"),
                   m.knowledgeBase(), m.knowledgeBaseDesc())
          << entry(QStringLiteral("pages/support/TicketListPage.qml"), QStringLiteral("ticket"),
                   m.ticketSystem(), m.ticketSystemDesc())
          << entry(QStringLiteral("pages/settings/ThemeManagementPage.qml"), QStringLiteral("palette"),
                   m.themeManage(), m.themeManageDesc())
          << entry(QStringLiteral("pages/settings/ToolsPage.qml"), QStringLiteral("build"), m.toolsTitle(),
                   m.toolsDesc())
          << entry(QStringLiteral("checkUpdate"), QStringLiteral("system_update"), m.checkUpdateTitle(),
                   m.checkUpdateDesc())
          << entry(QStringLiteral("logout"), QStringLiteral("logout"), m.logoutAccount(),
                   m.logoutAccountDesc());
    return items;
}

// ---- Refresh and theme -----------------------------------------------------

void MinePageState::refreshData() {
    refreshDataTask();
}

QCoro::Task<> MinePageState::refreshDataTask() {
    const AliveToken alive = aliveToken();
    const AccountSession::RefreshOutcome outcome = co_await session_.refreshUserData();
    lastRefresh_ = outcome;
    // Say what happened; only a refresh that ran asks the panel for a fresh
    // traffic log.
    switch (outcome) {
    case AccountSession::RefreshOutcome::refreshed:
        log(QStringLiteral("[MINE_PAGE] ✅ 数据刷新成功"));
        break;
    case AccountSession::RefreshOutcome::noSession:
        log(QStringLiteral("[MINE_PAGE] ⚠️ 未登录，未刷新数据"));
        co_return;
    case AccountSession::RefreshOutcome::offline:
        log(QStringLiteral("[MINE_PAGE] ⚠️ 网络离线，未刷新数据"));
        co_return;
    case AccountSession::RefreshOutcome::failed:
        log(QStringLiteral("[MINE_PAGE] ❌ 数据刷新失败: 没有得到新的数据"));
        co_return;
    }
    if (!stillAlive(alive))
        co_return;
    // A one-time request: loadTraffic() copies the flag when it starts and clears it once its
    // answer is in. Publishing in between lets QML see forceRefresh as true while the fetch runs.
    forceRefresh_ = true;
    publishChanges();
    co_await loadTraffic();
}

// The theme is kept by the services, not by this page, so publishing is what makes QML read isDark
// again.
void MinePageState::toggleDarkMode() {
    services_.setDarkTheme(!isDark());
    publishChanges();
}

// ---- Traffic chart -----------------------------------------------------------

QString MinePageState::chartState() const {
    // Loading shows only while there is no log at all. A reload with a log in hand skips this
    // test, so the chart already drawn stays until the new answer replaces it.
    if (trafficPending_ && !traffic_)
        return QStringLiteral("loading");
    // A log, even an empty one, is a week to draw (a quiet week is a flat
    // line); a failed fetch is the failure, and only no log at all (signed
    // out) is "no data".
    if (traffic_ && !traffic_->points.isEmpty())
        return QStringLiteral("points");
    return trafficError_ ? QStringLiteral("failed") : QStringLiteral("empty");
}

// Three cases: no failure gives an empty text, a failure without a reason gives the page's own
// message, and a failure with a reason gives the panel's words.
QString MinePageState::chartErrorText() const {
    if (!trafficError_)
        return {};
    return trafficError_->isEmpty() ? appMessages().trafficLoadFailed() : *trafficError_;
}

// Walks the same points in the same order as chartLabels(), so value number 3 belongs to label
// number 3. A change of order or a filter has to go into both.
QList<qreal> MinePageState::chartValues() const {
    QList<qreal> values;
    if (traffic_)
        for (const account::DailyTrafficPoint &p : traffic_->points)
            values << p.value;
    return values;
}

QStringList MinePageState::chartLabels() const {
    QStringList labels;
    if (traffic_)
        for (const account::DailyTrafficPoint &p : traffic_->points)
            labels << p.label;
    return labels;
}

QCoro::Task<> MinePageState::loadTraffic() {
    // Taken before the first wait, because the page can be destroyed while the panel answers.
    // After the wait, members may be touched only once stillAlive() has agreed.
    const AliveToken alive = aliveToken();
    // Copied before the wait: a call that started without force must not clear the flag that a
    // refresh sets while the call is still waiting.
    const bool force = forceRefresh_;
    trafficPending_ = true;
    publishChanges();
    const PanelResult<TrafficLog> answer = co_await session_.fetchTrafficLog(force);
    if (!stillAlive(alive))
        co_return;
    std::optional<TrafficLog> records;
    // The old failure is dropped only now that a new answer is here; the branch below sets it
    // again if this fetch failed too.
    trafficError_.reset();
    if (answer) {
        records = answer.value();
    } else {
        log(QStringLiteral("[MINE_PAGE] 流量统计获取失败: ") + answer.errorOr(QStringLiteral("没有数据")));
        // Signed out there is no log to have; signed in it failed.
        if (session_.state().isLoggedIn)
            trafficError_ = answer.error();
    }
    // The day is taken in the device's local time zone from the page's clock, so the chart's last
    // day changes at local midnight and not at midnight UTC.
    const QDate today = QDateTime::fromMSecsSinceEpoch(clock_.nowMs()).date();
    // Runs after a failed fetch as well, then with empty records, so traffic_ always reflects the
    // latest answer and not an earlier one.
    traffic_ = account::dailyTraffic(records, today, [this](const QString &line) { log(line); });
    trafficPending_ = false;
    if (force)
        forceRefresh_ = false;
    publishChanges();
}

// ---- Traffic reset ---------------------------------------------------------

namespace {

// The document and properties are taken by value because the coroutine outlives the call
// expression; references to a caller's temporaries could dangle once it suspends. The services
// stay a reference and have to outlive the dialog.
QCoro::Task<QVariant> showDialog(AccountServices &services, QString document, QVariantMap properties) {
    const QVariant answer =
        co_await showDialogThrough(services.showDialog, std::move(document), std::move(properties));
    co_return answer;
}

// Accepts only a real bool that is true. QVariant::toBool() alone would also turn the number 1 or
// the string "true" into a yes, and a dialog closed without an answer must count as a no.
bool confirmed(const QVariant &answer) {
    return answer.typeId() == QMetaType::Bool && answer.toBool();
}

} // namespace

void MinePageState::showResetTrafficDialog() {
    showResetTrafficDialogTask();
}

QCoro::Task<> MinePageState::showResetTrafficDialogTask() {
    if (!card_.showResetButton)
        co_return;
    const AliveToken alive = aliveToken();
    const AppMessages &m = appMessages();
    // 1073741824 is 1024 * 1024 * 1024, and the decimal divisor keeps fractions: 107374182400
    // bytes give 100.0 and 1610612736 bytes give 1.5.
    const double totalGb = card_.totalBytes / 1073741824.0;
    // The price is held in hundredths and shown with two decimals: 1250 reads 12.50 and 900 reads
    // 9.00.
    const QVariantMap properties{{QStringLiteral("volumeLine"), m.resetTrafficInfo(resetVolumeText(totalGb))},
                                 {QStringLiteral("priceLine"),
                                  m.resetTrafficPrice(QString::number(card_.resetPrice / 100.0, 'f', 2))}};
    const QString document = QStringLiteral("pages/account/ResetTrafficDialog.qml");
    const QVariant answer = co_await showDialog(services_, document, properties);
    // stillAlive() has to come first, since closed() asks the page itself. A page that was closed
    // while the question was open orders nothing, even on a yes.
    if (stillAlive(alive) && !closed() && confirmed(answer))
        confirmResetTraffic();
}

void MinePageState::confirmResetTraffic() {
    createResetTrafficOrder(card_.planId);
}

// Emits loadingDialog(true) before the request and loadingDialog(false) for success and failure
// alike; only a page that is gone by then skips the second signal.
QCoro::Task<> MinePageState::createResetTrafficOrder(qint64 planId) {
    const AliveToken alive = aliveToken();
    const AppMessages &m = appMessages();
    emit loadingDialog(true);
    const PanelResult<OrderRecord> made = co_await services_.createResetTrafficOrder(planId);
    if (!stillAlive(alive))
        co_return;
    // Sent before the outcome is handled, so the waiting dialog is told to close ahead of the
    // error snack or the payment page.
    emit loadingDialog(false);
    if (!made) {
        postSnack(Snack::of(QStringLiteral("error"), made.errorOr(m.createOrderFailed()), 4000));
        co_return;
    }
    const QVariantMap order = orderMap(*made);
    emit openPayment(order, m.trafficReset());
}

// ---- Update check ----------------------------------------------------------

void MinePageState::checkForUpdate() {
    checkForUpdateTask();
}

QCoro::Task<> MinePageState::checkForUpdateTask() {
    const AliveToken alive = aliveToken();
    const AppMessages &m = appMessages();
    checkingDialogOpen_ = true;
    emit checkingDialog(true);
    const QString current = services_.appVersion();

    using Checked = PanelResult<std::optional<account::UpdateInfo>>;
    // Shared between this task and the check, because the check may outlast the time limit. A late
    // finish() then writes into an object the check still keeps alive, not into a frame that has
    // already ended.
    auto done = std::make_shared<Completion<Checked>>();
    // The lambda captures nothing and takes both values as parameters, which are copied into the
    // coroutine's frame. Captures would live in the temporary lambda object and be gone after this
    // statement, while the check may still be running.
    [](std::shared_ptr<Completion<Checked>> done,
       std::function<QCoro::Task<Checked>()> check) -> QCoro::Task<> {
        Checked info = co_await check();
        done->finish(std::move(info));
    }(done, services_.checkForUpdate);
    // Waits at most updateLimitMs, 30000 ms or 30 seconds, on the page's clock. An empty optional
    // means the time ran out; otherwise it holds the check's own result.
    const std::optional<Checked> answer = co_await done->wait(clock_, Clock::Duration(updateLimitMs));
    if (!stillAlive(alive))
        co_return;
    if (!answer)
        log(QStringLiteral("[UPDATE] 检测更新超时"));
    // The flag ties one closing signal to the opening one, so a dialog already reported closed is
    // not closed again.
    if (checkingDialogOpen_) {
        checkingDialogOpen_ = false;
        emit checkingDialog(false);
    }
    // A check that failed or did not end in time says so, never that no
    // update is there.
    if (!answer || !*answer) {
        pendingUpdate_.reset();
        // A timeout carries no reason, so it ends up with the page's general text, as does a
        // failure whose reason is empty.
        const QString reason = answer ? answer->error() : QString();
        const QString message = reason.isEmpty() ? m.updateCheckFailedDesc() : reason;
        co_await showUpdateDialog(m.updateCheckFailed(), message, false, true);
        co_return;
    }
    const std::optional<account::UpdateInfo> info = **answer;
    if (!info) {
        pendingUpdate_.reset();
        co_await showUpdateDialog(m.noUpdateAvailable(), m.noUpdateAvailableDesc(), false);
        co_return;
    }
    // The result describes the offered version as seen from the running one: newer means the
    // server has more to give, older means this app is ahead of the server.
    switch (account::compareVersions(current, info->version, [this](const QString &line) { log(line); })) {
    case account::VersionCompare::newer:
        // Has to be set before the dialog is awaited, because a confirmed answer calls
        // updateNow(), which reads it. The other outcomes clear it, so a find from an earlier
        // check cannot be opened after them.
        pendingUpdate_ = info;
        co_await showUpdateDialog(m.newVersionFound(), account::formatReleaseNotes(*info), true);
        break;
    case account::VersionCompare::same:
        pendingUpdate_.reset();
        co_await showUpdateDialog(m.alreadyLatestVersion(), m.alreadyLatestVersionDesc(current), false);
        break;
    case account::VersionCompare::older:
        pendingUpdate_.reset();
        co_await showUpdateDialog(m.versionCheck(), m.versionNewerThanServer(current, info->version), false);
        break;
    }
}

QCoro::Task<> MinePageState::showUpdateDialog(QString title, QString message, bool showUpdateButton,
                                              bool failed) {
    const AliveToken alive = aliveToken();
    const QVariantMap properties{{QStringLiteral("heading"), title},
                                 {QStringLiteral("message"), message},
                                 {QStringLiteral("showUpdate"), showUpdateButton},
                                 {QStringLiteral("failed"), failed}};
    const QString document = QStringLiteral("pages/account/UpdateDialog.qml");
    const QVariant answer = co_await showDialog(services_, document, properties);
    // The button flag is tested too: confirming a dialog that offered no update must not start a
    // download.
    if (stillAlive(alive) && !closed() && showUpdateButton && confirmed(answer))
        updateNow();
}

// QML can call this directly as well as through the dialog, so having no pending update is a
// normal case and does nothing. The find is kept afterwards, so the download can be opened again.
void MinePageState::updateNow() {
    if (!pendingUpdate_)
        return;
    const QString url = pendingUpdate_->downloadUrl.trimmed();
    // Only a web address with a host goes to the browser.
    const bool opened = !url.isEmpty() && isOpenableWebUrl(url) && services_.openUrl(url);
    if (!opened) {
        log(QStringLiteral("[UPDATE] 打开下载链接失败: 不是可打开的网页地址"));
        postSnack(Snack::of(QStringLiteral("warning"), appMessages().cannotOpenDownloadLink(), 4000));
    }
}

// ---- Logout ------------------------------------------------------------------

void MinePageState::logout() {
    logoutTask();
}

QCoro::Task<> MinePageState::logoutTask() {
    const AppMessages &m = appMessages();
    // Without a session there is nothing to end, so the user gets a warning and no question is
    // shown.
    if (!session_.state().isLoggedIn) {
        postSnack(Snack::of(QStringLiteral("warning"), m.notLoggedInYet(), 4000));
        co_return;
    }
    const AliveToken alive = aliveToken();
    // The rail's question, in its look; this page signs out and says so.
    const QVariantMap properties{{QStringLiteral("signOutHere"), false}};
    const QString document = QStringLiteral("shell/LogoutDialog.qml");
    const QVariant answer = co_await showDialog(services_, document, properties);
    if (stillAlive(alive) && !closed() && confirmed(answer))
        confirmLogout();
}

void MinePageState::confirmLogout() {
    confirmLogoutTask();
}

// Ends the session, then tells the user. Updating the card and emptying the chart is not done here
// but in the stateChanged handler set up in onSetUp().
QCoro::Task<> MinePageState::confirmLogoutTask() {
    const AliveToken alive = aliveToken();
    co_await session_.logout();
    if (!stillAlive(alive))
        co_return;
    postSnack(Snack::of(QStringLiteral("primary"), appMessages().loggedOut(), 4000));
}

void MinePageState::log(const QString &line) const {
    logThrough(services_.log, line);
}

// Without a log the axis still gets a label, built from "0KB"; minText() does the same for the
// lower end.
QString MinePageState::maxText() const {
    return traffic_ ? traffic_->maxText() : appMessages().chartMax(QStringLiteral("0KB"));
}

QString MinePageState::minText() const {
    return traffic_ ? traffic_->minText() : appMessages().chartMin(QStringLiteral("0KB"));
}

} // namespace kerravo
