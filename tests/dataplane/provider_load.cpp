/*
 * Measures the memory of a real core while it downloads many rule providers. ruleDocument() builds
 * the body, and loadRuleProviders() serves it from a loopback server, starts the core in a
 * temporary home, hands it a configuration and counts its log lines until each provider is
 * settled. The memory figures come from the core's status file under /proc.
 */
#include "provider_load.h"

#include "core_driver.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace kerravo::test {

using json = nlohmann::json;

namespace {

// `field` includes the colon: of "VmRSS:   5124 kB" the part after it is trimmed and split at the
// space, giving 5124. The result is 0 when the process is gone or has no such line.
qint64 statusKib(qint64 pid, const QByteArray &field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

QByteArray entry(const QString &behavior, qint64 i) {
    const QByteArray n = QByteArray::number(i).rightJustified(8, '0');
    if (behavior == QLatin1String("classical"))
        return "DOMAIN-SUFFIX,d" + n + ".example.com";
    if (behavior == QLatin1String("ipcidr"))
        return "10." + QByteArray::number((i >> 16) & 255) + '.' + QByteArray::number((i >> 8) & 255) + '.' +
               QByteArray::number(i & 255) + "/32";
    return "+.d" + n + ".example.com";
}

} // namespace

QByteArray ruleDocument(qint64 bytes, const QString &behavior, bool text, bool spoiled) {
    QByteArray out = text ? QByteArray() : QByteArray("payload:\n");
    out.reserve(bytes + 64);
    // Only whole entries are added, so the last one may run past `bytes`.
    for (qint64 i = 0; out.size() < bytes; ++i)
        out += (text ? QByteArray() : QByteArray("  - '")) + entry(behavior, i) + (text ? "\n" : "'\n");
    if (spoiled)
        out += text ? "not an entry, at all\n" : "  - 'not an entry, at all'\n";
    return out;
}

ProviderLoad loadRuleProviders(const QString &corePath, int count, const QByteArray &document,
                               const QString &behavior, bool text, int limitMs) {
    ProviderLoad out;
    // Declared before `core`, and so destroyed after it: the core never outlasts the server object
    // it downloads from.
    OriginServer origin;
    json providers = json::object();
    for (int i = 0; i < count; ++i) {
        const QByteArray path = "/rules/" + QByteArray::number(i);
        origin.setDocument(path, document);
        providers["big" + std::to_string(i)] = {
            {"type", "http"},
            {"behavior", behavior.toStdString()},
            {"format", text ? "text" : "yaml"},
            {"interval", 0},
            {"url", QStringLiteral("http://127.0.0.1:%1%2").arg(origin.port()).arg(path).toStdString()},
            {"path", "rules/big" + std::to_string(i) + (text ? ".txt" : ".yaml")}};
    }
    QTemporaryDir work;
    const QString home = work.filePath(QStringLiteral("home"));
    CoreDriver core;
    if (!QDir().mkpath(home) || !core.start(corePath))
        return out;
    // runTask wraps the call's own optional in another; value_or flattens them, so a timeout and a
    // failed call both compare unequal to the expected answer. The outer limit is a second longer,
    // which lets the call's own limit strike first.
    const auto call = [&](const char *method, json data) {
        return runTask(core.call(method, std::move(data), 20000), 21000).value_or(std::nullopt);
    };
    if (call("initClash", json(json{{"home-dir", home.toStdString()}, {"version", 10}}.dump())) != json(true))
        return out;
    call("startLog", nullptr);
    // Read before the configuration is written, so no provider counts in it.
    out.beforeKib = statusKib(core.pid(), "VmRSS:");
    QFile config(home + QStringLiteral("/config.json"));
    if (!config.open(QIODevice::WriteOnly))
        return out;
    config.write(QByteArray::fromStdString(json{
        {"mixed-port", 0},
        {"mode", "rule"},
        {"log-level", "info"},
        {"rules", {"MATCH,DIRECT"}},
        {"rule-providers", providers}}.dump()));
    // Closing flushes the file, which has to be complete before setupConfig is called.
    config.close();
    if (call("setupConfig", json(json{{"selected-map", json::object()}, {"test-url", ""}}.dump())) !=
        json(""))
        return out;
    // Progress is read from the core's log, hence startLog and the "info" level above. On a
    // timeout `finished` stays false while both counts keep what was seen so far.
    out.finished = waitUntil(
        [&] {
            out.loaded = core.logsWith(QStringLiteral("\" downloaded: "));
            out.refused = core.logsWith(QStringLiteral("downloaded content rejected")) +
                          core.logsWith(QStringLiteral("download failed"));
            return out.loaded + out.refused >= count;
        },
        limitMs);
    // VmHWM is the highest value since the process started, so it catches a peak that has passed
    // by now.
    out.peakKib = statusKib(core.pid(), "VmHWM:");
    out.afterKib = statusKib(core.pid(), "VmRSS:");
    return out;
}

} // namespace kerravo::test
