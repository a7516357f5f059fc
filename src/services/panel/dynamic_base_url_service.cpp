/*
 * Chooses the panel address the client uses and keeps the list it chooses from. getBaseUrl tries
 * the current address, then races the addresses of the list, then fetches a new list, and at last
 * settles for the first address untested. The coroutines share the current address, its selection
 * time and the remembered test results; whoever touches these after a wait first checks a
 * LifetimeToken, since the service may be gone by then. A fixed address from the options bypasses
 * the selection.
 */
#include "services/panel/dynamic_base_url_service.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"
#include "services/panel/bounded_json.h"
#include "services/panel/panel_client.h"
#include "state/preferences.h"
#include "state/preferences_store.h"

#include <QHostAddress>
#include <QStringDecoder>
#include <QUrl>

namespace kerravo {

namespace {

void log(const QString &line) {
    debugLine(line);
}

QString firstLine(const QString &text) {
    return text.section(QLatin1Char('\n'), 0, 0);
}

QString errorText(const NetworkOutcome &outcome) {
    if (const auto *e = std::get_if<NetworkException>(&outcome))
        return e->toString();
    return {};
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// The sources are tried in the order written here, and sources() splits the text at the commas. A
// non-empty listSources option replaces the whole list.
const QString DynamicBaseUrlService::builtInListSources =
    QStringLiteral("https://kerravo-panel.oss-cn-hongkong.aliyuncs.com/panel/urls.txt,"
                   "https://kerravo-panel-1300000000.cos.ap-hongkong.myqcloud.com/panel/urls.txt,"
                   "https://kerravo-panel.obs.ap-southeast-1.myhuaweicloud.com/panel/urls.txt,"
                   "https://kerravo-panel.s3.ap-east-1.amazonaws.com/panel/urls.txt");

DynamicBaseUrlService &DynamicBaseUrlService::instance() {
    // Made on the first call and never deleted, so it has no destruction order to respect at exit.
    // The preferences store and the environment variable are read at that moment only; later
    // changes to either have no effect.
    static DynamicBaseUrlService *service = [] {
        Options options;
        options.store = Preferences::instance().store();
        options.fixedBaseUrl = qEnvironmentVariable("KERRAVO_PANEL_URL").trimmed();
        return new DynamicBaseUrlService(options);
    }();
    return *service;
}

DynamicBaseUrlService::DynamicBaseUrlService(Options options) : options_(std::move(options)) {
    QString fixed = options_.fixedBaseUrl.trimmed();
    while (fixed.endsWith(QLatin1Char('/')))
        fixed.chop(1);
    // Emptied before the check, so a refused address leaves the service choosing from the lists as
    // if none had been given.
    options_.fixedBaseUrl.clear();
    if (!fixed.isEmpty()) {
        const QUrl url(fixed, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Plain http is accepted here for a loopback host whatever allowLoopbackHttp says, unlike
        // in isAcceptedAddress.
        const bool ok = url.isValid() && !url.host().isEmpty() &&
                        (scheme == QLatin1String("https") ||
                         (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
        if (ok)
            options_.fixedBaseUrl = fixed;
        else
            debugLine(
                QStringLiteral("[DYNAMIC_BASE_URL] ⚠️ "
                               "面板地址必须是https（本机演示面板可用http），已忽略: ") +
                    url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString(),
                LogLevel::warning);
    }
}

IsolateNetworkManager &DynamicBaseUrlService::worker() const {
    return options_.worker ? *options_.worker : IsolateNetworkManager::instance();
}

// The test for addresses from lists, from the cache and for the list sources: strictly valid with
// a host, and https, or http to a loopback host when the options allow it.
bool DynamicBaseUrlService::isAcceptedAddress(const QString &text) const {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && options_.allowLoopbackHttp && isLoopbackHost(url.host());
}

// Keeps the order of the list, which matters: initialize starts with the first address and
// getBaseUrl falls back to it.
QStringList DynamicBaseUrlService::acceptedOnly(const QStringList &urls) const {
    QStringList kept;
    for (const QString &url : urls) {
        if (isAcceptedAddress(url))
            kept << url;
        else
            log(QStringLiteral("[DYNAMIC_BASE_URL] ⚠️ 忽略非https地址"));
    }
    return kept;
}

QStringList DynamicBaseUrlService::sources() const {
    const QString text = options_.listSources.isEmpty() ? builtInListSources : options_.listSources;
    QStringList list;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty() && isAcceptedAddress(trimmed))
            list << trimmed;
    }
    return list;
}

// ---- selection ----

QCoro::Task<> DynamicBaseUrlService::initialize() {
    // With a fixed address there is nothing to choose, so neither the cache nor the network is
    // touched.
    if (initialized_ || !options_.fixedBaseUrl.isEmpty()) {
        initialized_ = true;
        co_return;
    }
    const LifetimeToken alive = lifetime_.token();
    log(QStringLiteral("[DYNAMIC_BASE_URL] 开始初始化BaseUrl..."));
    // Set before the first wait, so a second call made while this one is suspended returns at
    // once. A failure further down does not clear it; choosing an address is then left to
    // getBaseUrl.
    initialized_ = true;
    const QStringList cached = loadCachedUrlList();
    if (!cached.isEmpty()) {
        current_ = cached.first();
        // The cached address has not been tested in this run. Without a selection time getBaseUrl
        // probes it before handing it out.
        selectedAtMs_.reset();
        log(QStringLiteral("[DYNAMIC_BASE_URL] 使用缓存BaseUrl: ") + cached.first());
        // QCoro starts a task at once and lets it run on after its Task object is dropped. That is
        // why searchFasterUrl takes the list by value and checks its own lifetime token.
        searchFasterUrl(cached); // not waited for
        co_return;
    }
    log(QStringLiteral("[DYNAMIC_BASE_URL] 无缓存，同步获取BaseUrl..."));
    IsolateNetworkManager &w = worker();
    const std::optional<QString> failed = co_await w.init();
    if (!alive)
        co_return;
    if (failed) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 后台初始化失败: ") + *failed);
        co_return;
    }
    const BaseUrl base = co_await getBaseUrl();
    if (!alive)
        co_return;
    if (base.url.isEmpty())
        log(QStringLiteral("[DYNAMIC_BASE_URL] 后台初始化失败: ") + base.error);
    else
        log(QStringLiteral("[DYNAMIC_BASE_URL] 后台初始化完成"));
}

QCoro::Task<> DynamicBaseUrlService::searchFasterUrl(QStringList urls) {
    const LifetimeToken alive = lifetime_.token();
    IsolateNetworkManager &w = worker();
    const std::optional<QString> failed = co_await w.init();
    if (!alive)
        co_return;
    if (failed) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 后台寻找最优BaseUrl失败: ") + *failed);
        co_return;
    }
    const QList<UrlTestResult> results = co_await w.batchTestUrls(urls);
    // Only the first result is looked at, so this relies on batchTestUrls putting the best address
    // first; when that one is unavailable the current choice stays.
    if (!alive || results.isEmpty() || !results.first().available)
        co_return;
    const UrlTestResult &best = results.first();
    // The selection time is left alone here, so an address taken from the cache still gets its
    // probe in getBaseUrl.
    if (current_ && *current_ == best.url)
        co_return;
    take(best.url, true);
    log(QStringLiteral("[DYNAMIC_BASE_URL] 后台找到更优BaseUrl: %1 (响应时间: %2ms)")
            .arg(best.url)
            .arg(best.responseTimeMs));
}

QCoro::Task<DynamicBaseUrlService::BaseUrl> DynamicBaseUrlService::getBaseUrl() {
    if (!options_.fixedBaseUrl.isEmpty())
        co_return BaseUrl{options_.fixedBaseUrl, QString()};
    const LifetimeToken alive = lifetime_.token();
    // Captures nothing, so it can still build the failure answer after the service has been
    // destroyed.
    const auto gone = [] { return BaseUrl{QString(), appMessages().apiDomainListFailed()}; };

    if (current_) {
        // For two minutes after a selection the address is returned without a request: at 119,999
        // ms it still is, at 120,000 ms it is probed again. selectedByTest_ goes along, so callers
        // can tell a tested address from a forced or fallback one.
        if (selectedAtMs_ && clock().nowMs() - *selectedAtMs_ < 120'000)
            co_return BaseUrl{*current_, QString(), selectedByTest_};
        // Copied because a forced switch, a clearing or the background search can change current_
        // during the wait. A candidate that answered is taken only if it is still the current one;
        // otherwise the selection goes on with the list.
        const QString candidate = *current_;
        const bool reachable = co_await isReachable(candidate);
        if (!alive)
            co_return gone();
        if (reachable && current_ == candidate)
            co_return take(candidate, true);
        if (!reachable) {
            log(QStringLiteral("[DYNAMIC_BASE_URL] 当前URL不可用，重新选择"));
            current_.reset();
            selectedAtMs_.reset();
        }
    }

    const QStringList list = co_await getOrFetchUrlList();
    if (!alive)
        co_return gone();
    if (list.isEmpty()) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 没有可用的URL"));
        const BaseUrl failure = gone();
        log(QStringLiteral("[DYNAMIC_BASE_URL] 获取BaseUrl失败: ") + failure.error);
        co_return failure;
    }
    const std::optional<QString> found = co_await findAvailableUrl(list);
    if (!alive)
        co_return gone();
    if (found) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 找到可用BaseUrl: ") + *found);
        co_return take(*found, true);
    }
    // Reached when no address of the list passed. The stored list is dropped first, so a failed
    // fetch below leaves no cached list behind for the next call.
    log(QStringLiteral("[DYNAMIC_BASE_URL] 缓存的URL都不可用，清除缓存重新获取"));
    clearUrlCache();
    const QStringList fresh = co_await fetchUrlListFromOss();
    if (!alive)
        co_return gone();
    if (!fresh.isEmpty()) {
        saveUrlList(fresh);
        // Addresses that were also in the old list get their answer from testUrl's memory while it
        // holds a recent result; new ones are probed.
        const std::optional<QString> again = co_await findAvailableUrl(fresh);
        if (!alive)
            co_return gone();
        if (again) {
            log(QStringLiteral("[DYNAMIC_BASE_URL] 找到新的可用BaseUrl: ") + *again);
            co_return take(*again, true);
        }
    }
    log(QStringLiteral("[DYNAMIC_BASE_URL] 所有URL都不可用，使用第一个: ") + list.first());
    // The list is known to be non-empty here. Marked untested, but stamped like any selection, so
    // callers get this address for two minutes before getBaseUrl probes it.
    co_return take(list.first(), false);
}

// Sets the address, its time and its tested mark together, since getBaseUrl reads the three as one
// record. Call it only after the lifetime check when a wait came before.
DynamicBaseUrlService::BaseUrl DynamicBaseUrlService::take(const QString &url, bool tested) {
    current_ = url;
    selectedAtMs_ = clock().nowMs();
    selectedByTest_ = tested;
    return BaseUrl{url, QString(), tested};
}

// The stored list and the remembered test results stay, so the next getBaseUrl chooses from the
// list again, and an address that passed in the last five minutes can win without a new request.
void DynamicBaseUrlService::clearCurrentBaseUrl() {
    current_.reset();
    selectedAtMs_.reset();
    log(QStringLiteral("[DYNAMIC_BASE_URL] 已清除当前BaseUrl，下次将重新选择"));
}

// Marks the address as untested. getBaseUrl returns it without a probe for two minutes and then
// checks it like any other; while a fixed address is set, that one still comes first.
void DynamicBaseUrlService::forceSwitchBaseUrl(const QString &url) {
    current_ = url;
    selectedAtMs_ = clock().nowMs();
    selectedByTest_ = false;
    log(QStringLiteral("[DYNAMIC_BASE_URL] 强制切换BaseUrl: ") + url);
}

QCoro::Task<QStringList> DynamicBaseUrlService::getUrlList(QString excluded) {
    if (!options_.fixedBaseUrl.isEmpty())
        co_return QStringList{options_.fixedBaseUrl};
    const QStringList list = co_await getOrFetchUrlList();
    if (excluded.isEmpty())
        co_return list;
    QStringList rest = list;
    rest.removeAll(excluded);
    // Excluding the only address would leave nothing to try, so the full list is returned instead.
    // The match is by exact text.
    co_return rest.isEmpty() ? list : rest;
}

QCoro::Task<bool> DynamicBaseUrlService::testUrl(QString url) {
    const LifetimeToken alive = lifetime_.token();
    const qint64 now = clock().nowMs();
    // Results count for five minutes, failures as well as successes, so a dead address is not
    // probed again at each selection.
    if (testResults_.contains(url) && testTimesMs_.contains(url) && now - testTimesMs_.value(url) < 300'000) {
        const bool cached = testResults_.value(url);
        log(QStringLiteral("[DYNAMIC_BASE_URL] 使用缓存的测试结果: ") + url + QStringLiteral(" -> ") +
            (cached ? QStringLiteral("true") : QStringLiteral("false")));
        co_return cached;
    }
    log(QStringLiteral("[DYNAMIC_BASE_URL] 测试URL可用性: ") + url);
    IsolateNetworkManager &w = worker();
    QMap<QString, QString> headers;
    headers.insert(QStringLiteral("User-Agent"), QStringLiteral("Kerravo"));
    const QString probe = url + probePath;
    const NetworkOutcome outcome = co_await w.request(probe, 5, Clock::Duration(3000), headers, false);
    if (!alive)
        co_return false;
    if (const auto *response = std::get_if<NetworkResponse>(&outcome); response && response->statusCode) {
        // Any status below 500 shows that a server answers, so 404 passes and 502 does not.
        // isReachable is stricter and wants exactly 200.
        const bool ok = *response->statusCode < 500;
        log(QStringLiteral("[DYNAMIC_BASE_URL] URL %1 可用性: %2 (状态码: %3)")
                .arg(url, ok ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(*response->statusCode));
        storeTestResult(url, ok);
        co_return ok;
    }
    log(QStringLiteral("[DYNAMIC_BASE_URL] URL %1 不可用: %2").arg(url, firstLine(errorText(outcome))));
    // An answer without a status code ends here too and is remembered as a failure, like a network
    // error.
    storeTestResult(url, false);
    co_return false;
}

void DynamicBaseUrlService::storeTestResult(const QString &url, bool ok) {
    // At most 50 addresses are remembered. A new one pushes out the one with the oldest time,
    // while a known one only has its result and time replaced. Both maps are changed together, so
    // they hold the same keys.
    if (testResults_.size() >= 50 && !testResults_.contains(url)) {
        QString oldest;
        qint64 oldestMs = std::numeric_limits<qint64>::max();
        for (auto it = testTimesMs_.begin(); it != testTimesMs_.end(); ++it) {
            if (it.value() < oldestMs) {
                oldestMs = it.value();
                oldest = it.key();
            }
        }
        testResults_.remove(oldest);
        testTimesMs_.remove(oldest);
    }
    testResults_.insert(url, ok);
    testTimesMs_.insert(url, clock().nowMs());
}

// Sends a request each time and neither reads nor stores test results, so the current address is
// judged by its present state. It touches no member after the wait and therefore needs no lifetime
// token.
QCoro::Task<bool> DynamicBaseUrlService::isReachable(QString url) {
    IsolateNetworkManager &w = worker();
    const QString probe = url + probePath;
    const QMap<QString, QString> noHeaders;
    const NetworkOutcome outcome = co_await w.request(probe, 10, Clock::Duration(1000), noHeaders, true);
    const auto *response = std::get_if<NetworkResponse>(&outcome);
    co_return response && response->statusCode == 200;
}

QCoro::Task<std::optional<QString>> DynamicBaseUrlService::findAvailableUrl(QStringList urls) {
    if (urls.isEmpty())
        co_return std::nullopt;
    // A single address needs no race; its own test decides.
    if (urls.size() == 1) {
        const QString only = urls.first();
        const bool ok = co_await testUrl(only);
        co_return ok ? std::optional<QString>(urls.first()) : std::nullopt;
    }
    // Shared by the probes and the waiting caller. It is held by shared_ptr because the slower
    // probes run on after the first success has let the caller return, and their results are still
    // stored by testUrl.
    struct Race {
        int remaining = 0;
        Completion<std::optional<QString>> done;
    };
    auto race = std::make_shared<Race>();
    // The full count is set before the first probe starts, because a probe answered from memory
    // finishes inside the loop. With two remembered failures it goes 2, 1, 0 during the loop;
    // counting up per probe would reach 0 after the first.
    race->remaining = static_cast<int>(urls.size());
    const LifetimeToken alive = lifetime_.token();
    for (const QString &url : urls) {
        // Everything is passed as a parameter and nothing captured: parameters are copied into the
        // coroutine's frame, while captures would die with this temporary lambda at the end of the
        // statement.
        [](DynamicBaseUrlService *self, QString url, std::shared_ptr<Race> race,
           LifetimeToken alive) -> QCoro::Task<> {
            if (!alive)
                co_return;
            const bool ok = co_await self->testUrl(url);
            if (ok)
                race->done.finish(url);
            // The last probe to end reports that none passed. After a success this is a second
            // finish, so the race relies on the first one being the one that counts.
            if (--race->remaining == 0)
                race->done.finish(std::nullopt);
        }(this, url, race, alive);
    }
    Clock &c = clock();
    const std::optional<std::optional<QString>> winner = co_await race->done.wait(c);
    co_return winner ? *winner : std::nullopt;
}

// ---- address lists ----

QCoro::Task<QStringList> DynamicBaseUrlService::getOrFetchUrlList() {
    const LifetimeToken alive = lifetime_.token();
    // The first call asks the servers even when the stored list is still valid. The flag is set
    // before the wait, so a call that comes in meanwhile goes by the cache; if the fetch gives
    // nothing, this call goes on to the cache as well.
    if (!refreshedAtStart_) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 启动时刷新OSS URLs已启用，强制获取最新列表"));
        refreshedAtStart_ = true;
        const QStringList fresh = co_await fetchUrlListFromOss();
        if (!alive)
            co_return {};
        if (!fresh.isEmpty()) {
            saveUrlList(fresh);
            co_return fresh;
        }
    }
    const QStringList cached = loadCachedUrlList();
    if (!cached.isEmpty()) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 使用缓存的URL列表"));
        co_return cached;
    }

