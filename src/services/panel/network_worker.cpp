/*
 * Sends HTTP requests from the UI thread to a worker thread and hands each reply to the coroutine
 * waiting for it. A request reaches post() either directly through sendToWorker or by way of
 * queue_, which processQueue drains by priority; its reply comes back to handleReply, which finds
 * the wait in pending_ by id. The manager's state is touched on its own thread only, and the two
 * sides talk through queued calls and signals. Whoever removes a posted wait from pending_ must
 * also lower inFlight_, once, or the count of free places drifts.
 */
#include "services/panel/network_worker.h"
#include "runtime/log.h"
// not catalogue texts: the worker's failures are logged (dynamic_base_url_service.cpp), the user sees the
// classified text

#include "runtime/real_clock.h"
#include "runtime/timer_coordinator.h"
#include "services/panel/http_client.h"

#include <algorithm>

namespace kerravo {

namespace {

void debugPrint(const QString &line) {
    debugLine(line);
}

} // namespace

QString NetworkException::toString() const {
    return QStringLiteral("NetworkException: ") + message + QStringLiteral(" (状态码: ") +
           (statusCode ? QString::number(*statusCode) : QStringLiteral("null")) + QStringLiteral(")");
}

// The worker side: owns its clock and HTTP client, performs one request per
// message and answers each with one reply.
class NetworkWorker : public QObject {
    Q_OBJECT
public:
    // Runs on the worker thread, called by QThread::started, so the clock and the client are
    // created on the thread that uses them. ready() is emitted last because init() takes it as
    // permission to post.
    void start() {
        clock_ = std::make_unique<RealClock>();
        HttpClientOptions options;
        // These limits belong to the client, while a caller's own limit is kept by the manager's
        // wait. A request given up after 3000 ms may therefore still be running here, and
        // handleReply ignores its reply.
        options.connectTimeout = Clock::Duration(10000);
        options.sendTimeout = Clock::Duration(10000);
        options.receiveTimeout = Clock::Duration(10000);
        options.proxyResolver = findProxyDirect;
        options.clock = clock_.get();
        client_ = std::make_unique<HttpClient>(std::move(options));
        client_->addRequestInterceptor([](HttpRequest &request) -> QCoro::Task<std::optional<HttpError>> {
            request.setHeader("User-Agent", "Kerravo");
            co_return std::nullopt;
        });
        client_->addErrorInterceptor([](HttpError error, HttpRequest) -> QCoro::Task<ErrorStep> {
            debugPrint(QStringLiteral("[IsolateNetwork] 请求错误: ") + error.message);
            co_return ErrorStep::pass(std::move(error));
        });
        emit ready();
    }

    // The returned task is dropped on purpose of the design: a QCoro task starts at once and runs
    // to its end unawaited, so several requests can be under way on this one thread.
    void handle(WorkerRequestMessage message) { perform(std::move(message)); }

signals:
    void ready();
    void replied(kerravo::WorkerReplyMessage reply);

private:
    QCoro::Task<> perform(WorkerRequestMessage message) {
        WorkerReplyMessage reply;
        reply.id = message.id;
        const QByteArray method = message.method.toUpper().toLatin1();
        // An unsupported method is answered too, since without a reply the caller would wait until
        // its time limit. The comparison uses the upper-cased name, so "get" passes.
        if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
            reply.error = QStringLiteral("不支持的请求方法: ") + message.method;
            emit replied(reply);
            co_return;
        }
        HttpRequest request;
        request.method = method;
        request.url = message.url;
        for (auto it = message.headers.begin(); it != message.headers.end(); ++it)
            request.setHeader(it.key().toUtf8(), it.value().toUtf8());
        if (method == "POST" || method == "PUT")
            request.body = message.data.value_or(QByteArray());
        // The copy lives in the coroutine frame across the wait, so send() does not run on the
        // object that client_ owns.
        const HttpClient client = *client_;
        HttpResult result = co_await client.send(std::move(request));
        if (result.isOk()) {
            reply.success = true;
            reply.data = result.response().data;
            reply.statusCode = result.response().status;
            reply.headers = result.response().headerMap();
        } else {
            // A failure that came with an HTTP answer keeps its status, which lets the caller tell
            // a refusal by the server from a request that got no answer.
            const HttpError &error = result.error();
            reply.error = error.message.isEmpty() ? error.toString() : error.message;
            if (error.response)
                reply.statusCode = error.response->status;
        }
        emit replied(reply);
    }

