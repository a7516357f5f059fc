#pragma once

#include "runtime/broadcast_stream.h"

#include <QString>
#include <QStringList>

namespace kerravo {

// A delay test of one proxy started (isTesting) or ended.
struct DelayUpdatedEvent {
    QString proxyName;
    bool isTesting = false;
    bool operator==(const DelayUpdatedEvent &) const = default;
};

// The test of all nodes started (completed false) or ended or failed (true).
struct BatchDelayUpdateEvent {
    QStringList proxyNames;
    bool completed = false;
    bool operator==(const BatchDelayUpdateEvent &) const = default;
};

// Broadcast streams between services and pages; emitters and listeners never
// know each other. Delivery is asynchronous and nothing is replayed.
class EventBus {
public:
    EventBus();
    EventBus(const EventBus &) = delete;
    EventBus &operator=(const EventBus &) = delete;

    // The process-wide bus, created on first use and never disposed.
    static EventBus &instance();

    void emitModuleConfigChanged();
    void emitImportCompleted(bool success);
    void emitDelayUpdated(const DelayUpdatedEvent &event);
    void emitDelayUpdated(const QString &proxyName, bool isTesting) {
        emitDelayUpdated(DelayUpdatedEvent{proxyName, isTesting});
    }
    void emitBatchDelayUpdate(const BatchDelayUpdateEvent &event);
    void emitBatchDelayUpdate(const QStringList &proxyNames, bool completed) {
        emitBatchDelayUpdate(BatchDelayUpdateEvent{proxyNames, completed});
    }
    void emitLoginStateChanged(bool loggedIn);
    void emitTokenInvalid();
    void emitTokenRefreshed();

    BroadcastStream<> &onModuleConfigUpdated() { return moduleConfigChanged_; }
    BroadcastStream<bool> &onSubscriptionImported() { return importCompleted_; }
    BroadcastStream<DelayUpdatedEvent> &delayUpdatedStream() { return delayUpdated_; }
    BroadcastStream<BatchDelayUpdateEvent> &batchDelayStream() { return batchDelay_; }
    BroadcastStream<bool> &loginStateStream() { return loginState_; }
    BroadcastStream<> &tokenInvalidStream() { return tokenInvalid_; }
    BroadcastStream<> &tokenRefreshedStream() { return tokenRefreshed_; }

private:
    BroadcastStream<> moduleConfigChanged_;
    BroadcastStream<bool> importCompleted_;
    BroadcastStream<DelayUpdatedEvent> delayUpdated_;
    BroadcastStream<BatchDelayUpdateEvent> batchDelay_;
    BroadcastStream<bool> loginState_;
    BroadcastStream<> tokenInvalid_;
    BroadcastStream<> tokenRefreshed_;
};

} // namespace kerravo