    log(QStringLiteral("[DYNAMIC_BASE_URL] 从服务器获取URL列表..."));
    IsolateNetworkManager &w = worker();
    // Keeps the last answer that arrived, whatever its status, and a later network error does not
    // erase it. If one source says 404 and the next cannot be reached, the 404 is what gets judged
    // below.
    std::optional<NetworkResponse> answer;
    for (const QString &source : sources()) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 尝试从 %1 获取...").arg(source));
        const QMap<QString, QString> noHeaders;
        NetworkOutcome outcome = co_await w.request(source, 10, Clock::Duration(5000), noHeaders, true);
        if (!alive)
            co_return {};
        if (auto *response = std::get_if<NetworkResponse>(&outcome)) {
            answer = std::move(*response);
            if (answer->statusCode == 200) {
                log(QStringLiteral("[DYNAMIC_BASE_URL] ✅ 成功从 %1 获取数据").arg(source));
                break;
            }
        } else {
            log(QStringLiteral("[DYNAMIC_BASE_URL] ❌ 从 %1 获取失败: %2").arg(source, errorText(outcome)));
        }
    }

    QString failure;
    QStringList parsed;
    if (!answer) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 所有OSS地址都失败"));
        co_return {};
    }
    const json &body = answer->data;
    if (answer->statusCode != 200 || body.is_null() ||
        (body.is_string() && body.get_ref<const std::string &>().empty())) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 服务器响应无效"));
        co_return {};
    }
    if (body.is_string()) {
        // A text body has to be base64 of UTF-8 JSON. Surrounding white space is cut first,
        // because decoding stops at the first character outside the alphabet.
        const QByteArray trimmed = QByteArray::fromStdString(body.get<std::string>()).trimmed();
        const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
        QStringDecoder utf8(QStringDecoder::Utf8);
        // The decoder does its work when its result becomes a QString, so hasError means something
        // only after this line.
        const QString text = decoded ? QString(utf8(*decoded)) : QString();
        std::optional<json> value;
        if (decoded && !utf8.hasError())
            value = parseBoundedJson(text.toUtf8());
        if (!value) {
            log(QStringLiteral("[DYNAMIC_BASE_URL] base64解码失败: ") +
                (decoded ? QStringLiteral("FormatException: 不是有效的JSON")
                         : QStringLiteral("FormatException: 不是有效的base64")));
            co_return {};
        }
        if (!value->is_array() &&
            !(value->is_object() && (value->contains("urls") || value->contains("base_urls")))) {
            log(QStringLiteral("[DYNAMIC_BASE_URL] base64解码失败: 不支持的JSON格式"));
            co_return {};
        }
        parsed = listFromJson(*value, true);
        log(QStringLiteral("[DYNAMIC_BASE_URL] 解码base64数据成功，获取到%1个URL").arg(parsed.size()));
    } else if (body.is_array() || (body.is_object() && body.contains("urls"))) {
        parsed = listFromJson(body, false);
    } else {
        // not a catalogue text: logged only
        failure = QStringLiteral("不支持的JSON格式");
    }
    if (!failure.isEmpty()) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 获取URL列表失败: ") + failure);
        // Passing true skips the age test, so after an answer of an unknown shape the last stored
        // list is used however old it is.
        const QStringList stale = loadCachedUrlList(true);
        if (!stale.isEmpty()) {
            log(QStringLiteral("[DYNAMIC_BASE_URL] 使用过期的缓存URL列表"));
            co_return stale;
        }
        co_return {};
    }
    QStringList replaced;
    for (const QString &url : parsed)
        replaced << replaceLongUrlPath(url);
    // Filtered after the replacement, so the addresses that will really be used are the ones
    // checked. Invalid texts come through replaceLongUrlPath unchanged and are dropped here.
    replaced = acceptedOnly(replaced);
    saveUrlList(replaced);
    co_return replaced;
}

