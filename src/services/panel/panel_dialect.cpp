/*
 * Settles which dialect a panel speaks and shapes requests and answers to match.
 * PanelConfigService holds the type in memory over the preferences store, and detectPanelType
 * fills it by probing a panel and saving the outcome. PanelRequestBuilder takes the type from that
 * service, keeps its own timed copy, and derives both the Content-Type and the body encoding from
 * it. On the way back, parseApiResponse and panelFailure turn an answer or an error into a map
 * with a "success" flag, whatever the dialect.
 */
#include "services/panel/panel_dialect.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"
#include "services/panel/network_error.h"
#include "state/preferences.h"
#include "state/preferences_store.h"

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}
} // namespace

// Chooses by the enumerator's number, so reordering PanelType would change the names.
// savePanelType stores this text and parsePanelType reads it back, so a changed spelling must stay
// readable there.
QString panelTypeDisplayName(PanelType type) {
    const int index = static_cast<int>(type);
    if (index > 1)
        return QStringLiteral("xiaoV2Board");
    if (index > 0)
        return QStringLiteral("V2Board");
    return QStringLiteral("XBoard");
}

PanelConfigService &PanelConfigService::instance() {
    static PanelConfigService service(Preferences::instance().store());
    return service;
}

PanelConfigService::PanelConfigService(PreferencesStore *store, Clock *clock)
    : store_(store), clock_(clock) {}

// The first call settles current_, from the store or as xiaoV2board when nothing is stored; later
// calls no longer look at the store, so a new type has to come through savePanelType.
PanelType PanelConfigService::getPanelType() {
    if (current_)
        return *current_;
    const std::optional<QString> stored = store_ ? store_->getString(panelTypeKey) : std::nullopt;
    current_ = stored ? parsePanelType(*stored) : PanelType::xiaoV2board;
    return *current_;
}

void PanelConfigService::savePanelType(PanelType type) {
    current_ = type;
    if (store_)
        store_->setString(panelTypeKey, panelTypeDisplayName(type));
    log(QStringLiteral("[PANEL_CONFIG] 面板类型已设置为: ") + panelTypeDisplayName(type));
}

bool PanelConfigService::isAutoDetectEnabled() const {
    const std::optional<bool> stored = store_ ? store_->getBool(autoDetectKey) : std::nullopt;
    return stored.value_or(true);
}

// Case is ignored, so the stored "XBoard" matches "xboard"; unknown text falls back to
// xiaoV2board.
PanelType PanelConfigService::parsePanelType(const QString &text) {
    const QString lower = text.toLower();
    if (lower == QLatin1String("xboard"))
        return PanelType::xboard;
    if (lower == QLatin1String("v2board"))
        return PanelType::v2board;
    return PanelType::xiaoV2board;
}

QString PanelConfigService::contentTypeFor(PanelType type) {
    return type == PanelType::xiaoV2board ? QStringLiteral("application/x-www-form-urlencoded")
                                          : QStringLiteral("application/json");
}

// `baseUrl` must not end in a slash, since the route adds its own. The coroutine goes on using
// this service after the wait, so the service must outlive it.
QCoro::Task<PanelType> PanelConfigService::detectPanelType(QString baseUrl) {
    log(QStringLiteral("[PANEL_CONFIG] 开始自动检测面板类型: ") + baseUrl);
    log(QStringLiteral("[PANEL_CONFIG] 尝试通过礼品卡API检测面板类型..."));
    const HttpClient client =
        createShortTimeoutHttpClient(Clock::Duration(3000), Clock::Duration(3000), clock_);
    HttpRequest request;
    request.url = baseUrl + QStringLiteral("/api/v1/user/gift-card/redeem");
    // Lets a 405 arrive as an ordinary answer; the error branch below still looks for a 405 in a
    // response attached to an error.
    request.validateStatus = acceptAnyStatus;
    const HttpResult result = co_await client.send(request);
    PanelType type = PanelType::xiaoV2board;
    if (result.isOk()) {
        const int status = result.response().status;
        if (status == 405) {
            log(QStringLiteral("[PANEL_CONFIG] 检测到XBoard面板（返回405）"));
            type = PanelType::xboard;
        } else {
            log(QStringLiteral("[PANEL_CONFIG] 不是XBoard面板（返回%1）").arg(status));
        }
    } else if (const HttpError &error = result.error(); error.response && error.response->status == 405) {
        log(QStringLiteral("[PANEL_CONFIG] 检测到XBoard面板（返回405）"));
        type = PanelType::xboard;
    } else if (error.response) {
        log(QStringLiteral("[PANEL_CONFIG] 检测为xiaoV2Board面板（返回%1）").arg(error.response->status));
    } else {
        log(QStringLiteral("[PANEL_CONFIG] 检测为xiaoV2Board面板（返回无响应）"));
    }
    log(QStringLiteral("[PANEL_CONFIG] 通过礼品卡API检测到面板类型: ") + panelTypeDisplayName(type));
    // Reached after a failed connection too: without any response the type stays xiaoV2board and
    // replaces what was stored before.
    savePanelType(type);
    co_return type;
}

