/*
 * Finds the website address by reading app_url from the panel's configuration and then probing it
 * with a HEAD request. getWebsiteUrl hands the address out only after testUrl has reached it;
 * otherwise it refuses with a text that tells a missing address from an unreachable one. Nothing
 * is stored between calls, so each call probes again.
 */
#include "services/panel/url_service.h"
#include "runtime/log.h"

#include "services/panel/app_config_service.h"

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}
} // namespace

QCoro::Task<PanelResult<QString>> UrlService::getWebsiteUrl(AppConfigService &config, Clock *clock) {
    log(QStringLiteral("[UrlService] 🌐 开始获取官网URL（仅使用API的app_url）..."));
    log(QStringLiteral("[UrlService] ⭐ 从API配置获取app_url参数"));
    // The clock pointer is used again after this wait, so it must outlive the whole call.
    const std::optional<QString> url = co_await config.getAppUrl();
    if (!url || url->isEmpty()) {
        log(QStringLiteral("[UrlService] ❌ API未返回app_url或为空"));
        log(QStringLiteral("[UrlService] ❌ 获取官网URL失败: ") + notConfiguredText);
        co_return PanelRefusal{notConfiguredText};
    }
    log(QStringLiteral("[UrlService] ✅ API返回了app_url: ") + *url);
    log(QStringLiteral("[UrlService] 🔍 正在测试app_url的可用性..."));
    const bool reachable = co_await testUrl(*url, clock);
    if (reachable) {
        log(QStringLiteral("[UrlService] ✅ app_url可用，使用API配置的官网URL: ") + *url);
        log(QStringLiteral("[UrlService] 📍 官网URL来源: API的app_url参数 (/api/v1/guest/comm/config)"));
        co_return *url;
    }
    log(QStringLiteral("[UrlService] ⚠️ app_url暂时无法访问: ") + *url);
    log(QStringLiteral("[UrlService] ❌ 获取官网URL失败: ") + unreachableText);
    co_return PanelRefusal{unreachableText};
}

QCoro::Task<bool> UrlService::testUrl(QString url, Clock *clock) {
    const HttpClient client =
        createShortTimeoutHttpClient(Clock::Duration(2'000), Clock::Duration(2'000), clock);
    log(QStringLiteral("[UrlService] 🔍 测试域名连通性: ") + url);
    // The second attempt is made only when the first brought no response at all; any response
    // settles the matter at once, good or bad.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        HttpRequest request;
        request.method = "HEAD";
        request.url = url;
        request.headers = {{"User-Agent", "Kerravo"}};
        // With each status accepted, a code such as 404 is left for reachableStatus to judge.
        request.validateStatus = acceptAnyStatus;
        const HttpResult result = co_await client.send(request);
        const HttpResponse *response = nullptr;
        if (result.isOk())
            response = &result.response();
        else if (result.error().response)
            response = &*result.error().response;
        if (response) {
            const bool ok = AppConfigService::reachableStatus(response->status);
            log(QStringLiteral("[UrlService] 域名 ") + url + QStringLiteral(" 测试结果: ") +
                (ok ? QStringLiteral("✅ 可用") : QStringLiteral("❌ 不可用")) +
                QStringLiteral(" (状态码: %1)").arg(response->status));
            co_return ok;
        }
        // The first failure passes without a log line. Only the first line of the error text is
        // written, so "timeout\ndetails" logs "timeout".
        if (attempt == 2)
            log(QStringLiteral("[UrlService] ❌ 域名 ") + url +
                QStringLiteral(" 连通性测试失败（第2次尝试）: ") +
                result.error().toString().section(QLatin1Char('\n'), 0, 0));
    }
    co_return false;
}

} // namespace kerravo