// A bare array comes first, then "urls", then "base_urls" if allowed. An item that is not text is
// taken as its JSON form, so 42 becomes "42", which acceptedOnly later drops. The pointer refers
// into `value`, so nothing is copied until the items are read.
QStringList DynamicBaseUrlService::listFromJson(const json &value, bool acceptBaseUrls) const {
    const json *array = nullptr;
    if (value.is_array())
        array = &value;
    else if (value.is_object() && value.contains("urls"))
        array = &value["urls"];
    else if (acceptBaseUrls && value.is_object() && value.contains("base_urls"))
        array = &value["base_urls"];
    QStringList list;
    if (!array || !array->is_array())
        return list;
    for (const json &item : *array)
        list << (item.is_string() ? fromStd(item.get_ref<const std::string &>()) : fromStd(item.dump()));
    return list;
}

// Goes through the sources until one yields at least one accepted address, and ignores the cache.
// It stores nothing itself; both callers save the list when it is not empty.
QCoro::Task<QStringList> DynamicBaseUrlService::fetchUrlListFromOss() {
    const LifetimeToken alive = lifetime_.token();
    log(QStringLiteral("[DYNAMIC_BASE_URL] 强制从服务器获取最新URL列表..."));
    IsolateNetworkManager &w = worker();
    for (const QString &source : sources()) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 尝试从 %1 获取...").arg(source));
        const QMap<QString, QString> noHeaders;
        NetworkOutcome outcome = co_await w.request(source, 10, Clock::Duration(5000), noHeaders, true);
        if (!alive)
            co_return {};
        if (const auto *response = std::get_if<NetworkResponse>(&outcome)) {
            if (response->statusCode != 200 || response->data.is_null())
                continue;
            // An array or object turned into text begins with "[" or "{", which is not base64, so
            // parseOssResponse returns an empty list for it and the loop moves on to the next
            // source.
            const QString text = response->data.is_string()
                                     ? fromStd(response->data.get_ref<const std::string &>())
                                     : fromStd(response->data.dump());
            const QStringList list = parseOssResponse(text);
            if (!list.isEmpty()) {
                log(QStringLiteral("[DYNAMIC_BASE_URL] ✅ 成功获取%1个URL").arg(list.size()));
                co_return list;
            }
        } else {
            log(QStringLiteral("[DYNAMIC_BASE_URL] 从 %1 获取失败: %2").arg(source, errorText(outcome)));
        }
    }
    co_return {};
}