    // Declared before client_ so that it is destroyed after it; the client's options hold a plain
    // pointer to this clock.
    std::unique_ptr<RealClock> clock_;
    std::unique_ptr<HttpClient> client_;
};

IsolateNetworkManager &IsolateNetworkManager::instance() {
    // Lives for the process, as its worker does.
    static IsolateNetworkManager *manager = new IsolateNetworkManager();
    return *manager;
}

IsolateNetworkManager::IsolateNetworkManager(Options options)
    : options_(options), cleanTimer_(options.clock) {
    // Queued signals copy their arguments through the meta-type system, so the message types are
    // registered before a worker exists.
    qRegisterMetaType<WorkerRequestMessage>();
    qRegisterMetaType<WorkerReplyMessage>();
}

IsolateNetworkManager::~IsolateNetworkManager() {
    // Ended first, so that coroutines and callbacks holding a token stop touching members before
    // the timer and the thread are taken down.
    lifetime_.end();
    if (initialized_)
        (options_.coordinator ? *options_.coordinator : TimerCoordinator::instance())
            .unregister(QStringLiteral("IsolateNetworkManager.queueProcessor"));
    stopThread();
}

Clock &IsolateNetworkManager::clock() const {
    return options_.clock ? *options_.clock : Clock::instance();
}

void IsolateNetworkManager::stopThread() {
    if (!thread_)
        return;
    // Cuts the worker's signals to this object before the thread winds down. The worker itself is
    // freed by the deleteLater that init() ties to finished, so only its pointer is cleared below.
    if (worker_)
        QObject::disconnect(worker_, nullptr, this, nullptr);
    thread_->quit();
    // Blocks until the thread has ended; deleting a QThread that is still running aborts the
    // program.
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    worker_ = nullptr;
}

QCoro::Task<std::optional<QString>> IsolateNetworkManager::init() {
    if (initialized_)
        co_return std::nullopt;
    const LifetimeToken alive = lifetime_.token();
    if (starting_) {
        // A start is under way: share its outcome.
        const std::shared_ptr<Completion<QString>> running = starting_;
        const std::optional<QString> outcome = co_await running->wait(clock());
        // An empty text means the start succeeded. An error text is passed on unchanged, and a
        // wait without an outcome becomes the timeout text.
        if (!outcome || !outcome->isEmpty())
            co_return outcome.value_or(QStringLiteral("Isolate初始化超时"));
        co_return std::nullopt;
    }
    const auto starting = std::make_shared<Completion<QString>>();
    // Set before the first co_await, so an init() called meanwhile joins this start instead of
    // creating a second thread. The local pointer keeps the outcome reachable once the member is
    // reset or the manager is gone.
    starting_ = starting;
    debugPrint(QStringLiteral("[IsolateNetwork] 初始化网络Isolate..."));
    stopThread(); // a start that timed out before
    thread_ = new QThread();
    thread_->setObjectName(QStringLiteral("NetworkIsolate"));
    worker_ = new NetworkWorker();
    // From here on start(), handle() and the deferred delete run on the new thread, while ready
    // and replied are queued back to the manager's thread.
    worker_->moveToThread(thread_);
    auto started = std::make_shared<Completion<bool>>();
    // The connection outlives this coroutine. A ready signal arriving after the wait has expired
    // finds nothing to lock and does nothing.
    std::weak_ptr<Completion<bool>> weakStarted = started;
    connect(thread_, &QThread::started, worker_, &NetworkWorker::start);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &NetworkWorker::ready, this, [weakStarted] {
        if (auto s = weakStarted.lock())
            s->finish(true);
    });
    connect(worker_, &NetworkWorker::replied, this, &IsolateNetworkManager::handleReply);
    thread_->start();

    const std::optional<bool> ready = co_await started->wait(clock(), kStartLimit);
    // The manager was destroyed during the wait, so only locals may be used. Callers sharing this
    // start still get an outcome.
    if (!alive) {
        starting->finish(QStringLiteral("Isolate未初始化"));
        co_return QStringLiteral("Isolate未初始化");
    }
    // Cleared before finish() wakes the sharers, so that one of them calling init() again after a
    // failure begins a new start rather than joining the finished one.
    starting_.reset();
    if (!ready) {
        const QString error = QStringLiteral("Isolate初始化超时");
        debugPrint(QStringLiteral("[IsolateNetwork] 初始化失败: ") + error);
        stopThread();
        starting->finish(error);
        co_return error;
    }
    initialized_ = true;
    debugPrint(QStringLiteral("[IsolateNetwork] 网络Isolate初始化完成"));
    const LifetimeToken weakAlive = lifetime_.token();
    (options_.coordinator ? *options_.coordinator : TimerCoordinator::instance())
        .registerTimer(
            QStringLiteral("IsolateNetworkManager"), QStringLiteral("queueProcessor"),
            std::chrono::milliseconds(100),
            [this, weakAlive] {
                if (weakAlive)
                    processQueue();
            },
            true, 36000);
    // Sweeps out old queue entries every 30 seconds, even when no new request comes in to trigger
    // it.
    cleanTimer_.startRepeating(kCleanInterval, [this] { cleanTimedOut(); });
    starting->finish(QString());
    co_return std::nullopt;
}

