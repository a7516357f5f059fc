/*
 * Holds the state of the commission withdrawal form: available amount, typed amount, account and
 * chosen method. Set-up starts loading the panel's settings, which supply the methods and perhaps
 * a minimum, and publishes at once so the page can show the loading state. Setters change a member
 * and then call publish, which is how the view learns of it. Submitting validates the form, sends
 * one request at a time and either empties the form or shows the error.
 */
#include "ui/pages/wallet/commission_withdraw_page_state.h"

#include "l10n/app_messages.h"

#include "l10n/app_messages.h"
#include "l10n/currency_sign.h"
#include "models/json_values.h"
#include "services/panel/panel_values.h"
#include "ui/pages/wallet/wallet_rules.h"

namespace kerravo {

using namespace wallet;

// The qualified name is needed: a plain currencySign() would find this method and call itself
// without end.
QString CommissionWithdrawPageState::currencySign() const {
    return kerravo::currencySign();
}

CommissionWithdrawPageState::CommissionWithdrawPageState(QObject *parent)
    : PageState(parent), services_(WalletPageServices::current()) {}

// The load is started but not awaited, so set-up returns while the panel's answer is still
// pending.
void CommissionWithdrawPageState::onSetUp() {
    loadWithdrawMethods();
    publish();
}

// The methods model is refreshed before the change is announced, so that listeners find its rows
// in step with the other values.
void CommissionWithdrawPageState::publish() {
    methodsModel_.refresh();
    publishChanges();
}

void CommissionWithdrawPageState::showError(const QString &text) {
    if (!closed())
        postSnack(Snack::of(QStringLiteral("error"), text, 4000));
}

void CommissionWithdrawPageState::log(const QString &line) {
    logThrough(services_.log, line);
}

void CommissionWithdrawPageState::setAvailableAmount(qint64 cents) {
    available_ = cents;
    publish();
}

QString CommissionWithdrawPageState::availableText() const {
    return formatCurrency(available_);
}

void CommissionWithdrawPageState::setAccountText(const QString &text) {
    account_ = text;
    publish();
}

// Shows the larger of the panel's minimum and minimumWithdrawCents, so a lower panel value never
// reduces the stated limit.
QString CommissionWithdrawPageState::tipsText() const {
    // The panel's own limit when it states one, else the catalogue's tips.
    if (panelMinimum_)
        return appMessages().withdrawTipsWithMinimum(
            formatCurrency(std::max(minimumWithdrawCents, *panelMinimum_)));
    return appMessages().withdrawTipsContent();
}

QVariantList CommissionWithdrawPageState::methods() const {
    QVariantList out;
    for (const QString &id : methods_)
        out << QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("label"), withdrawMethodLabel(id)},
                           {QStringLiteral("icon"), withdrawMethodIcon(id)},
                           {QStringLiteral("selected"), id == selected_}};
    return out;
}

QString CommissionWithdrawPageState::accountHint() const {
    return withdrawAccountHint(selected_);
}

void CommissionWithdrawPageState::editAmount(const QString &text) {
    amount_ = filterAmountText(text);
    publish();
    // Sent on every edit, even when filtering leaves the amount as it was, so a field still
    // displaying a dropped character can learn of the kept text.
    emit amountTextChanged();
}

void CommissionWithdrawPageState::fillAll() {
    amount_ = twoDecimals(available_);
    publish();
}

// Ignores an id that is not on offer, which keeps selected_ within methods_.
void CommissionWithdrawPageState::selectMethod(const QString &id) {
    if (!methods_.contains(id))
        return;
    selected_ = id;
    publish();
}