// Each failure gives an empty list, which the caller treats like a source that did not answer.
// What it returns has had long paths replaced and has been filtered, so it can be stored as it is.
QStringList DynamicBaseUrlService::parseOssResponse(const QString &text) const {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 解析响应失败: FormatException: 不是有效的base64"));
        return {};
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Converted to a QString before hasError is asked, since the decoding happens in that
    // conversion.
    const QString json8 = utf8(*decoded);
    const std::optional<json> value = utf8.hasError() ? std::nullopt : parseBoundedJson(json8.toUtf8());
    if (!value) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] 解析响应失败: FormatException: 不是有效的JSON"));
        return {};
    }
    if (!value->is_array() &&
        !(value->is_object() && (value->contains("urls") || value->contains("base_urls")))) {
        log(QStringLiteral("[DYNAMIC_BASE_URL] _parseOssResponse: 不支持的JSON格式"));
        return {};
    }
    QStringList replaced;
    for (const QString &url : listFromJson(*value, true))
        replaced << replaceLongUrlPath(url);
    return acceptedOnly(replaced);
}

// An address whose path is too long is rebuilt from its scheme, host and port with fixedPanelPath
// as the path; its query, fragment and user info are left out. Other addresses come back
// unchanged.
QString DynamicBaseUrlService::replaceLongUrlPath(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        log(QStringLiteral("[URL_OBFUSCATION] 解混淆失败: ") + url.errorString());
        return text;
    }
    const QString path = url.path(QUrl::FullyEncoded);
    // The length is that of the percent-encoded path with its leading slash: 100 characters stay,
    // 101 are replaced.
    if (path.size() > 100) {
        log(QStringLiteral("[URL_OBFUSCATION] 检测到混淆路径，长度: %1").arg(path.size()));
        QString real = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
        const int defaultPort = url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
        // Port 443 under https, or 80 under http, is left out because the scheme implies it; 8443
        // is kept.
        if (url.port() != -1 && url.port() != defaultPort)
            real += QLatin1Char(':') + QString::number(url.port());
        real += fixedPanelPath;
        log(QStringLiteral("[URL_OBFUSCATION] 解混淆: ") + text + QStringLiteral(" 真实URL: ") + real);
        return real;
    }
    log(QStringLiteral("[URL_OBFUSCATION] 已经是真实路径: ") + text);
    return text;
}

