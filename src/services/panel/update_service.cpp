/*
 * Asks the panel for its published Windows version and turns the answer into one of three
 * outcomes: a filled UpdateInfo, an empty result when nothing is offered, or a refusal when the
 * check failed. checkForUpdate does the network work: it tries to get the subscription token under
 * a time limit, sends the version call with or without it, then tests the body step by step.
 * checkForRelease builds on that result, compares versions and gives a map whose "download_url"
 * downloadUrlToOpen can vet. Both coroutines hold their own share of State, so they can finish
 * after the service object has gone.
 */
#include "services/panel/update_service.h"
#include "runtime/log.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "services/panel/subscription_service.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}
} // namespace

// Collects what follows each "- ", up to the end of the line, because "." does not match a line
// break. The text "- one\n- two" gives "one" and "two".
QStringList parseReleaseNotes(const std::optional<QString> &text) {
    QStringList notes;
    if (!text)
        return notes;
    static const QRegularExpression bullet(QStringLiteral("- \\s*(.*)"));
    auto it = bullet.globalMatch(*text);
    while (it.hasNext()) {
        // Group 1 leaves out the dash and the blanks after it; a bullet with nothing behind it is
        // dropped below.
        const QString note = it.next().captured(1);
        if (!note.isEmpty())
            notes << note;
    }
    return notes;
}

struct UpdateService::State {
    Options options;
    std::unique_ptr<PanelClient> client;
};

