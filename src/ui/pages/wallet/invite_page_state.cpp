/*
 * Serves the invite page: the codes and commission figures come from one panel read, the
 * commission records from a second, and each can fail on its own. Making a code, withdrawing or
 * transferring does not edit this data; after a success the loads run again. What the view sees
 * goes out through publish(), which has to follow a change to the data. The page may be destroyed
 * while one of its coroutines waits, so each takes an alive token first and tests it before
 * touching a member again.
 */
#include "ui/pages/wallet/invite_page_state.h"

#include "l10n/app_messages.h"

#include <stdexcept>

namespace kerravo {

using namespace wallet;

namespace {

// The panel's codes and figures; a refused or failed read is raised with the
// panel's reason (empty when it gave none).
QCoro::Task<InviteOverview>
fetchInviteData(std::function<QCoro::Task<PanelResult<InviteOverview>>()> fetchInviteCodes, LogHook log) {
    // Both hooks are by-value parameters, so the coroutine frame owns copies that last through
    // this wait; references could dangle by then.
    PanelResult<InviteOverview> answer = co_await fetchInviteCodes();
    if (!answer) {
        logThrough(log, QStringLiteral("[INVITE] 获取邀请码失败: ") + answer.error());
        // Thrown rather than returned, so that runPageLoad() ends with load_.error set, which
        // loadInviteCodes() and errorText() read.
        throw std::runtime_error(answer.error().toStdString());
    }
    logThrough(log, QStringLiteral("[INVITE] 解析结果: %1 个邀请码").arg(answer->codes.size()));
    co_return std::move(answer.value());
}

} // namespace

InvitePageState::InvitePageState(QObject *parent)
    : PageState(parent), services_(WalletPageServices::current()) {}

void InvitePageState::onSetUp() {
    loadInviteCodes();
    loadCommissionDetails();
    publish();
}

void InvitePageState::log(const QString &line) {
    logThrough(services_.log, line);
}

// The list properties are CONSTANT and have no notify signal, so new rows reach the view only by
// refreshing the models here.
void InvitePageState::publish() {
    codeListModel_.refresh();
    figuresModel_.refresh();
    recordsModel_.refresh();
    publishChanges();
}

QVariantList InvitePageState::codeList() const {
    // The codes after the one shown above: with a single code there is no list.
    const AppMessages &m = appMessages();
    QVariantList out;
    // Index 0 belongs to currentCode(), so three codes give two rows, and one or none gives an
    // empty list.
    for (int i = 1; i < data_.codes.size(); ++i) {
        const InviteCode &c = data_.codes[i];
        out << QVariantMap{
            {QStringLiteral("code"), c.code},
            {QStringLiteral("detail"), m.inviteCodeVisits(c.pv, c.status ? m.used() : m.unused())}};
    }
    return out;
}

QVariantList InvitePageState::figures() const {
    const AppMessages &m = appMessages();
    auto figure = [](const QString &label, const QString &value, const char *icon) {
        return QVariantMap{{QStringLiteral("label"), label},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("icon"), QLatin1String(icon)}};
    };
    const InviteStats &s = data_.stats;
    return {figure(m.totalCommission(), formatMoney(s.totalCommission), "wallet"),
            figure(m.pendingCommission(), formatMoney(s.pendingCommission), "schedule"),
            figure(m.availableCommission(), formatMoney(s.availableCommission), "savings"),
            figure(m.pending(), formatMoney(s.pending), "hourglass_empty"),
            figure(m.commissionRate(), QString::number(s.commissionRate) + u'%', "trending_up")};
}

QVariantList InvitePageState::records() const {
    const AppMessages &m = appMessages();
    QVariantList out;
    // Ten records are asked for but at most five rows built: with eight held, three stay hidden
    // and moreRecordsHeld() is true. total_ is the panel's own count and can be larger than both.
    for (int i = 0; i < records_.size() && i < shownRecords; ++i) {
        const CommissionRecord &r = records_[i];
        out << QVariantMap{{QStringLiteral("title"), m.orderNumberLine(r.tradeNo)},
                           {QStringLiteral("date"), recordDate(r.createdAt)},
                           {QStringLiteral("earned"), QStringLiteral("+") + formatMoney(r.getAmount)},
                           {QStringLiteral("order"), m.orderAmountLine(formatMoney(r.orderAmount))}};
    }
    return out;
}

QString InvitePageState::errorText() const {
    // One good load silences this for the life of the page: later failures leave the old codes in
    // place and show only as a snack.
    if (loaded_ || !load_.error)
        return QString();
    return load_.errorOr(appMessages().getInviteCodeFailed());
}

