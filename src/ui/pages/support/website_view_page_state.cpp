/*
 * Holds the state of the in-app website view: load progress, the current address, which
 * navigations may proceed, and the way out to the system's browser. The view reports through the
 * load methods and asks navigationAllowed() for a verdict. Addresses for the browser pass through
 * openOutside(). A failed openInBrowser() is remembered in openFailed_, from which outside()
 * derives the notice.
 */
#include "ui/pages/support/website_view_page_state.h"

#include "ui/pages/support/support_rules.h"

#include "l10n/app_messages.h"

namespace kerravo {

WebsiteViewPageState::WebsiteViewPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

void WebsiteViewPageState::log(const QString &line) const {
    logThrough(services_.log, QStringLiteral("[WebView] ") + line);
}

void WebsiteViewPageState::setUrl(const QString &url) {
    if (url_ == url)
        return;
    url_ = url;
    emit urlChanged();
}

// Worked out once: a later setUrl() does not change available_.
void WebsiteViewPageState::onSetUp() {
    // A web site (http or https) is shown inside.
    available_ = support::isWebSite(QUrl(url_)) && services_.webViewAvailable();
    publishChanges();
}

void WebsiteViewPageState::loadStarted(const QString &url) {
    isLoading_ = true;
    currentUrl_ = url;
    publishChanges();
}

void WebsiteViewPageState::loadProgress(int percent) {
    // Reports outside the range are cut: 150 gives 1.0 and -5 gives 0. The divisor is a double
    // because integer division would turn 45 into 0 instead of 0.45.
    progress_ = std::clamp(percent, 0, 100) / 100.0;
    publishChanges();
}

void WebsiteViewPageState::loadFinished(const QString &url) {
    isLoading_ = false;
    currentUrl_ = url;
    publishChanges();
}

// Changes no state; isLoading_ is cleared by loadFinished().
void WebsiteViewPageState::loadFailed(const QString &, const QString &message) {
    log(QStringLiteral("加载错误: ") + message);
}

bool WebsiteViewPageState::navigationAllowed(const QString &url, bool mainFrame) {
    const QUrl address(url);
    // Frames inside a page are judged by scheme alone, so about:blank passes and an http frame is
    // refused, without a log line.
    if (!mainFrame)
        return address.scheme().toLower() == u"https" || address.scheme().toLower() == u"about";
    // Compared with url_, the address the page was opened with, and not with currentUrl_, so the
    // accepted range does not drift as the user moves on.
    const bool allowed = support::websiteNavigationAllowed(address, QUrl(url_));
    if (!allowed)
        log(QStringLiteral("拒绝导航: ") + support::loggableUrl(address));
    return allowed;
}

bool WebsiteViewPageState::openOutside(const QUrl &url) {
    // The rule is tested first, so a refused address never reaches the system services. Both
    // refusals return without a log line; only a failed start is logged.
    if (!support::externalOpenAllowed(url) || !services_.canOpenUrl(url))
        return false;
    const bool opened = services_.openUrl(url);
    if (!opened)
        log(QStringLiteral("打开外部浏览器失败: ") + support::loggableUrl(url));
    return opened;
}

// Leaves openFailed_ alone, so a window that could not open does not bring up the notice.
bool WebsiteViewPageState::openWindow(const QString &url) {
    return openOutside(QUrl(url));
}

void WebsiteViewPageState::openInBrowser() {
    // A browser that did not start is said, and the address shown to copy.
    openFailed_ = !openOutside(QUrl(address()));
    publishChanges();
}

support::OutsideBrowser WebsiteViewPageState::outside() const {
    return support::outsideBrowser(services_.browserRoute(), openFailed_);
}

bool WebsiteViewPageState::noBrowser() const {
    return services_.browserRoute().kind == BrowserRoute::Kind::none;
}

// Title and body choose separately, one by asRoot and the other by whether there is a note, so the
// standard title can stand above a special body.
QString WebsiteViewPageState::unavailableTitle() const {
    const support::OutsideBrowser o = outside();
    return o.asRoot ? o.title : appMessages().webviewUnavailableTitle();
}

QString WebsiteViewPageState::unavailableBody() const {
    const support::OutsideBrowser o = outside();
    return !o.note.isEmpty() ? o.note : appMessages().webviewUnavailableBody();
}

void WebsiteViewPageState::copyAddress() {
    // Nothing to copy: the clipboard keeps its content and no confirmation appears.
    if (address().isEmpty())
        return;
    services_.copyText(address());
    postSnack(Snack::of({}, appMessages().copiedAddress(), 2000));
}

} // namespace kerravo
