/*
 * Fetches the panel's server list and keeps tags and rates by node name for plain lookups.
 * fetchTags() needs an address, then a token, then a valid answer, and gives up at the first one
 * missing; the maps are replaced only after that, so a failed fetch leaves the earlier values
 * readable. The lookups read the last result and do not start a fetch.
 */
#include "services/panel/node_tags_service.h"
#include "runtime/log.h"

#include "core/completion.h"

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}
} // namespace

struct NodeTagsService::State {
    PanelServiceEnv env;
    std::unique_ptr<PanelClient> client;
    QHash<QString, QStringList> tags;
    QHash<QString, double> rates;
    std::optional<qint64> lastFetchMs;
};

NodeTagsService::NodeTagsService(PanelServiceEnv env) : d_(std::make_shared<State>()) {
    d_->env = std::move(env);
    if (!d_->env.address.getBaseUrl)
        d_->env.address = PanelAddressSource::dynamic();
    d_->client = std::make_unique<PanelClient>(
        d_->env.clientOptions({Clock::Duration(15'000), Clock::Duration(10'000), Clock::Duration(10'000)}));
}

NodeTagsService::~NodeTagsService() = default;

bool NodeTagsService::hasTags() const {
    return !d_->tags.isEmpty();
}

QStringList NodeTagsService::getTags(const QString &nodeName) const {
    // An unknown node and a node without tags both give an empty list.
    return d_->tags.value(nodeName);
}

std::optional<double> NodeTagsService::getRate(const QString &nodeName) const {
    const auto it = d_->rates.constFind(nodeName);
    // No value covers an unknown node as well as one whose rate was missing or unusable.
    if (it == d_->rates.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<> NodeTagsService::fetchTags() {
    // The coroutine holds its own reference, so the state outlives a service destroyed during one
    // of the waits below.
    std::shared_ptr<State> d = d_;
    Clock &clock = d->env.clockRef();
    // The age counts from the last successful fetch. Failures do not set lastFetchMs, so the next
    // call after one tries again at once.
    if (d->lastFetchMs && clock.nowMs() - *d->lastFetchMs < cacheMs) {
        log(QStringLiteral("[NODE_TAGS] 使用缓存的tags数据"));
        co_return;
    }
    log(QStringLiteral("[NODE_TAGS] === 开始获取节点tags ==="));
    const std::optional<PanelAddressSource::Answer> base =
        co_await withTimeLimit(d->env.address.getBaseUrl(), clock, baseUrlLimit);
    const QString baseUrl = base ? base->url : QString();
    if (baseUrl.isEmpty()) {
        log(QStringLiteral("[NODE_TAGS] ⚠️ 无法获取baseUrl"));
        co_return;
    }
    std::optional<QString> token;
    if (d->env.token)
        token = co_await d->env.token();
    if (!token || token->isEmpty()) {
        log(QStringLiteral("[NODE_TAGS] ⚠️ 无法获取token"));
        co_return;
    }
    log(QStringLiteral("[NODE_TAGS] 请求URL: ") + baseUrl + QStringLiteral("/api/v1/user/server/fetch"));
    HttpRequest request;
    request.url = baseUrl + QStringLiteral("/api/v1/user/server/fetch");
    request.query = {{QStringLiteral("t"), QString::number(clock.nowMs())}};
    request.headers = {{"Authorization", token->toUtf8()}, {"Content-Type", "application/json"}};
    // Two layers: an empty optional means the time limit passed, while an HttpResult inside it may
    // still carry an HTTP error.
    const std::optional<HttpResult> result =
        co_await withTimeLimit(d->client->http().send(request), clock, fetchLimit);
    if (!result) {
        log(QStringLiteral("[NODE_TAGS] ❌ 获取tags失败: TimeoutException after 0:00:15.000000"));
        co_return;
    }
    if (!result->isOk()) {
        log(QStringLiteral("[NODE_TAGS] ❌ 获取tags失败: ") + result->error().toString());
        co_return;
    }
    const HttpResponse &response = result->response();
    if (response.status != 200 || !response.hasBody()) {
        log(QStringLiteral("[NODE_TAGS] ⚠️ API请求失败: ") + QString::number(response.status));
        co_return;
    }
    const json *data = member(response.data, "data");
    if (!data || !data->is_array())
        co_return;
    log(QStringLiteral("[NODE_TAGS] 获取到 %1 个节点信息").arg(static_cast<qint64>(data->size())));
    // No co_await follows, so code on the same thread cannot see the maps half filled.
    d->tags.clear();
    d->rates.clear();
    for (const json &entry : *data) {
        if (!entry.is_object())
            continue;
        const json *nameValue = member(entry, "name");
        if (!nameValue || nameValue->is_null())
            continue;
        const QString name = jsonText(*nameValue);
        const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
        if (const json *tags = member(entry, "tags"); tags && tags->is_array()) {
            QStringList kept;
            for (const json &t : *tags)
                if (t.is_string() && !t.get_ref<const std::string &>().empty())
                    kept << jsonText(t);
            // Nodes without a usable tag are not stored, so hasTags() is true only when some node
            // has a non-empty one.
            if (!kept.isEmpty()) {
                d->tags.insert(name, kept);
                log(QStringLiteral("[NODE_TAGS] 节点 ") + quoted + QStringLiteral(" 的标签: [") +
                    kept.join(QStringLiteral(", ")) + QLatin1Char(']'));
            }
        }
        if (const json *rate = member(entry, "rate")) {
            std::optional<double> value;
            if (rate->is_number()) {
                value = rate->get<double>();
            } else if (rate->is_string()) {
                // A rate sent as text is accepted as well: " 1.5 " gives 1.5, while "abc" leaves
                // value empty and the node without a rate.
                bool ok = false;
                const double parsed = jsonText(*rate).trimmed().toDouble(&ok);
                if (ok)
                    value = parsed;
            }
            // Zero and negative rates are dropped, so getRate() reports them as absent.
            if (value && *value > 0) {
                d->rates.insert(name, *value);
                log(QStringLiteral("[NODE_TAGS] 节点 ") + quoted + QStringLiteral(" 的计费倍率: ") +
                    QString::number(*value) + QLatin1Char('x'));
            }
        }
    }
    // Reached even when the list was empty, so an empty but valid answer is cached like any other.
    d->lastFetchMs = clock.nowMs();
    log(QStringLiteral("[NODE_TAGS] ✅ Tags数据获取成功，共 %1 个节点有标签").arg(d->tags.size()));
}

} // namespace kerravo