PanelRequestBuilder::PanelRequestBuilder(PanelConfigService &config, Clock *clock)
    : config_(config), clock_(clock) {}

PanelType PanelRequestBuilder::getPanelType() {
    const qint64 now = clock().nowMs();
    // The age is in milliseconds. A type saved in the service 60,000 ms after this copy was taken
    // is picked up here only once the copy is 600,000 ms old.
    if (cachedType_ && cachedAtMs_ && now - *cachedAtMs_ < 600'000)
        return *cachedType_;
    cachedType_ = config_.getPanelType();
    cachedAtMs_ = now;
    return *cachedType_;
}

PanelRequestOptions PanelRequestBuilder::buildOptions(bool withContentType, const HttpHeaders &extraHeaders) {
    const PanelType type = getPanelType();
    PanelRequestOptions options;
    options.headers.append(std::pair<QByteArray, QByteArray>("Accept", "application/json"));
    if (withContentType)
        options.headers.append(std::pair<QByteArray, QByteArray>(
            "Content-Type", PanelConfigService::contentTypeFor(type).toLatin1()));
    for (const auto &[name, value] : extraHeaders) {
        bool replaced = false;
        // A match keeps its place and spelling and changes only its value: an extra "content-type"
        // overwrites the value of "Content-Type". Headers appended earlier in this loop are
        // compared too, so the last of two equal names wins.
        for (auto &[key, v] : options.headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                v = value;
                replaced = true;
            }
        }
        if (!replaced)
            options.headers.append(std::pair<QByteArray, QByteArray>(name, value));
    }
    return options;
}

PanelBody PanelRequestBuilder::encodeBody(const ordered_json &map) {
    if (!map.is_object() || map.empty())
        return {};
    // Must follow the same rule as contentTypeFor, or the body would not be what its Content-Type
    // announces.
    if (getPanelType() == PanelType::xiaoV2board)
        return {PanelBody::Kind::form, formEncode(map)};
    return {PanelBody::Kind::json, QByteArray::fromStdString(map.dump())};
}

QByteArray PanelRequestBuilder::formEncode(const ordered_json &map) {
    // The characters a URI component keeps unescaped beside letters and digits.
    static const QByteArray kept = "-_.!~*'()";
    QByteArrayList pairs;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->is_null())
            continue;
        // A string is taken raw because dump() would put quotes around it; other values go as
        // their JSON text. {"a": "x y", "b": null, "c": 5} becomes a=x%20y&c=5.
        const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
        pairs << QByteArray::fromStdString(it.key()) + '=' +
                     QByteArray::fromStdString(text).toPercentEncoding(kept);
    }
    return pairs.join('&');
}

bool isApiSuccess(const json &body) {
    if (!body.is_object())
        return false;
    // "status" outranks "data": {"status": "fail", "data": {}} is a failure. The check also guards
    // the lookup, as operator[] on a const object needs the key to exist.
    if (body.contains("status"))
        return body["status"] == "success";
    return body.contains("data");
}

json parseApiResponse(const HttpResponse &response) {
    if (response.status == 200 && response.data.is_object()) {
        const json &body = response.data;
        if (isApiSuccess(body)) {
            const auto it = body.find("data");
            // A success that carries no "data" still gets the key, with null, so callers can read
            // it without testing for it.
            return {{"success", true}, {"data", it != body.end() ? *it : json()}};
        }
        const auto message = body.find("message");
        // The panel's "message" is passed on with whatever JSON type it has; the app's own text
        // stands in only when the key is absent.
        return {{"success", false},
                {"message",
                 message != body.end() ? *message : json(appMessages().operationFailedPlain().toStdString())},
                {"error", body}};
    }
    return {{"success", false}, {"message", appMessages().serverAnswerAbnormal().toStdString()}};
}

json panelFailure(const HttpError &error) {
    // Here "error" is a text and there is no "message", while parseApiResponse puts the whole body
    // under "error".
    return {{"success", false}, {"error", toStd(describeHttpClientError(error))}};
}

} // namespace kerravo
