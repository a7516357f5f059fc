#pragma once

// The real core program behind a client-side link, initialised in a
// temporary home, with the application folders under that home.

#include "core/core_controller.h"
#include "state/app_path.h"
#include "state/profiles/profile_store.h"
#include "support/fake_core.h"
#include "support/fixtures.h"
#include "support/peer_process.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <utility>

#include <unistd.h>

inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}

namespace kerravo::test {

struct RealCore {
    QTemporaryDir root;
    AppPath paths{AppPath::Locations{root.path(), root.path(), root.path()}};
    std::unique_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;
    std::unique_ptr<ProfileStore> store;
    QStringList console;

    // Starts and initialises the core; false when it could not be.
    bool start() {
        CoreServiceOptions options = isolatedServiceOptions();
        options.corePath = PeerProcess::binPath(QStringLiteral("KerravoCore"));
        service = std::make_unique<CoreService>(options);
        makeController();
        if (runTask(service->preload(), 35000) != std::optional<QString>(QString()))
            return false;
        // The home takes the shipped geo data first, as the client's init gives it.
        controller->initGeo();
        const json init = {{"home-dir", paths.homeDirPath().toStdString()}, {"version", 10}};
        const auto answer = runTask(service->invokeAction(ActionMethod::initClash, init.dump()), 20000);
        return answer && *answer && (*answer)->data == json(true);
    }

    // A link with no core behind it: every call ends without an answer once
    // `clock` passes the connection limit.
    void offline(Clock *clock) {
        service = std::make_unique<CoreService>(isolatedServiceOptions(clock));
        makeController();
    }

    void makeController() {
        CoreControllerOptions c;
        c.service = service.get();
        c.homeDir = [this] { return paths.homeDirPath(); };
        c.console = [this](const QString &s) { console << s; };
        c.skipMissingGeoAssets = true;
        controller = std::make_unique<CoreController>(c);
        ProfileStoreOptions s;
        s.paths = &paths;
        s.core = controller.get();
        s.console = [this](const QString &line) { console << line; };
        s.warn = [this](const QString &line) { console << QStringLiteral("WARN ") + line; };
        store = std::make_unique<ProfileStore>(s);
    }

    QString write(const QString &id, const QByteArray &bytes) {
        const QString path = *paths.profilePath(id);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    // The member the core's group `group` points at now, or "" when unknown.
    QString groupNow(const QString &group) {
        const auto answer = runTask(service->invokeAction(ActionMethod::getProxies, nullptr), 20000);
        if (!answer || !*answer)
            return QString();
        const nlohmann::json &data = (*answer)->data;
        const std::string name = group.toStdString();
        if (!data.contains(name) || !data[name].contains("now") || !data[name]["now"].is_string())
            return QString();
        return QString::fromStdString(data[name]["now"].get<std::string>());
    }

    // The core's verdict on a document's text.
    QString validate(const QString &document) {
        return runTask(controller->validateConfig(document), 20000).value_or(QStringLiteral("<no answer>"));
    }
};

inline QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permission bits of a file or folder (-1 when it is missing).
inline int fileMode(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A mixed port to try: the core needs a fixed one, so a port taken meanwhile
// by another suite is answered by trying the next attempt. Each `suite` walks
// its own sequence, so suites running at once rarely meet.
inline quint16 mixedPortCandidate(int suite, int attempt) {
    return quint16(20000 + (int(::getpid()) * (7 + 4 * suite) + attempt * 997) % 30000);
}

// curl through the mixed port, run beside the event loop (the origin server
// may answer in this process): its exit code and body.
inline std::pair<int, QByteArray> curlThrough(quint16 mixedPort, const QString &url) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-m"), QStringLiteral("10"), QStringLiteral("-x"),
                QStringLiteral("http://127.0.0.1:%1").arg(mixedPort), url});
    waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 15000);
    return {curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1, curl.readAllStandardOutput()};
}

} // namespace kerravo::test

namespace kerravo::test {

// Runs a task to completion; its value, or the text of what it threw.
template <typename T> struct Outcome {
    std::optional<T> value;
    QString error;
    bool finished = false;
};

// `tick` runs between two rounds of events (a test advances its clock there).
template <typename T>
Outcome<T> runCatching(QCoro::Task<T> task, int limitMs = 20000, std::function<void()> tick = {}) {
    Outcome<T> out;
    auto wrapper = [&]() -> QCoro::Task<bool> {
        try {
            out.value = co_await task;
        } catch (const std::exception &e) {
            out.error = QString::fromUtf8(e.what());
        }
        out.finished = true;
        co_return true;
    };
    auto running = wrapper();
    QDeadlineTimer deadline(limitMs);
    while (!out.finished && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!out.finished && tick)
            tick();
    }
    return out;
}

inline QCoro::Task<bool> completed(QCoro::Task<> t) {
    co_await t;
    co_return true;
}

inline Outcome<bool> runCatching(QCoro::Task<> task, int limitMs = 20000, std::function<void()> tick = {}) {
    return runCatching(completed(std::move(task)), limitMs, std::move(tick));
}

} // namespace kerravo::test
