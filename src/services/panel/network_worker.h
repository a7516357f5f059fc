#pragma once

#include "core/completion.h"
#include "models/json.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <variant>

namespace kerravo {

class TimerCoordinator;

struct NetworkResponse {
    json data;
    std::optional<int> statusCode;
};

struct NetworkException {
    QString message;
    std::optional<int> statusCode;
    // "NetworkException: {message} (状态码: {statusCode})", "null" without a status.
    QString toString() const;
};

// The answer of one worker request, or its failure.
using NetworkOutcome = std::variant<NetworkResponse, NetworkException>;

struct UrlTestResult {
    QString url;
    bool available = false;
    qint64 responseTimeMs = 0;
};

// A message to the worker (one request) and the worker's reply, passed by value.
struct WorkerRequestMessage {
    QString id;
    QString method;
    QString url;
    std::optional<QByteArray> data;
    QMap<QString, QString> headers;
    qint64 connectTimeoutMs = 0;
    qint64 receiveTimeoutMs = 0;
};

struct WorkerReplyMessage {
    QString id;
    bool success = false;
    json data;
    std::optional<int> statusCode;
    QMap<QString, QStringList> headers;
    QString error;
};

class NetworkWorker;

// Runs the HTTP requests of the panel address discovery on the worker thread
// "NetworkIsolate", which has its own HTTP client, and keeps the UI side's
// bounded priority queue, the callers' waits, the limit of requests in flight
// and the time limits. UI thread only.
class IsolateNetworkManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        Clock *clock = nullptr;                  // nullptr: the process-wide clock
        TimerCoordinator *coordinator = nullptr; // nullptr: the process-wide one
    };

    static constexpr int kQueueBound = 100;
    static constexpr int kEarlyCleanWaits = 50;
    static constexpr int kMaxInFlight = 3;
    static constexpr Clock::Duration kStartLimit{5000};
    static constexpr Clock::Duration kCleanInterval{30000};
    static constexpr qint64 kQueueAgeLimitMs = 60000;

    static IsolateNetworkManager &instance();
    IsolateNetworkManager() : IsolateNetworkManager(Options{}) {}
    explicit IsolateNetworkManager(Options options);
    ~IsolateNetworkManager() override;

    // Starts the worker once; an error text when it could not be started.
    QCoro::Task<std::optional<QString>> init();
    bool isInitialized() const { return initialized_; }

    QCoro::Task<NetworkOutcome> request(QString url, int priority, Clock::Duration timeout,
                                        QMap<QString, QString> headers = {}, bool immediate = false);
    // One result per address: available first by ascending response time.
    QCoro::Task<QList<UrlTestResult>> batchTestUrls(QStringList urls);
    static bool compareTestResults(const UrlTestResult &a, const UrlTestResult &b);

    void processQueue();
    void cleanTimedOut();

    int queuedCount() const { return static_cast<int>(queue_.size()); }
    int inFlight() const { return inFlight_; }
    int pendingCount() const { return static_cast<int>(pending_.size()); }

private:
    struct Queued {
        QString id;
        QString url;
        QMap<QString, QString> headers;
        Clock::Duration timeout{0};
        int priority = 0;
        qint64 createdAtMs = 0;
    };
    struct Wait {
        std::shared_ptr<Completion<NetworkOutcome>> completion;
        bool posted = false;
    };

    Clock &clock() const;
    void post(const Queued &request);
    void handleReply(const WorkerReplyMessage &reply);
    void failWait(const QString &id, const QString &message);
    QCoro::Task<NetworkOutcome> sendToWorker(Queued request);
    void stopThread();

    Options options_;
    QThread *thread_ = nullptr;
    NetworkWorker *worker_ = nullptr;
    bool initialized_ = false;
    std::shared_ptr<Completion<QString>> starting_; // empty text: started
    QMap<QString, Wait> pending_;
    quint64 counter_ = 0;
    std::vector<Queued> queue_;
    bool processing_ = false;
    int inFlight_ = 0;
    ClockTimer cleanTimer_;
    Lifetime lifetime_;
};

} // namespace kerravo

Q_DECLARE_METATYPE(kerravo::WorkerRequestMessage)
Q_DECLARE_METATYPE(kerravo::WorkerReplyMessage)