UpdateService::UpdateService(Options options) : d_(std::make_shared<State>()) {
    // The options move in first, because the client is then built from the environment held in
    // State.
    d_->options = std::move(options);
    d_->client = std::make_unique<PanelClient>(d_->options.env.clientOptions(
        {Clock::Duration(10'000), Clock::Duration(15'000), Clock::Duration(10'000)}));
}

UpdateService::~UpdateService() = default;

QString UpdateService::releaseNotesText() {
    return appMessages().newVersionDetected();
}

// Says how latest stands to current, so "newer" means the panel is ahead. Three numbers are
// compared from the left and the first difference decides: "v1.2.10" against "1.3" becomes 1,2,10
// against 1,3,0, and 3 > 2 gives newer.
VersionComparison UpdateService::compareVersions(const QString &current, const QString &latest) {
    const auto numbers = [](QString text) {
        const qsizetype v = text.indexOf(QLatin1Char('v'));
        if (v >= 0)
            text.remove(v, 1);
        QList<qint64> out;
        for (const QString &piece : text.split(QLatin1Char('.'))) {
            bool ok = false;
            const qint64 n = piece.toLongLong(&ok);
            // A piece that is not a plain number counts as 0, so "1.2.x" reads as 1,2,0 instead of
            // failing.
            out << (ok ? n : 0);
        }
        // Padding to three guarantees that the loop below can index 0 to 2 for a short or empty
        // text. A fourth number is kept in the list but not compared.
        while (out.size() < 3)
            out << 0;
        return out;
    };
    const QList<qint64> a = numbers(current);
    const QList<qint64> b = numbers(latest);
    for (int i = 0; i < 3; ++i) {
        if (b[i] > a[i])
            return VersionComparison::newer;
        if (b[i] < a[i])
            return VersionComparison::older;
    }
    return VersionComparison::same;
}

std::optional<QUrl> UpdateService::downloadUrlToOpen(const json &release) {
    const json *value = member(release, "download_url");
    if (!value || !value->is_string())
        return std::nullopt;
    const QUrl url(jsonText(*value), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString UpdateService::platformName() {
    return QSysInfo::kernelType();
}

QCoro::Task<PanelResult<std::optional<UpdateInfo>>> UpdateService::checkForUpdate() {
    // This copy keeps the options and the client alive across every wait below, even if the
    // service is destroyed meanwhile.
    std::shared_ptr<State> d = d_;
    Clock &clock = d->options.env.clockRef();
    log(QStringLiteral("[UPDATE] 开始检测更新..."));
    log(QStringLiteral("[UPDATE] 当前版本: ") + d->options.version + QStringLiteral(" (") +
        d->options.buildNumber + QStringLiteral(")"));
    log(QStringLiteral("[UPDATE] 当前平台: ") + platformName());

    QString token;
    // The token is optional: a missing service, a timeout, a refusal or a token that is not a
    // string leaves it empty, and the check goes on without it.
    if (d->options.subscription) {
        const std::optional<PanelResult<json>> info =
            co_await withTimeLimit(d->options.subscription->fetchSubscription(), clock, subscriptionLimit);
        if (!info)
            log(QStringLiteral("[UPDATE] 获取订阅信息超时"));
        // Both layers are tested in turn: the outer optional is empty on a timeout, the inner
        // result is false on a refusal.
        const json *value = info && *info ? member(info->value(), "token") : nullptr;
        if (value && value->is_string())
            token = jsonText(*value);
    }
    if (!token.isEmpty())
        log(QStringLiteral("[UPDATE] 获取到订阅token: ..."));
    else
        log(QStringLiteral("[UPDATE] 未获取到订阅token，将使用不带token的请求"));

    PanelCall call;
    call.path = QStringLiteral("/api/v1/client/app/getVersion");
    if (!token.isEmpty())
        call.query = {{QStringLiteral("token"), token}};
    // The call is sent as unauthorized; the token, when there is one, travels in the query
    // instead.
    call.authorized = false;
    // The address without its query: the token stays out of the log.
    const QString address =
        co_await panelCallAddress(d->options.env.address, call.path, d->options.env.clock, addressLimit);
    log(QStringLiteral("[UPDATE] 从 ") + address + QStringLiteral(" 获取版本信息..."));
    const HttpResult result = co_await d->client->send(std::move(call));
    if (!result.isOk()) {
        log(QStringLiteral("[UPDATE] 检测更新失败: ") + result.error().toString());
        co_return refusalOf(result);
    }
    const HttpResponse &response = result.response();
    if (response.status == 200 && response.hasBody()) {
        const json &body = response.data;
        // Only a body that has a status can fail here; one without the key goes on to the data
        // tests.
        if (body.is_object() && hasKey(body, "status") && !statusIsSuccess(body)) {
            log(QStringLiteral("[UPDATE] API返回错误: ") + jsonText(body.value("message", json())));
            co_return PanelRefusal{messageOr(body, QString())};
        }
        const json *data = body.is_object() ? member(body, "data") : nullptr;
        if (data && !data->is_object() && !data->is_null()) {
            log(QStringLiteral("[UPDATE] 检测更新失败: type '") + jsonKind(*data) +
                QStringLiteral("' is not a subtype of type 'Map<String, dynamic>?'"));
            co_return PanelRefusal{};
        }
        // Missing or null data means the panel offers no release. That is a good answer with
        // nothing in it, not a refusal, and the same holds for a null version or address below.
        if (!data || data->is_null()) {
            log(QStringLiteral("[UPDATE] API响应中没有data字段"));
            co_return std::optional<UpdateInfo>();
        }
        const json *version = member(*data, "windows_version");
        const json *url = member(*data, "windows_download_url");
        if (!version || version->is_null()) {
            log(QStringLiteral(
                "[UPDATE] ℹ️ 服务器未配置windows平台的版本号（windows_version为null）"));
            co_return std::optional<UpdateInfo>();
        }
        if (!url || url->is_null()) {
            log(QStringLiteral("[UPDATE] ℹ️ "
                               "服务器未配置windows平台的下载地址（windows_download_url为null）"));
            co_return std::optional<UpdateInfo>();
        }
        // A value that is present but of the wrong type is a failed check, unlike a null one.
        if (!version->is_string() || !url->is_string()) {
            log(QStringLiteral("[UPDATE] 检测更新失败: 版本信息的类型不正确"));
            co_return PanelRefusal{};
        }
        log(QStringLiteral("[UPDATE] 服务器版本: ") + jsonText(*version));
        log(QStringLiteral("[UPDATE] 下载地址: ") + jsonText(*url));
        // The notes are the fixed text of releaseNotesText, not something read from the answer.
        co_return std::optional<UpdateInfo>(
            UpdateInfo{jsonText(*version), releaseNotesText(), jsonText(*url),
                       QDateTime::fromMSecsSinceEpoch(clock.nowMs()).toLocalTime()});
    }
    // A panel that answers 403 or 404 is taken to lack the version call, so the caller sees "no
    // update" and not an error.
    if (response.status == 403 || response.status == 404) {
        log(QStringLiteral("[UPDATE] API不可用（状态码: %1），可能面板不支持版本更新功能")
                .arg(response.status));
        co_return std::optional<UpdateInfo>();
    }
    log(QStringLiteral("[UPDATE] 无效的服务器响应"));
    co_return refusalOf(result);
}

QCoro::Task<std::optional<json>> UpdateService::checkForRelease() {
    std::shared_ptr<State> d = d_;
    const PanelResult<std::optional<UpdateInfo>> checked = co_await checkForUpdate();
    // A refusal and an empty answer become the same nothing here, so callers who need the reason
    // must use checkForUpdate.
    const std::optional<UpdateInfo> info = checked ? *checked : std::nullopt;
    if (!info) {
        log(QStringLiteral("[REQUEST] 未检测到更新"));
        co_return std::nullopt;
    }
    // Only a strictly greater panel version is reported: running 1.4.0 against 1.4.0 or 1.3.9
    // gives nothing, against 1.4.1 gives the tag "v1.4.1".
    if (compareVersions(d->options.version, info->version) == VersionComparison::newer)
        co_return json{{"tag_name", toStd(QStringLiteral("v") + info->version)},
                       {"body", toStd(info->releaseNotes)},
                       {"download_url", toStd(info->downloadUrl)}};
    log(QStringLiteral("[REQUEST] 当前已是最新版本"));
    co_return std::nullopt;
}

} // namespace kerravo