namespace {

// The panel's withdrawal settings; without them (logged) the page offers the
// default methods and the panel judges the request.
QCoro::Task<CommissionConfig>
configOrDefaults(std::function<QCoro::Task<PanelResult<CommissionConfig>>()> fetch, LogHook logHook) {
    // Both parameters are taken by value because the coroutine still needs them after this wait,
    // when the caller's own objects may be gone.
    PanelResult<CommissionConfig> answer = co_await fetch();
    if (!answer) {
        logThrough(logHook,
                   QStringLiteral("[Withdraw] 加载提现配置失败: ") + answer.errorOr(QStringLiteral("-")));
        // A failed fetch ends as an ordinary empty configuration, so the load takes the same path
        // as after a good answer.
        co_return CommissionConfig{};
    }
    CommissionConfig config = std::move(answer.value());
    co_return config;
}

} // namespace

QCoro::Task<> CommissionWithdrawPageState::loadWithdrawMethods() {
    const AliveToken alive = aliveToken();
    // The lambda copies the two hooks instead of capturing the page, so the fetch itself does not
    // depend on the page's lifetime.
    std::function<QCoro::Task<CommissionConfig>()> fetch = [fetchConfig = services_.fetchUserCommConfig,
                                                            logHook = services_.log] {
        return configOrDefaults(fetchConfig, logHook);
    };
    std::function<void()> publishLoad = [this] { publish(); };
    co_await runPageLoad(this, &configLoad_, fetch, publishLoad);
    // The page may have been destroyed or closed during the wait. This test must come before any
    // member is touched, including configLoad_ and log.
    if (!stillAlive(alive) || closed())
        co_return;
    const CommissionConfig &config = configLoad_.value;
    log(QStringLiteral("[Withdraw] 用户配置: ") + config.keys);
    panelMinimum_ = panelWithdrawMinimum(config);
    methods_ = config.withdrawMethods;
    if (config.methodsUnreadable)
        log(QStringLiteral("[Withdraw] 加载提现方式失败: unreadable withdraw_methods"));
    // The fallback must precede the selection below, because first() needs a list that is not
    // empty.
    if (methods_.isEmpty())
        methods_ = defaultWithdrawMethods();
    // A choice that is still offered survives the load; otherwise the first method is taken.
    if (selected_.isEmpty() || !methods_.contains(selected_))
        selected_ = methods_.first();
    publish();
}

// Checks amount, account and method in that order and stops at the first failure, so one attempt
// shows one error.
bool CommissionWithdrawPageState::validateInput() {
    const AppMessages &m = appMessages();
    const AmountCheck check = checkWithdrawAmount(amount_, available_);
    if (!check.ok()) {
        showError(check.error);
        return false;
    }
    if (account_.trimmed().isEmpty()) {
        showError(m.withdrawEnterAccount());
        return false;
    }
    // Only a method the page offers is sent; none while they load.
    if (configLoad_.loading || selected_.isEmpty() || !methods_.contains(selected_)) {
        showError(m.withdrawSelectMethod());
        return false;
    }
    return true;
}

void CommissionWithdrawPageState::submit() {
    // A second press while a request is under way is dropped, which prevents a double withdrawal.
    if (!submitting_)
        submitWithdrawal();
}

QCoro::Task<> CommissionWithdrawPageState::submitWithdrawal() {
    const AppMessages &m = appMessages();
    if (!validateInput())
        co_return;
    const AliveToken alive = aliveToken();
    // Amount, account and method are copied before the wait, so later edits to the form cannot
    // alter the request. The amount has already passed validateInput at this point.
    const qint64 cents = yuanToCents(amount_).value_or(0);
    const QString account = account_.trimmed();
    const QString method = selected_;
    // Set before the wait, since submit relies on it to refuse another request.
    submitting_ = true;
    publish();
    const PanelResult<QString> result = co_await services_.withdrawCommission(account, cents, method);
    if (!alive)
        co_return;
    // Cleared for both outcomes; left set after a failure, it would block every further attempt.
    submitting_ = false;
    if (result) {
        // Only success empties the form; after a failure the entries stay for another try. The
        // finished signal comes last, when the new state is published and the user data refresh
        // has been requested.
        amount_.clear();
        account_.clear();
        publish();
        services_.refreshUserData();
        emit finished(true);
        co_return;
    }
    showError(result.errorOr(m.withdrawFailed()));
    publish();
}

} // namespace kerravo
