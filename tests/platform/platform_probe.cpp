// Test program: `proxy-on DIR PORT`, `lock LOCKFILE [ARGS…]` or `exit`.

#include "platform/exit_manager.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

using namespace kerravo;

namespace {
// The flush is needed because stdout is fully buffered when it is a pipe: the process reading it
// would otherwise wait for a line that is still in this one.
void say(const QByteArray &line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 2;
    if (args[0] == QLatin1String("proxy-on") && args.size() == 3) {
        // Being static, the proxy can be used by the lambda without a capture. That matters as the
        // closure is a temporary that is gone after this statement, while its coroutine may still
        // be suspended. The port is a parameter and lives in the coroutine's frame.
        static LinuxSystemProxy proxy({args[1]});
        [](int port) -> QCoro::Task<> {
            const QStringList bypass{QString::fromLatin1("localhost")};
            const bool ok = co_await proxy.startProxy(port, bypass);
            say(ok ? "on" : "failed");
        }(args[2].toInt());
        return app.exec();
    }
    if (args[0] == QLatin1String("lock") && args.size() >= 2) {
        SingleInstance instance(args[1]);
        // Both outcomes of a second process exit with 0, so only the printed word tells them
        // apart.
        if (!instance.acquire()) {
            say(instance.handOver(args.mid(2)) ? "handed" : "refused");
            return 0;
        }
        QObject::connect(&instance, &SingleInstance::received, [](const QStringList &received) {
            say("got " + QJsonDocument(QJsonArray::fromStringList(received)).toJson(QJsonDocument::Compact));
        });
        // Printed after the connection is made, so a reader of "primary" knows that `received`
        // already has its handler.
        say("primary");
        return app.exec();
    }
    if (args[0] == QLatin1String("exit")) {
        ExitManager manager({nullptr, {}, [](const QString &line) { say(line.toUtf8()); }});
        auto step = [](const char *name) -> ExitManager::Task {
            return [name]() -> QCoro::Task<> {
                say(QByteArray("step ") + name);
                co_return;
            };
        };
        manager.setStopSteps(step("system proxy off"), step("save"), step("core stopped"));
        manager.initialize();
        say("ready");
        manager.enterEventLoop();
        const int code = app.exec();
        say("exit code " + QByteArray::number(code));
        return code;
    }
    // An unknown mode and a wrong number of arguments end here alike.
    return 2;
}
