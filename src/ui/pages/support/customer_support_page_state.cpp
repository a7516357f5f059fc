/*
 * Runs the support chat page: set-up checks for a web view, then builds the chat address from the
 * website id, host, user's email and locale. The web view's callbacks then move the loading,
 * progress and error state, and its navigations and new windows are filtered here. Without a web
 * view the address is still built, so the user can open it in the browser or copy it. The failure
 * texts are worked out on demand from the same state.
 */
#include "ui/pages/support/customer_support_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"

#include <exception>

namespace kerravo {

namespace {
const QString tag = QStringLiteral("[CustomerSupport] ");
} // namespace

CustomerSupportPageState::CustomerSupportPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

void CustomerSupportPageState::log(const QString &line) const {
    logThrough(services_.log, tag + line);
}

QString CustomerSupportPageState::host() const {
    return services_.chatHost();
}

// Worked out anew at each call, so a failed browser start changes the failure texts without being
// copied into them.
support::OutsideBrowser CustomerSupportPageState::outside() const {
    return support::outsideBrowser(services_.browserRoute(), openFailed_);
}

QString CustomerSupportPageState::failureTitle() const {
    // A missing configuration comes first, then running as root, then the general failure.
    if (notConfigured_)
        return support::chatNotConfiguredTexts().title;
    const support::OutsideBrowser o = outside();
    return o.asRoot ? o.title : support::chatFailureTexts(errorText_).title;
}

QString CustomerSupportPageState::failureMessage() const {
    if (notConfigured_)
        return support::chatNotConfiguredTexts().message;
    // As root, or when the browser did not open, the page says why and what
    // to do instead; "restart the app" would not help either.
    const support::OutsideBrowser o = outside();
    // The title follows `asRoot` but the message follows the note, so a note can stand under the
    // general failure title.
    return !o.note.isEmpty() ? o.note : support::chatFailureTexts(errorText_).message;
}

void CustomerSupportPageState::copyAddress() {
    // Empty until `loadSupportTask` has built an address, and again from `retry` until the next
    // one.
    if (chatUrl_.isEmpty())
        return;
    services_.copyText(chatUrl_);
    postSnack(Snack::of({}, appMessages().copiedAddress(), 2000));
}

QString CustomerSupportPageState::userAgent() {
    // Presents the view as Chrome on an Android phone, whatever platform it runs on, so sites that
    // choose by user agent treat it as mobile.
    return QStringLiteral("Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/120.0.6099.144 Mobile Safari/537.36");
}

QString CustomerSupportPageState::styleScript() {
    // Needs a document that already has its head, and each run adds another style element. The
    // `crisp-…` class names belong to Crisp's own markup: if they change there, the rules match
    // nothing and the chat keeps its normal look. The chat is opened once, 500 ms later; if
    // `$crisp` does not exist by then, that step is skipped and not tried again.
    return QStringLiteral(R"JS((function () {
  var style = document.createElement('style');
  style.textContent =
    'body { margin: 0 !important; padding: 0 !important; height: 100vh !important; overflow: hidden !important; background: #ffffff !important; }' +
    '.crisp-client .crisp-1o0s5b2 { display: none !important; }' +
    '.crisp-client .crisp-1rjpbb7 { width: 100% !important; height: 100vh !important; max-width: 100% !important; max-height: 100vh !important; border-radius: 0 !important; margin: 0 !important; position: fixed !important; top: 0 !important; left: 0 !important; right: 0 !important; bottom: 0 !important; box-shadow: none !important; }' +
    '.crisp-client .crisp-13qutdl { display: none !important; }' +
    '.crisp-client .crisp-1xmtdlg { height: 100vh !important; max-height: 100vh !important; }' +
    '.crisp-client .crisp-9dgo7z { background: #ffffff !important; }' +
    '.crisp-client * { border-radius: 0 !important; }';
  document.head.appendChild(style);
  setTimeout(function () {
    if (window.$crisp) {
      window.$crisp.push(['do', 'chat:open']);
      window.$crisp.push(['do', 'chat:hide']);
      window.$crisp.push(['do', 'chat:show']);
    }
  }, 500);
})();)JS");
}

void CustomerSupportPageState::onSetUp() {
    initWebViewTask();
    // Runs beside the chat's loading. Closing the banner by hand does not cancel the timer; it
    // later finds the flag already false and changes nothing.
    bannerTimer_ = services_.clockRef().singleShot(bannerLife, [this] {
        bannerTimer_ = 0;
        if (!closed() && showWorkingHours_) {
            showWorkingHours_ = false;
            publishChanges();
        }
    });
    publishChanges();
}

void CustomerSupportPageState::onDispose() {
    // The callback holds a bare `this`, so a pending timer must not outlive the page. An id of 0
    // means none is pending.
    if (bannerTimer_)
        services_.clockRef().cancel(bannerTimer_);
    bannerTimer_ = 0;
}

