#include "runtime/event_bus.h"

#include <QDebug>

namespace kerravo {

namespace {
void print(const QString &line) {
    qDebug().noquote() << line;
}
} // namespace

EventBus::EventBus() = default;

EventBus &EventBus::instance() {
    static EventBus *bus = new EventBus;
    return *bus;
}

void EventBus::emitModuleConfigChanged() {
    if (moduleConfigChanged_.isClosed())
        return;
    print(QStringLiteral("[EVENT_BUS] 触发模块配置更新事件"));
    moduleConfigChanged_.add();
}

void EventBus::emitImportCompleted(bool success) {
    if (importCompleted_.isClosed())
        return;
    print(QStringLiteral("[EVENT_BUS] 触发订阅导入完成事件: ") +
          (success ? QStringLiteral("成功") : QStringLiteral("失败")));
    importCompleted_.add(success);
}

void EventBus::emitDelayUpdated(const DelayUpdatedEvent &event) {
    delayUpdated_.add(event);
}

void EventBus::emitBatchDelayUpdate(const BatchDelayUpdateEvent &event) {
    if (batchDelay_.isClosed())
        return;
    print(QStringLiteral("[EVENT_BUS] 批量延迟更新: %1个节点, 完成: %2")
              .arg(event.proxyNames.size())
              .arg(event.completed ? QStringLiteral("true") : QStringLiteral("false")));
    batchDelay_.add(event);
}

void EventBus::emitLoginStateChanged(bool loggedIn) {
    if (loginState_.isClosed())
        return;
    print(QStringLiteral("[EVENT_BUS] 登录状态变化: ") +
          (loggedIn ? QStringLiteral("已登录") : QStringLiteral("未登录")));
    loginState_.add(loggedIn);
}

void EventBus::emitTokenInvalid() {
    if (tokenInvalid_.isClosed())
        return;
    print(QStringLiteral("[EVENT_BUS] 🔴 Token 失效，触发强制登出"));
    tokenInvalid_.add();
}

void EventBus::emitTokenRefreshed() {
    if (tokenRefreshed_.isClosed())
        return;
    print(QStringLiteral("[EVENT_BUS] ✅ Token 已刷新（自动重登成功）"));
    tokenRefreshed_.add();
}

} // namespace kerravo