QCoro::Task<NetworkOutcome> IsolateNetworkManager::request(QString url, int priority, Clock::Duration timeout,
                                                           QMap<QString, QString> headers, bool immediate) {
    const LifetimeToken alive = lifetime_.token();
    if (!initialized_) {
        std::optional<QString> failed = co_await init();
        if (!alive)
            co_return NetworkException{QStringLiteral("Isolate未初始化"), std::nullopt};
        if (failed)
            co_return NetworkException{*failed, std::nullopt};
    }

    if (queue_.size() >= static_cast<std::size_t>(kQueueBound)) {
        debugPrint(QStringLiteral("[IsolateNetwork] ⚠️ 队列已满，移除最老的请求"));
        const auto victim = std::find_if(queue_.begin(), queue_.end(),
                                         [priority](const Queued &q) { return q.priority <= priority; });
        // Every queued entry outranks the new request, so the new one is refused and the queue
        // stays as it is.
        if (victim == queue_.end())
            co_return NetworkException{QStringLiteral("请求队列已满，请稍后重试"), std::nullopt};
        // Copied before the erase, which invalidates the iterator.
        const QString victimId = victim->id;
        queue_.erase(victim);
        failWait(victimId, QStringLiteral("请求被队列溢出移除"));
    }
    // pending_ counts queued and posted waits together. Reaching 50 only triggers a sweep; the new
    // request goes ahead in either case.
    if (pending_.size() >= kEarlyCleanWaits) {
        debugPrint(QStringLiteral("[IsolateNetwork] ⚠️ 待处理请求过多，清理超时请求"));
        cleanTimedOut();
    }

    Queued entry;
    entry.id = QString::number(++counter_);
    entry.url = url;
    entry.headers = headers;
    entry.timeout = timeout;
    entry.priority = priority;
    entry.createdAtMs = clock().nowMs();

    // These requests skip the queue and do not check kMaxInFlight, so inFlight_ can rise above 3.
    // Queued requests then wait until it has dropped below 3 again.
    if (immediate || priority > 5) {
        NetworkOutcome outcome = co_await sendToWorker(std::move(entry));
        co_return outcome;
    }

    const QString id = entry.id;
    queue_.push_back(std::move(entry));
    // The stable sort keeps equal priorities in order of arrival: a new 3 added to 5, 3, 1 lands
    // behind the older 3 and before the 1.
    std::stable_sort(queue_.begin(), queue_.end(),
                     [](const Queued &a, const Queued &b) { return a.priority > b.priority; });
    auto completion = std::make_shared<Completion<NetworkOutcome>>();
    // Must be stored before processQueue(), which may post this very request at once and marks its
    // wait as posted; without the mark a timeout would not free the place.
    pending_.insert(id, Wait{completion, false});
    processQueue();

    // The limit counts from now, time in the queue included: a test queued
    // behind three that hang fails at its own limit, and the address race
    // moves on.
    Clock &c = clock();
    std::optional<NetworkOutcome> outcome = co_await completion->wait(c, timeout);
    if (outcome)
        co_return std::move(*outcome);
    if (!alive)
        co_return NetworkException{QStringLiteral("请求超时: ") + url, std::nullopt};
    if (auto it = pending_.find(id); it != pending_.end()) {
        // Only a posted request holds a place in flight; one that is still queued leaves the count
        // alone.
        if (it->posted)
            --inFlight_;
        pending_.erase(it);
    }
    // A request still queued must not be posted once its caller has gone.
    std::erase_if(queue_, [&id](const Queued &q) { return q.id == id; });
    // Its place in flight is free now, even if its reply never comes.
    processQueue();
    co_return NetworkException{QStringLiteral("请求超时: ") + url, std::nullopt};
}

