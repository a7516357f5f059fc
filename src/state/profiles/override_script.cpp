/*
 * Runs the user's script in a JavaScript engine on a worker thread and turns its answer back into
 * a configuration. evaluateOverrideScript builds a program that ends in a call of main with the
 * configuration as a literal, hands it to runProgram and waits for the result up to the limit. The
 * two sides share a ScriptRun, through which a timeout reaches the engine whether it is already
 * running or not yet created.
 */
#include "state/profiles/override_script.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "models/json_values.h"
#include "state/profiles/profile_error.h"

#include <QFutureWatcher>
#include <QJSEngine>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace kerravo {

namespace {

// What the worker shares with the caller: the engine while it runs, so the
// caller can stop it from its own thread.
struct ScriptRun {
    // Guards both fields below, which the worker and the caller touch from different threads.
    QMutex mutex;
    // Set only while the worker's local engine exists; null before and after.
    QJSEngine *engine = nullptr;
    bool interrupt = false;
};

// Without json the run failed and error says why.
struct EngineResult {
    std::optional<std::string> json; // the answer as JSON text
    QString error;
};

constexpr int maxAnswerDepth = 512;

EngineResult runProgram(const QString &program, const std::shared_ptr<ScriptRun> &run) {
    QJSEngine engine;
    {
        QMutexLocker lock(&run->mutex);
        run->engine = &engine;
        // The limit may pass before the worker gets a thread; the flag left by the caller then
        // stops the engine before it evaluates anything.
        if (run->interrupt)
            engine.setInterrupted(true);
    }
    EngineResult result;
    const QJSValue value = engine.evaluate(program);
    if (value.isError()) {
        result.error = value.toString();
    } else if (!value.isObject() || value.isArray() || value.isCallable() || value.isDate() ||
               value.isRegExp()) {
        result.error = QStringLiteral("the override script's main must return an object, not %1")
                           .arg(value.isNull() ? QStringLiteral("null") : value.toString().left(80));
    } else {
        const QJSValue text = engine.globalObject()
                                  .property(QStringLiteral("JSON"))
                                  .property(QStringLiteral("stringify"))
                                  .call({value});
        // stringify gives undefined, not an error, for an object whose toJSON returns undefined.
        if (text.isError())
            result.error = text.toString();
        else if (!text.isString())
            result.error = QStringLiteral("the override script's answer cannot be expressed as JSON");
        else
            result.json = text.toString().toStdString();
    }
    // The pointer is cleared under the lock before the engine goes out of scope, so the caller
    // cannot interrupt a destroyed engine.
    QMutexLocker lock(&run->mutex);
    run->engine = nullptr;
    if (run->interrupt) {
        result.json.reset();
        result.error = QStringLiteral("interrupted");
    }
    return result;
}

} // namespace

QString overrideScriptInterruptedText(Clock::Duration limit) {
    return appMessages().overrideScriptTimedOut(
        static_cast<qint64>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

QCoro::Task<ScriptOutcome> evaluateOverrideScript(ordered_json config, std::optional<Script> script,
                                                  Clock *clock, Clock::Duration limit) {
    if (!script)
        co_return ScriptOutcome{std::move(config), false};
    if (!config.is_object())
        throw ProfileError(QStringLiteral("the configuration is not an object"));
    // Copied before the provider map is added, so a stopped script gives back exactly what came
    // in.
    ordered_json given = config;
    if (!config.contains("proxy-providers") || config["proxy-providers"].is_null())
        config["proxy-providers"] = ordered_json::object();
    // The line break before main( matters: a script ending in a "//" comment would otherwise
    // swallow the call.
    const QString program = QStringLiteral("      ") + script->content + QStringLiteral("\n      main(") +
                            QString::fromStdString(config.dump()) + QStringLiteral(")\n    ");

    auto run = std::make_shared<ScriptRun>();
    QFuture<EngineResult> future = QtConcurrent::run([program, run] { return runProgram(program, run); });
    QFutureWatcher<EngineResult> watcher;
    watcher.setFuture(future);
    Clock &c = clock ? *clock : Clock::instance();
    bool finished = future.isFinished();
    if (!finished)
        finished = co_await waitForSignal(&watcher, &QFutureWatcherBase::finished, c, limit);
    if (!finished) {
        // The engine stops at its next check; its late answer is dropped.
        QMutexLocker lock(&run->mutex);
        run->interrupt = true;
        if (run->engine)
            run->engine->setInterrupted(true);
        co_return ScriptOutcome{std::move(given), true};
    }
    EngineResult result = future.result();
    if (!result.json)
        throw ProfileError(result.error);
    // Checked on the text, before parsing builds a tree of that depth.
    if (jsonNestedDeeperThan(QByteArrayView(result.json->data(), qsizetype(result.json->size())),
                             maxAnswerDepth))
        throw ProfileError(QStringLiteral("the override script's answer is nested too deeply"));
    ordered_json answer = ordered_json::parse(*result.json, nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        throw ProfileError(QStringLiteral("the override script's main must return an object"));
    co_return ScriptOutcome{std::move(answer), false};
}

} // namespace kerravo
