#pragma once

// A real `kerravo --headless` in a private home: its stored configuration, its
// start on a free mixed port, and the system proxy it switches (a settings
// file of this home).

#include "models/config.h"
#include "state/preferences.h"
#include "support/free_port.h"
#include "support/private_desktop.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kerravo::test {

class HeadlessFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    void TearDown() override {
        for (QProcess *p : {&first, &second})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }

    // The client program this fixture runs: the one of the build by default.
    virtual QString program() const { return QDir(binDir()).filePath(QStringLiteral("kerravo")); }

    QProcessEnvironment environment() const { return privateDesktopEnvironment(home.path()); }
    // The application home of a run with this environment.
    QString appHome() const { return home.filePath(QStringLiteral(".local/share/Kerravo")); }

    // The stored configuration: the system proxy switched on, a mixed port
    // and, unless `withProfile` is false, a current profile of one rule.
    void storeConfig(int port, bool withProfile = true) {
        ASSERT_TRUE(QDir().mkpath(appHome()));
        Config config;
        config.networkProps.systemProxy = true;
        config.patchClashConfig.mixedPort = port;
        if (withProfile) {
            Profile profile;
            profile.id = QStringLiteral("1700000000002");
            profile.label = QStringLiteral("direct");
            profile.url = QStringLiteral("https://127.0.0.1:1/sub");
            profile.autoUpdate = false;
            const QString dir = QDir(appHome()).filePath(QStringLiteral("profiles"));
            ASSERT_TRUE(QDir().mkpath(dir));
            QFile file(QDir(dir).filePath(profile.fileName()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("proxies: []\nrules:\n  - MATCH,DIRECT\n");
            config.profiles = {profile};
            config.currentProfileId = profile.id;
        }
        Preferences preferences(QDir(appHome()).filePath(QStringLiteral("shared_preferences.json")));
        ASSERT_TRUE(preferences.saveConfig(config));
    }

    void start(QProcess &p) {
        p.setProgram(program());
        p.setArguments({QStringLiteral("--headless")});
        p.setProcessEnvironment(environment());
        if (!workingDir.isEmpty())
            p.setWorkingDirectory(workingDir);
        p.start();
        ASSERT_TRUE(p.waitForStarted(5000));
    }

    // Starts the first run on a free mixed port: a port another program holds
    // fails the start (exit 1), and the next candidate is tried.
    bool startListening() {
        for (int attempt = 0; attempt < 8; ++attempt) {
            port = freePort();
            storeConfig(port);
            start(first);
            output.clear();
            // A loaded machine starts the core slowly: the run's own retries
            // of the listener come first.
            const bool up = waitUntil(
                [&] {
                    output += first.readAllStandardOutput();
                    return output.contains("mixed port listening") || first.state() == QProcess::NotRunning;
                },
                90000);
            if (up && output.contains("mixed port listening"))
                return true;
            // Never start the next attempt over a run still going.
            if (first.state() != QProcess::NotRunning) {
                first.kill();
                first.waitForFinished(5000);
            }
        }
        return false;
    }

    QTemporaryDir home;
    // Where the runs start (the test's own by default).
    QString workingDir;
    QProcess first;
    QProcess second;
    QByteArray output;
    int port = 0;
};

} // namespace kerravo::test
