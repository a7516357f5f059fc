#pragma once

// Starts the local panel server (KerravoPanel) for a test, reads the base address
// it prints, and stops it when the test ends. The state it starts from is the
// JSON text the test gives; the server works on a copy in a temporary folder.

#include "models/enums.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace kerravo::test {

// The panel type each of the server's dialects ("xboard", "v2board", "xiao") speaks.
inline PanelType panelTypeOf(const QString &dialect) {
    if (dialect == QLatin1String("xboard"))
        return PanelType::xboard;
    if (dialect == QLatin1String("v2board"))
        return PanelType::v2board;
    return PanelType::xiaoV2board;
}

class PanelProcess {
public:
    PanelProcess() = default;
    PanelProcess(const PanelProcess &) = delete;
    PanelProcess &operator=(const PanelProcess &) = delete;
    ~PanelProcess() {
        stop();
        // What the server said on standard error (a missing template, say)
        // beside a test that failed with it.
        if (::testing::Test::HasFailure() && dir_.isValid()) {
            const QByteArray errors = errorOutput();
            if (!errors.isEmpty())
                std::fprintf(stderr, "KerravoPanel's standard error:\n%s\n", errors.constData());
        }
    }

    // dialect: "xboard", "v2board" or "xiao". With tls the server serves HTTPS
    // and caPath() names the CA certificate a client must trust.
    bool start(const QString &dialect, const QByteArray &stateJson, bool tls = false) {
        if (!dir_.isValid())
            return false;
        QFile state(statePath());
        if (!state.open(QIODevice::WriteOnly) || state.write(stateJson) != stateJson.size())
            return false;
        state.close();
        QStringList args{QStringLiteral("--dialect"), dialect,
                         QStringLiteral("--state"),   statePath(),
                         QStringLiteral("--port"),    QStringLiteral("0")};
        if (tls)
            args << QStringLiteral("--tls-dir") << dir_.filePath(QStringLiteral("tls"));
        process_.setProgram(QDir(binDir()).filePath(QStringLiteral("KerravoPanel")));
        process_.setArguments(args);
        // Kept in a file, so that a server that ends at once can say why.
        process_.setStandardErrorFile(dir_.filePath(QStringLiteral("stderr.log")));
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        process_.start();
        if (!process_.waitForStarted(5000)) {
            ADD_FAILURE() << "KerravoPanel did not start: " << process_.errorString().toStdString();
            return false;
        }
        if (waitUntil([this] { return !baseUrl_.isEmpty() || process_.state() == QProcess::NotRunning; }) &&
            !baseUrl_.isEmpty())
            return true;
        ADD_FAILURE() << "KerravoPanel gave no address: " << errorOutput().toStdString();
        return false;
    }

    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

    // e.g. "https://127.0.0.1:40123"
    QString baseUrl() const { return baseUrl_; }
    QString caPath() const { return dir_.filePath(QStringLiteral("tls/ca.crt")); }
    QString statePath() const { return dir_.filePath(QStringLiteral("state.json")); }
    bool running() const { return process_.state() == QProcess::Running; }

    // The e-mail code the server printed for `email` since the last code read
    // (the latest such), waiting for it. A code read once is not handed out
    // again, so asking right after a second request waits for the new line
    // instead of finding the old one.
    std::optional<QString> emailCode(const QString &email, int limitMs = 5000) {
        const QRegularExpression re(
            QStringLiteral("e-mail code for %1: (\\d+)").arg(QRegularExpression::escape(email)));
        std::optional<QString> code;
        waitUntil(
            [&] {
                for (qsizetype i = lines_.size() - 1; i >= codesReadUpTo_.value(email); --i)
                    if (const auto m = re.match(lines_.at(i)); m.hasMatch()) {
                        code = m.captured(1);
                        codesReadUpTo_[email] = i + 1;
                        return true;
                    }
                return false;
            },
            limitMs);
        return code;
    }

    // The requests the server answered so far, one "METHOD /path status" each.
    QStringList requests() const {
        QStringList answered;
        const QString tag = QStringLiteral("[KerravoPanel] ");
        for (const QString &line : QString::fromUtf8(errorOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(tag))
                answered << line.mid(tag.size()).trimmed();
        return answered;
    }

private:
    QByteArray errorOutput() const {
        QFile errors(dir_.filePath(QStringLiteral("stderr.log")));
        return errors.open(QIODevice::ReadOnly) ? errors.readAll().trimmed() : QByteArray();
    }

    void readLines() {
        buffer_ += process_.readAllStandardOutput();
        qsizetype nl;
        while ((nl = buffer_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(buffer_.left(nl)).trimmed();
            buffer_.remove(0, nl + 1);
            if (baseUrl_.isEmpty() && line.startsWith(QLatin1String("http")))
                baseUrl_ = line;
            else
                lines_ << line;
        }
    }

    QTemporaryDir dir_;
    QProcess process_;
    QByteArray buffer_;
    QString baseUrl_;
    QHash<QString, qsizetype> codesReadUpTo_; // per address
    QStringList lines_;
};

} // namespace kerravo::test
