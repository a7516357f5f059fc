// The client's window run as root: its web view would run pages without the
// engine's sandbox, so it shows none inside, and the switch that turns the
// sandbox off never reaches the programs it starts.

#include "support/private_desktop.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kerravo;

namespace {

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The processes whose parent is `parent`, by their program's name.
QList<qint64> childrenNamed(qint64 parent, const QByteArray &name) {
    QList<qint64> found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        const QByteArray comm = stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1);
        if (fields.value(1).toLongLong() == parent && comm == name)
            found << pid.toLongLong();
    }
    return found;
}

} // namespace

TEST(ClientAsRoot, NoPageInsideAndNoSandboxSwitchInTheCoresEnvironment) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs the client as root";
    // As a user's shell might carry it, and without it.
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "set by the caller" : "not set");
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = test::privateDesktopEnvironment(home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KERRAVO_PANEL_URL"), QStringLiteral("https://127.0.0.1:1"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        if (given)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QDir(test::binDir()).filePath(QStringLiteral("kerravo")), {});
        ASSERT_TRUE(app.waitForStarted(5000));
        QByteArray output;
        EXPECT_TRUE(test::waitForOutput(app, output, "[WebViewEnv] ❌ ", 90000)) << output.constData();
        QList<qint64> cores;
        ASSERT_TRUE(test::waitUntil(
            [&] { return !(cores = childrenNamed(app.processId(), "KerravoCore")).isEmpty(); }, 90000))
            << output.constData();
        const QByteArray environment = readAll(QStringLiteral("/proc/%1/environ").arg(cores.first()));
        EXPECT_FALSE(environment.isEmpty());
        EXPECT_FALSE(environment.contains("QTWEBENGINE_DISABLE_SANDBOX")) << "the core inherits the switch";
        app.kill();
        app.waitForFinished(10000);
    }
}
