/*
 * Fetches the official website's address under a time limit and opens it, either in the in-app
 * view or through the system. Time-outs, refusals and empty answers are brought into one
 * PanelResult, so a single branch reports them. The standalone flag picks the log prefix and the
 * wording of lookup errors. isLoading_ covers the whole visit, including the time the in-app view
 * is open, and keeps a second visit from starting.
 */
#include "ui/pages/support/website_card_state.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "services/panel/network_error.h"
#include "ui/pages/support/support_rules.h"

namespace kerravo {

WebsiteCardState::WebsiteCardState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

void WebsiteCardState::setStandalone(bool standalone) {
    if (standalone_ == standalone)
        return;
    standalone_ = standalone;
    emit standaloneChanged();
}

void WebsiteCardState::log(const QString &line) const {
    logThrough(services_.log, (standalone_ ? QStringLiteral("[StandaloneWebsite] ")
                                           : QStringLiteral("[NewWebsiteAccess] ")) +
                                  line);
}

QString WebsiteCardState::failureText(const QString &failure) const {
    if (!standalone_)
        return support::websiteAccessError(failure);
    // The classifier works on an error value, so the plain text is wrapped in one. The hint is set
    // for three kinds only: dnsPollution gives true, a kind outside the list gives false.
    const NetworkErrorInfo info = classifyNetworkError(OtherError{QStringLiteral("Exception"), failure});
    const bool hint = info.kind == NetworkErrorType::gfwBlocked ||
                      info.kind == NetworkErrorType::gfwInterference ||
                      info.kind == NetworkErrorType::dnsPollution;
    return support::standaloneWebsiteError(failure, info.userMessage, hint);
}

void WebsiteCardState::visitWebsite() {
    visitWebsiteTask();
}

QCoro::Task<> WebsiteCardState::visitWebsiteTask() {
    if (isLoading_ || closed())
        co_return;
    const AliveToken alive = aliveToken();
    log(QStringLiteral("开始获取官网地址（仅使用API的app_url）..."));
    isLoading_ = true;
    errorText_.clear();
    publishChanges();
    PanelResult<QString> result;
    // A slow panel ends in a time-out, not in a button that spins on.
    std::optional<PanelResult<QString>> answered =
        co_await withTimeLimit(services_.websiteUrl(), services_.clockRef(), websiteLookupLimit);
    if (!stillAlive(alive) || closed())
        co_return;
    // An empty optional means the limit of 10,000 ms ran out first. It becomes a refusal, so the
    // failure branch below handles it like the panel's own.
    if (answered) {
        result = std::move(*answered);
    } else {
        log(QStringLiteral("获取URL超时"));
        result = PanelRefusal{appMessages().getWebsiteUrlTimeout()};
    }
    if (!stillAlive(alive) || closed())
        co_return;
    // A successful answer can still hold an empty address. It has to become a refusal before the
    // test below, or an empty URL would go on to be opened.
    if (result && result->isEmpty())
        result =
            PanelRefusal{standalone_ ? appMessages().websiteUrlEmpty() : appMessages().getWebsiteUrlFailed()};
    if (!result) {
        log(QStringLiteral("获取官网地址失败: ") + result.error());
        errorText_ = failureText(result.error());
        // This return skips the reset at the end, so the flag is cleared here too; otherwise the
        // button would stay busy.
        isLoading_ = false;
        publishChanges();
        co_return;
    }
    const QUrl url(*result);
    log(QStringLiteral("获取到官网地址: ") + support::loggableUrl(url));
    log(QStringLiteral("👆 打开官网: ") + support::loggableUrl(url));
    if (support::isWebSite(url)) {
        // The address is sent percent-encoded, a space as %20. The wait begins only after directly
        // connected openSite handlers have returned, so siteClosed() must be called later than
        // that.
        emit openSite(url.toString(QUrl::FullyEncoded));
        co_await untilSignal(&WebsiteCardState::siteClosedSignal);
        if (!stillAlive(alive) || closed())
            co_return;
    } else if (!services_.canOpenUrl(url)) {
        // Not a web address: only the browser may know what to do with it.
        errorText_ = appMessages().openWebsiteBrowserFailed();
    } else if (!services_.openUrl(url)) {
        // The system can accept the address and still fail to start a program; the user sees the
        // same text for both.
        errorText_ = appMessages().openWebsiteBrowserFailed();
    }
    isLoading_ = false;
    publishChanges();
}

} // namespace kerravo
