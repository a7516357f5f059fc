/*
 * Announces application events on broadcast streams and writes a log line for most of them. Each
 * emit method builds its line and hands it, with the payload, to one shared template. That
 * template checks the stream, logs, then adds the event, so the line appears before the event is
 * queued.
 */
#include "runtime/event_bus.h"
#include "runtime/log.h"
// not catalogue texts: the events' log lines

namespace kerravo {

namespace {
void print(const QString &line) {
    debugLine(line);
}
} // namespace

EventBus::EventBus() = default;

EventBus &EventBus::instance() {
    // Allocated and never deleted, so code that emits during static destruction still finds a live
    // bus.
    static EventBus *bus = new EventBus;
    return *bus;
}

namespace {
// Logs the stream's line (when it has one) and adds the event, unless the stream is closed.
template <typename Stream, typename... Payload>
void post(Stream &stream, const QString &line, const Payload &...payload) {
    // Checked before logging, so a closed stream leaves no line about an event nobody could
    // receive.
    if (stream.isClosed())
        return;
    if (!line.isEmpty())
        print(line);
    stream.add(payload...);
}
QString yesNo(bool value, const QString &yes, const QString &no) {
    return value ? yes : no;
}
} // namespace

void EventBus::emitModuleConfigChanged() {
    post(moduleConfigChanged_, QStringLiteral("[EVENT_BUS] 触发模块配置更新事件"));
}

void EventBus::emitImportCompleted(bool success) {
    post(importCompleted_,
         QStringLiteral("[EVENT_BUS] 触发订阅导入完成事件: ") +
             yesNo(success, QStringLiteral("成功"), QStringLiteral("失败")),
         success);
}

void EventBus::emitDelayUpdated(const DelayUpdatedEvent &event) {
    // The empty line makes post skip logging; the event itself is still sent.
    post(delayUpdated_, QString(), event);
}

void EventBus::emitBatchDelayUpdate(const BatchDelayUpdateEvent &event) {
    // Three names with completed set give "3个节点, 完成: true"; only the count is logged, not the
    // names.
    post(batchDelay_,
         QStringLiteral("[EVENT_BUS] 批量延迟更新: %1个节点, 完成: %2")
             .arg(event.proxyNames.size())
             .arg(yesNo(event.completed, QStringLiteral("true"), QStringLiteral("false"))),
         event);
}

void EventBus::emitLoginStateChanged(bool loggedIn) {
    post(loginState_,
         QStringLiteral("[EVENT_BUS] 登录状态变化: ") +
             yesNo(loggedIn, QStringLiteral("已登录"), QStringLiteral("未登录")),
         loggedIn);
}

void EventBus::emitTokenInvalid() {
    post(tokenInvalid_, QStringLiteral("[EVENT_BUS] 🔴 Token 失效，触发强制登出"));
}

void EventBus::emitTokenRefreshed() {
    post(tokenRefreshed_, QStringLiteral("[EVENT_BUS] ✅ Token 已刷新（自动重登成功）"));
}

} // namespace kerravo
