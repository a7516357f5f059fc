#pragma once

// Starts one of the built programs for a test and stops it when the test ends.

#include "support/run_task.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

namespace kerravo::test {

class PeerProcess {
public:
    ~PeerProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

    static QString binPath(const QString &name) { return QDir(binDir()).filePath(name); }

    // Starts the helper on a free port and reads the port it printed.
    bool startHelper(const QString &corePath) {
        process.setProgram(binPath(QStringLiteral("KerravoHelperService")));
        process.setArguments(
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--core"), corePath});
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        QByteArray out;
        static const QRegularExpression listening(QStringLiteral("listening on (\\d+)"));
        return waitUntil([&] {
            out += process.readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch())
                port = static_cast<quint16>(m.captured(1).toUInt());
            return port != 0;
        });
    }

    QProcess process;
    quint16 port = 0;
};

} // namespace kerravo::test
