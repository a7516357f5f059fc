#include "ui/pages/wallet/gift_card_page_state.h"

#include "l10n/app_messages.h"
#include "models/json_values.h"
#include "ui/pages/wallet/wallet_rules.h"

namespace kerravo {

GiftCardPageState::GiftCardPageState(QObject *parent)
    : PageState(parent), services_(WalletPageServices::current()) {}

void GiftCardPageState::setCode(const QString &code) {
    code_ = code;
    publishChanges();
}

void GiftCardPageState::clearCode() {
    setCode(QString());
}

void GiftCardPageState::message(const char *kind, const QString &text) {
    if (closed())
        return;
    // This page's own orange and red, deeper than the state tones.
    Snack snack = Snack::of(QLatin1String(kind), text, 4000);
    snack.color = QColor::fromRgba(qstrcmp(kind, "error") == 0 ? 0xFFE53935 : 0xFFFB8C00);
    postSnack(snack);
}

void GiftCardPageState::redeem() {
    if (!redeeming_)
        redeemTask();
}

void GiftCardPageState::submitFromKeyboard() {
    if (!code_.trimmed().isEmpty() && !redeeming_)
        redeemTask();
}

QCoro::Task<> GiftCardPageState::redeemTask() {
    const AppMessages &m = appMessages();
    const QString code = code_.trimmed();
    if (code.isEmpty()) {
        message("warning", m.enterGiftCardCode());
        co_return;
    }
    if (redeeming_)
        co_return;
    const AliveToken alive = aliveToken();
    redeeming_ = true;
    publishChanges();
    const std::optional<GiftCardAnswer> answer = co_await services_.redeemGiftCard(code);
    if (!alive)
        co_return;
    if (!answer) {
        message("error", m.networkError());
    } else if (answer->redeemed) {
        // What was granted is logged by its keys, never the answer whole.
        logThrough(services_.log, QStringLiteral("[GIFT_CARD] 兑换成功，响应数据: ") +
                                      QString::number(answer->grant.size()) + QStringLiteral(" keys"));
        const json &result = answer->grant;
        const json *shown = member(result, "message");
        const json *name = member(result, "template_name");
        // The panel's own message under the title; none when it has none or
        // it only says what the title says.
        QString said = shown && !shown->is_null() ? jsonText(*shown).trimmed() : QString();
        if (said == m.redeemSuccess())
            said.clear();
        QVariantMap props{{QStringLiteral("message"), said},
                          {QStringLiteral("templateName"),
                           name && !name->is_null() ? jsonText(*name) : m.giftCardRedeemTitle()},
                          {QStringLiteral("rows"), wallet::giftRewardRows(result)}};
        // The dialog is not waited for.
        const QString document = QStringLiteral("pages/wallet/GiftResultDialog.qml");
        showDialogThrough(services_.showDialog, document, props);
        code_.clear();
        // A card may add to the balance: the store and the wallet read the
        // fresh one.
        services_.refreshUserData();
    } else {
        message("error", answer->reason.isEmpty() ? m.redeemFailed() : answer->reason);
    }
    redeeming_ = false;
    publishChanges();
}

} // namespace kerravo