QStringList DynamicBaseUrlService::loadCachedUrlList(bool expiredOk) const {
    PreferencesStore *store = options_.store;
    if (!store)
        return {};
    if (!expiredOk) {
        // A missing time counts as 0, the start of 1970, which makes the list expired. The limit
        // is 15 minutes: an age of 930,000 ms is logged as 15.5 and refused.
        const qint64 age = clock().nowMs() - store->getInt(lastUpdateKey).value_or(0);
        if (age > 900'000) {
            log(QStringLiteral("[DYNAMIC_BASE_URL] 缓存已过期（%1分钟前）").arg(age / 60000.0, 0, 'f', 1));
            return {};
        }
        log(QStringLiteral("[DYNAMIC_BASE_URL] 缓存有效（%1分钟前）").arg(age / 60000.0, 0, 'f', 1));
    }
    // A stored list is what this service saved, but the file is outside input too.
    return acceptedOnly(store->getStringList(cachedUrlsKey).value_or(QStringList()));
}

// Without a store nothing is kept and each lookup finds an empty cache.
void DynamicBaseUrlService::saveUrlList(const QStringList &urls) {
    PreferencesStore *store = options_.store;
    if (!store)
        return;
    // The list is written before its time, and the time only if that worked, so a failed write
    // cannot make an older list look new.
    if (store->setStringList(cachedUrlsKey, urls) && store->setInt(lastUpdateKey, clock().nowMs()))
        log(QStringLiteral("[DYNAMIC_BASE_URL] URL列表已缓存"));
    else
        log(QStringLiteral("[DYNAMIC_BASE_URL] 缓存URL列表失败: 无法写入偏好设置"));
}

void DynamicBaseUrlService::clearUrlCache() {
    PreferencesStore *store = options_.store;
    if (!store)
        return;
    // Losing either entry is enough for loadCachedUrlList() to come back empty: no time counts as
    // expired, and no list as an empty one.
    if (store->remove(cachedUrlsKey) && store->remove(lastUpdateKey))
        log(QStringLiteral("[DYNAMIC_BASE_URL] 缓存已清除"));
    else
        log(QStringLiteral("[DYNAMIC_BASE_URL] 清除缓存失败: 无法写入偏好设置"));
}

PanelAddressSource PanelAddressSource::dynamic() {
    PanelAddressSource source;
    // The service is looked up inside the call, so building the source does not create it yet.
    // Only the address and the error are passed on; whether the address was tested is not.
    source.getBaseUrl = []() -> QCoro::Task<Answer> {
        DynamicBaseUrlService &service = DynamicBaseUrlService::instance();
        const DynamicBaseUrlService::BaseUrl base = co_await service.getBaseUrl();
        co_return Answer{base.url, base.error};
    };
    source.clearCurrentBaseUrl = [] { DynamicBaseUrlService::instance().clearCurrentBaseUrl(); };
    return source;
}

} // namespace kerravo
