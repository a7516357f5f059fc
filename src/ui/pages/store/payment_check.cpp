/*
 * Repeats one question, whether the order is paid, until the answer is yes. The timer, the
 * window's activation and checkNow all lead to ask(), which owns the shared flags. Timer and
 * activation skip their turn while checking_ is set; checkNow does not, so two questions can
 * overlap. Once paid_ is set it stays set: later calls return true without asking the panel.
 */
#include "ui/pages/store/payment_check.h"

#include "runtime/clock.h"
#include "ui/pages/store/store_services.h"


namespace kerravo {

PaymentCheck::PaymentCheck(QObject *parent) : PageState(parent) {}

PaymentCheck::~PaymentCheck() {
    // Done here because a virtual call from the base destructor would no longer reach this class's
    // onDispose.
    dispose();
}

void PaymentCheck::setTradeNo(const QString &tradeNo) {
    tradeNo_ = tradeNo.trimmed();
    publishChanges();
}

void PaymentCheck::onSetUp() {
    const StoreServices services = StorePageServices::current();
    timer_ = std::make_unique<ClockTimer>(services.clock);
    timer_->startRepeating(interval, [this] {
        if (!checking_)
            ask();
    });
    if (services.whenActivated)
        services.whenActivated(this, [this] { windowActivated(); });
    publishChanges();
}

void PaymentCheck::onDispose() {
    timer_.reset();
}

void PaymentCheck::windowActivated() {
    if (isSetUp() && !closed() && !checking_)
        ask();
}

void PaymentCheck::checkNow() {
    askAndAnswer();
}

QCoro::Task<> PaymentCheck::askAndAnswer() {
    const AliveToken alive = aliveToken();
    const bool isPaid = co_await ask();
    if (stillAlive(alive))
        emit answered(isPaid);
}

QCoro::Task<bool> PaymentCheck::ask() {
    const AliveToken alive = aliveToken();
    if (paid_)
        co_return true;
    const StoreServices services = StorePageServices::current();
    if (tradeNo_.isEmpty() || !services.checkOrder || closed())
        co_return false;
    checking_ = true;
    publishChanges();
    QCoro::Task<PanelResult<std::optional<int>>> asking = services.checkOrder(tradeNo_);
    const PanelResult<std::optional<int>> result = co_await std::move(asking);
    if (!stillAlive(alive))
        co_return false;
    checking_ = false;
    // Of two overlapping questions only the first to see the payment gets true here, so paid() is
    // emitted once.
    const bool isPaid = !paid_ && store::checkSaysPaid(result);
    if (isPaid) {
        paid_ = true;
        timer_.reset();
    }
    publishChanges();
    if (isPaid)
        emit paid();
    // Reads the flag, not isPaid, so the later of two overlapping questions still answers true.
    const bool answer = paid_;
    co_return answer;
}

} // namespace kerravo