QCoro::Task<NetworkOutcome> IsolateNetworkManager::sendToWorker(Queued request) {
    if (!worker_)
        co_return NetworkException{QStringLiteral("Isolate未初始化"), std::nullopt};
    const LifetimeToken alive = lifetime_.token();
    auto completion = std::make_shared<Completion<NetworkOutcome>>();
    // Marked as posted from the start, because post() follows with no queueing between.
    pending_.insert(request.id, Wait{completion, true});
    post(request);
    Clock &c = clock();
    std::optional<NetworkOutcome> outcome = co_await completion->wait(c, request.timeout);
    if (outcome)
        co_return std::move(*outcome);
    // remove() returns 0 when the wait has already been taken out, and its place was freed then;
    // lowering the count again would admit one request too many.
    if (alive && pending_.remove(request.id) > 0) {
        --inFlight_;
        processQueue();
    }
    co_return NetworkException{QStringLiteral("请求超时: ") + request.url, std::nullopt};
}

// Takes a place in flight and hands a copy of the request to the worker's event loop. Callers must
// have checked worker_ and stored the wait, since the reply is matched by id alone.
void IsolateNetworkManager::post(const Queued &request) {
    ++inFlight_;
    WorkerRequestMessage message;
    message.id = request.id;
    message.method = QStringLiteral("GET");
    message.url = request.url;
    message.headers = request.headers;
    message.connectTimeoutMs = request.timeout.count();
    message.receiveTimeoutMs = request.timeout.count();
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, message] { worker->handle(message); }, Qt::QueuedConnection);
}

void IsolateNetworkManager::processQueue() {
    // processing_ stops a nested run: failing a wait below can resume a caller that comes back
    // here while the loop is still going.
    if (processing_ || queue_.empty() || inFlight_ >= kMaxInFlight)
        return;
    processing_ = true;
    const qint64 now = clock().nowMs();
    while (!queue_.empty() && inFlight_ < kMaxInFlight) {
        Queued next = std::move(queue_.front());
        queue_.erase(queue_.begin());
        // A request with a 3000 ms limit queued at 1000 is still posted at 4000; at 4001 it is
        // failed instead, without taking a place.
        if (now - next.createdAtMs <= next.timeout.count() && worker_) {
            if (auto it = pending_.find(next.id); it != pending_.end())
                it->posted = true;
            post(next);
        } else {
            failWait(next.id, QStringLiteral("请求在队列中超时"));
        }
    }
    processing_ = false;
}

// For requests that were never posted: it does not lower inFlight_. The wait leaves the map before
// finish(), so a resumed caller finds no stale entry, and an unknown id is ignored.
void IsolateNetworkManager::failWait(const QString &id, const QString &message) {
    const auto it = pending_.find(id);
    if (it == pending_.end())
        return;
    const std::shared_ptr<Completion<NetworkOutcome>> completion = it->completion;
    pending_.erase(it);
    completion->finish(NetworkOutcome(NetworkException{message, std::nullopt}));
}