QString InvitePageState::recordsTotal() const {
    return appMessages().totalRecords(total_);
}

// ---- Loads ---------------------------------------------------------------

QCoro::Task<> InvitePageState::loadInviteCodes() {
    const AliveToken alive = aliveToken();
    std::function<QCoro::Task<InviteOverview>()> fetch = [this] {
        return fetchInviteData(services_.fetchInviteCodes, services_.log);
    };
    std::function<void()> publishLoad = [this] { publish(); };
    co_await runPageLoad(this, &load_, fetch, publishLoad);
    if (!stillAlive(alive) || closed())
        co_return;
    if (!load_.error) {
        loaded_ = true;
        publish();
        co_return;
    }
    const AppMessages &m = appMessages();
    postSnack(Snack::of(
        QStringLiteral("error"),
        load_.error->isEmpty() ? m.getInviteCodeFailed() : m.getInviteCodeFailedWith(*load_.error), 4000));
}

QCoro::Task<> InvitePageState::loadCommissionDetails() {
    const AliveToken alive = aliveToken();
    const PanelResult<CommissionPage> read = co_await services_.fetchCommissionDetails(1, 10);
    if (!alive)
        co_return;
    // A failed read leaves the earlier records and total on show and is only logged, with no
    // snack.
    if (!read) {
        log(QStringLiteral("[INVITE] 获取佣金详情失败"));
        co_return;
    }
    records_ = read->records;
    total_ = read->total;
    publish();
}

void InvitePageState::refresh() {
    refreshTask();
}

QCoro::Task<> InvitePageState::refreshTask() {
    const AliveToken alive = aliveToken();
    // One after the other, so the records are asked for only when the read of the codes has ended,
    // even if it failed.
    co_await loadInviteCodes();
    if (!alive)
        co_return;
    co_await loadCommissionDetails();
}

void InvitePageState::generateCode() {
    if (!isLoading())
        generateTask();
}

QCoro::Task<> InvitePageState::generateTask() {
    const AliveToken alive = aliveToken();
    // isLoading() covers this flag, so generateCode() ignores further presses until the answer is
    // in; this task has no guard of its own.
    generating_ = true;
    publish();
    const PanelResult<> made = co_await services_.generateInviteCode();
    if (!alive)
        co_return;
    generating_ = false;
    publish();
    if (made) {
        postSnack(Snack::of(QStringLiteral("primary"), appMessages().inviteCodeGenerated(), 4000));
        // The answer's value is not used: the new code appears through this reload.
        co_await loadInviteCodes();
    } else {
        postSnack(Snack::of(QStringLiteral("error"), appMessages().inviteCodeGenerateFailed(), 4000));
    }
}

void InvitePageState::copyCode(const QString &code) {
    if (code.isEmpty())
        return;
    services_.copyText(code);
    postSnack(Snack::of(QStringLiteral("primary"), appMessages().inviteCodeCopied(), 1000));
}

// ---- Withdrawal and transfer ------------------------------------------------

void InvitePageState::openWithdrawal() {
    log(QStringLiteral("[INVITE_CODE_PAGE] 点击提现按钮，可用佣金: ") + QString::number(availableCents()));
    emit pushWithdrawal(availableCents());
}

void InvitePageState::withdrawalClosed(const QVariant &result) {
    // The type is tested first because toBool() also turns strings and numbers into true; just a
    // real bool true counts, and an empty result changes nothing.
    if (closed() || result.typeId() != QMetaType::Bool || !result.toBool())
        return;
    postSnack(Snack::of(QStringLiteral("primary"), appMessages().withdrawSuccess(), 4000));
    loadInviteCodes();
    loadCommissionDetails();
}

void InvitePageState::openTransfer() {
    transferTask();
}

QCoro::Task<> InvitePageState::transferTask() {
    const AliveToken alive = aliveToken();
    QVariantMap props{{QStringLiteral("available"), availableCents()}};
    const QString document = QStringLiteral("pages/wallet/TransferDialog.qml");
    // The dialog sends the transfer itself; true comes back after it succeeded, and any other
    // answer ends here without a reload.
    const QVariant answer = co_await showDialogThrough(services_.showDialog, document, props);
    if (!alive || !answeredTrue(answer))
        co_return;
    postSnack(Snack::of(QStringLiteral("primary"), appMessages().transferSuccess(), 4000));
    // The balance grew: what the store and the wallet show follows.
    services_.refreshUserData();
    loadInviteCodes();
    loadCommissionDetails();
}

} // namespace kerravo
