/*
 * Starts the probe program and turns its standard output into whole lines that a test can wait
 * for. Both waits go through `read()`, which moves finished lines from the byte buffer to the
 * list.
 */
#pragma once

// The test probe (platform_probe) as a second process, read line by line.

#include "support/run_task.h"

#include <QDir>
#include <QProcess>

namespace kerravo::test {

class ProbeProcess {
public:
    ~ProbeProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

    bool start(const QStringList &arguments) {
        process.setProgram(QDir(binDir()).filePath(QStringLiteral("platform_probe")));
        process.setArguments(arguments);
        process.start();
        return process.waitForStarted(5000);
    }

    // Waits for a line starting with `prefix`; the whole line, or nothing.
    std::optional<QString> waitForLine(const QString &prefix, int limitMs = 10000) {
        std::optional<QString> found;
        waitUntil(
            [&] {
                read();
                // Lines stay in the list after a match, so waiting again for the same prefix
                // returns the same first line at once.
                for (const auto &line : lines)
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                // Stops early once the process has ended, because no more output will come.
                return process.state() == QProcess::NotRunning;
            },
            limitMs);
        return found;
    }

    bool waitForEnd(int limitMs = 10000) {
        const bool ended = waitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs);
        // Fetches what was printed between the last read and the end.
        read();
        return ended;
    }

    void read() {
        buffer += process.readAllStandardOutput();
        qsizetype end;
        // After "on\npar" the list gains "on" and "par" stays buffered until its newline arrives.
        while ((end = buffer.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(buffer.left(end));
            buffer.remove(0, end + 1);
        }
    }

    QProcess process;
    QStringList lines;
    QByteArray buffer;
};

} // namespace kerravo::test