void IsolateNetworkManager::handleReply(const WorkerReplyMessage &reply) {
    const auto it = pending_.find(reply.id);
    if (it == pending_.end())
        return; // expired or cleaned up: a late reply changes nothing
    const std::shared_ptr<Completion<NetworkOutcome>> completion = it->completion;
    // The wait and its place are released before finish(), so whatever runs on completion sees
    // current counts. The processQueue() at the end fills the freed place.
    pending_.erase(it);
    --inFlight_;
    if (reply.success)
        completion->finish(NetworkOutcome(NetworkResponse{reply.data, reply.statusCode}));
    else
        completion->finish(NetworkOutcome(NetworkException{
            reply.error.isEmpty() ? QStringLiteral("请求失败") : reply.error, reply.statusCode}));
    processQueue();
}

void IsolateNetworkManager::cleanTimedOut() {
    const qint64 now = clock().nowMs();
    QStringList removed;
    // Ids are only collected here and failed afterwards, because a woken caller could change
    // queue_ during the erase. An entry aged exactly 60000 ms stays. Posted requests are not in
    // queue_ and are left to their own limits.
    std::erase_if(queue_, [&](const Queued &q) {
        if (now - q.createdAtMs > kQueueAgeLimitMs) {
            removed << q.id;
            return true;
        }
        return false;
    });
    for (const QString &id : removed)
        failWait(id, QStringLiteral("请求超时已被清理"));
    if (!removed.isEmpty())
        debugPrint(QStringLiteral("[IsolateNetwork] 清理了 %1 个超时请求").arg(removed.size()));
}

QCoro::Task<QList<UrlTestResult>> IsolateNetworkManager::batchTestUrls(QStringList urls) {
    debugPrint(QStringLiteral("[IsolateNetwork] 开始批量测试 %1 个URL").arg(urls.size()));
    struct Batch {
        QList<UrlTestResult> results;
        int remaining = 0;
        Completion<bool> done;
    };
    auto batch = std::make_shared<Batch>();
    // Set to the full count before the first probe starts, so that a probe finishing early cannot
    // bring it to zero while others have yet to begin.
    batch->remaining = static_cast<int>(urls.size());
    Clock &c = clock();
    for (const QString &url : urls) {
        // Everything is passed as a parameter, which is copied into the coroutine frame. Captures
        // would die with the temporary lambda at the end of this statement, while the probe is
        // still suspended.
        [](IsolateNetworkManager *self, QString url, std::shared_ptr<Batch> batch,
           Clock &c) -> QCoro::Task<> {
            const qint64 start = c.monotonicMs();
            const QString probe = url + QStringLiteral("/api/v1/guest/comm/config");
            const QMap<QString, QString> noHeaders;
            // Immediate, so time spent behind other requests in the manager's queue does not count
            // towards the measured response time.
            NetworkOutcome outcome =
                co_await self->request(probe, 10, Clock::Duration(3000), noHeaders, true);
            UrlTestResult result;
            result.url = url;
            result.responseTimeMs = c.monotonicMs() - start;
            // Only status 200 counts as available. A failed probe keeps the default false and is
            // still appended, so every address gets a result.
            if (const auto *response = std::get_if<NetworkResponse>(&outcome))
                result.available = response->statusCode == 200;
            batch->results.append(result);
            if (--batch->remaining == 0)
                batch->done.finish(true);
        }(this, url, batch, c);
    }
    // For an empty list no probe would ever finish done, so waiting here would not end.
    if (batch->remaining > 0)
        co_await batch->done.wait(c);
    QList<UrlTestResult> sorted = batch->results;
    std::stable_sort(sorted.begin(), sorted.end(), compareTestResults);
    const auto available =
        std::count_if(sorted.begin(), sorted.end(), [](const UrlTestResult &r) { return r.available; });
    debugPrint(QStringLiteral("[IsolateNetwork] URL测试完成，可用: %1/%2").arg(available).arg(sorted.size()));
    co_return sorted;
}

// Unavailable results compare as equal whatever their times, which keeps the ordering valid for
// the sort. Available 120 ms, available 80 ms and unavailable 10 ms come out as 80, 120, 10.
bool IsolateNetworkManager::compareTestResults(const UrlTestResult &a, const UrlTestResult &b) {
    if (a.available != b.available)
        return a.available;
    return a.available && a.responseTimeMs < b.responseTimeMs;
}

} // namespace kerravo

#include "network_worker.moc"