QCoro::Task<> CustomerSupportPageState::initWebViewTask() {
    const AliveToken alive = aliveToken();
    log(QStringLiteral("初始化WebView环境..."));
    bool available = false;
    // The callers start this task without awaiting it, so a throw is turned into the page's error
    // state here.
    try {
        available = services_.webViewAvailable();
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        log(QStringLiteral("❌ WebView2初始化异常: ") + error);
        hasError_ = true;
        errorText_ = error;
        isLoading_ = false;
        publishChanges();
        co_return;
    }
    if (!available) {
        QString reason = services_.webViewError();
        if (reason.isEmpty())
            reason = appMessages().unknownError();
        log(QStringLiteral("❌ WebView2初始化失败: ") + reason);
        // Set before the address is built: `loadSupportTask` does not clear it on success, so the
        // failure view stays while the address becomes usable.
        hasError_ = true;
        errorText_ = reason;
        isLoading_ = false;
        publishChanges();
        // The chat's address all the same, for the browser.
        co_await loadSupportTask();
        co_return;
    }
    log(QStringLiteral("✅ WebView2环境初始化成功"));
    co_await loadSupportTask();
    (void)alive;
}

QCoro::Task<> CustomerSupportPageState::loadSupportTask() {
    const AliveToken alive = aliveToken();
    log(QStringLiteral("客服类型: crisp"));
    QString email;
    // The email is optional: when it cannot be read, the address is built with an empty one.
    try {
        email = co_await services_.userEmail();
    } catch (const std::exception &) {
        email.clear();
    }
    // The lines below read `services_`, a member, so a page gone during the wait must stop here.
    if (!stillAlive(alive) || closed())
        co_return;
    const QString websiteId = services_.chatWebsiteId();
    const QString chatHost = host();
    QUrl url;
    // With either part missing the url stays default-constructed, which is invalid, and the branch
    // below reports the error.
    if (!websiteId.isEmpty() && !chatHost.isEmpty())
        url = support::chatUrl(chatHost, websiteId, email, services_.locale());
    // Only a missing website id selects the "not configured" texts; an empty host alone keeps the
    // general failure texts.
    notConfigured_ = websiteId.isEmpty();
    if (url.isValid() && !url.isEmpty()) {
        // Fully encoded, since this string leaves the page for the browser and the clipboard; a
        // space in it, for example, becomes %20.
        chatUrl_ = url.toString(QUrl::FullyEncoded);
        // Ends the wait for the address; `loadStarted` raises the flag again for the web view's
        // own loading.
        isLoading_ = false;
        // The query names the user: only the address without it is logged.
        log(QStringLiteral("加载客服: ") + support::loggableUrl(url));
    } else {
        hasError_ = true;
        isLoading_ = false;
        log(QStringLiteral("未配置客服URL"));
    }
    publishChanges();
}

void CustomerSupportPageState::retry() {
    // Published before the task starts, so the page leaves its failure view and drops the old
    // address first.
    isLoading_ = true;
    hasError_ = false;
    chatUrl_.clear();
    publishChanges();
    // The web view is asked for again: without it the chat stays outside.
    initWebViewTask();
}

void CustomerSupportPageState::openInBrowser() {
    if (chatUrl_.isEmpty())
        return;
    // A browser that did not start (none for root, or none at all) is said,
    // and the address shown to copy.
    openFailed_ = !openWindow(chatUrl_);
    // Assigned on every attempt, so a later successful start takes the failure note away again.
    if (openFailed_)
        log(QStringLiteral("打开浏览器失败，显示地址"));
    publishChanges();
}

void CustomerSupportPageState::closeBanner() {
    showWorkingHours_ = false;
    publishChanges();
}

void CustomerSupportPageState::loadStarted(const QString &url) {
    log(QStringLiteral("开始加载: ") + support::loggableUrl(QUrl(url)));
    isLoading_ = true;
    hasError_ = false;
    publishChanges();
}

void CustomerSupportPageState::loadProgress(int percent) {
    // Turns a percentage into a fraction from 0 to 1: 45 becomes 0.45 and 130 becomes 1. The
    // divisor is a double because 45 / 100 in integers would be 0.
    progress_ = std::clamp(percent, 0, 100) / 100.0;
    publishChanges();
}

void CustomerSupportPageState::loadFinished(const QString &url) {
    log(QStringLiteral("加载完成: ") + support::loggableUrl(QUrl(url)));
    // `hasError_` is left as it is: a finish reported after `loadFailed` keeps the failure shown,
    // and the next `loadStarted` clears it.
    isLoading_ = false;
    progress_ = 1;
    publishChanges();
}

void CustomerSupportPageState::loadFailed(const QString &url, const QString &message) {
    log(QStringLiteral("加载错误: ") + message + QStringLiteral(" (") + support::loggableUrl(QUrl(url)) +
        QLatin1Char(')'));
    isLoading_ = false;
    hasError_ = true;
    publishChanges();
}

bool CustomerSupportPageState::navigationAllowed(const QString &url, bool mainFrame) {
    // The host is read at each navigation, so the rule follows the value configured at that
    // moment.
    const bool allowed = support::chatNavigationAllowed(QUrl(url), host(), mainFrame);
    if (!allowed)
        log(QStringLiteral("拒绝导航: ") + support::loggableUrl(QUrl(url)));
    return allowed;
}

bool CustomerSupportPageState::openWindow(const QString &url) {
    const QUrl address(url);
    // The address rule is tested first, so the system is not asked about an address it refuses.
    // False means refused, no way to open it, or a failed start; `openInBrowser` treats all three
    // alike.
    if (!support::externalOpenAllowed(address) || !services_.canOpenUrl(address)) {
        log(QStringLiteral("拒绝打开窗口: ") + support::loggableUrl(address));
        return false;
    }
    return services_.openUrl(address);
}

} // namespace kerravo
