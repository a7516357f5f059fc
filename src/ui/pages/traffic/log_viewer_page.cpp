/*
 * Shows the diagnostic log as searchable text and copies, shares or clears logs on request. A load
 * fills load_, from which fullContent takes the text or the reason of a failure; searching derives
 * shownContent_ from that, and the line and size counts follow it. Files are shared through a
 * redacted copy, while the text actions build theirs from the logger's entries or from the shown
 * text. The share steps pass failures along as strings, where empty means success. Clearing asks
 * first, removes the files found by the last load and then loads again.
 */
#include "ui/pages/traffic/log_viewer_page.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"
#include "runtime/diagnostic_logger.h"
#include "runtime/redact.h"
#include "runtime/simple_logger.h"
#include "ui/pages/traffic/traffic_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace kerravo {

namespace {
const QString tag = QStringLiteral("LogViewer");
const QString green = QStringLiteral("#FF4CAF50");

// Text and file list are taken before the viewing itself is logged, so that entry is not in the
// text returned here.
QCoro::Task<DiagnosticLogRead> readDiagnosticLogs(TrafficServices services) {
    DiagnosticLogger &logger = services.diagnosticRef();
    DiagnosticLogRead logs{logger.fullText(), logger.listLogFiles()};
    services.diagnosticLog(tag, QStringLiteral("用户查看诊断日志"), false);
    co_return logs;
}
} // namespace

LogViewerPageState::LogViewerPageState(QObject *parent)
    : PageState(parent), services_(PageServices<TrafficServices>::current()) {}

QString LogViewerPageState::fullContent() const {
    // A failed read shows its reason in the text's place.
    return load_.error ? appMessages().logLoadFailedWith(*load_.error) : load_.value.text;
}

QString LogViewerPageState::filesText() const {
    return appMessages().logFileCount(QString::number(fileCount()));
}
// Counts the shown text, so the number changes with the search, while filesText keeps to the files
// of the last load.
QString LogViewerPageState::linesText() const {
    return appMessages().logLineCount(QString::number(diagnosticLineCount(shownContent_)));
}
QString LogViewerPageState::sizeText() const {
    return appMessages().logSize(diagnosticSizeText(shownContent_.size()));
}

void LogViewerPageState::setLevel(const QString &level) {
    if (level_ == level)
        return;
    level_ = level;
    emit levelChanged();
    // The level is kept and shown; the text follows the search only.
    search(searchText_);
}

void LogViewerPageState::loadLogs() {
    // The read answers at once, so the load has ended when this returns.
    std::function<QCoro::Task<DiagnosticLogRead>()> read = [this] { return readDiagnosticLogs(services_); };
    // The callback can run while the load is still going; the old text then stays, but the signal
    // goes out anyway because the loading property shares it.
    runPageLoad(this, &load_, read, [this] {
        // A new text is shown whole, the search field keeping its text.
        if (!load_.loading)
            shownContent_ = fullContent();
        emit contentChanged();
    });
}

void LogViewerPageState::search(const QString &text) {
    searchText_ = text;
    // Filtering starts from the full content, not from the last result, so a shorter query brings
    // lines back. After a failed load it is the failure message that gets filtered.
    shownContent_ = diagnosticSearch(fullContent(), text);
    emit contentChanged();
}

void LogViewerPageState::showSnack(const QString &text, const QString &colour) {
    // A closed page posts nothing, so callers need not check before reporting a result.
    if (closed())
        return;
    postSnack(Snack::filled(QColor::fromString(colour), text, 4000));
}

void LogViewerPageState::copyShown() {
    services_.copyText(redactSecrets(shownContent_));
    showSnack(appMessages().logCopiedToClipboard());
}

void LogViewerPageState::copyFullLog() {
    // This is called from QML, so an exception from building or copying the text is turned into a
    // message here instead of leaving the method.
    try {
        // Built from a snapshot of the logger's entries, not from shownContent_, so the search has
        // no effect on what is copied.
        const QString text =
            diagnosticFullLogText(services_.diagnosticRef().entriesSnapshot(),
                                  QDateTime::fromMSecsSinceEpoch(services_.clockRef().nowMs()));
        services_.copyText(text);
        showSnack(appMessages().logCopiedToClipboard(), green);
    } catch (const std::exception &e) {
        showSnack(appMessages().logCopyFailedWith(QString::fromUtf8(e.what())));
    }
}

void LogViewerPageState::shareLogText() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(services_.clockRef().nowMs());
    const QString text = diagnosticShareText(services_.diagnosticRef().entriesSnapshot(), now);
    const QString failure = services_.shareText(text, appMessages().logShareSubjectAppDiagnostic());
    // An empty answer means the text was shared; anything else is the reason, which is both logged
    // and shown.
    if (failure.isEmpty()) {
        services_.diagnosticLog(tag, QStringLiteral("分享日志文本成功"), false);
        return;
    }
    services_.diagnosticLog(tag, QStringLiteral("分享日志文本失败: ") + failure, true);
    showSnack(appMessages().logShareFailedWith(failure));
}

QString LogViewerPageState::shareCopyDir() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
        .filePath(QStringLiteral("kerravo-shared-logs"));
}

// The caller must pass a valid error pointer, as it is written without a check on failure. On
// success it is left untouched.
std::optional<QString> LogViewerPageState::redactedCopy(const QString &path, QString *error) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(in.readAll());
    // Redaction works on one line at a time. Splitting and joining on the same character keeps the
    // line structure: "a\nb\n" gives three pieces, the last one empty, so the final newline comes
    // back.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = redactSecrets(line);
    const QString dir = shareCopyDir();
    QDir().mkpath(dir);
    // The copy keeps the source's file name in a fixed folder, so sharing the same file again
    // replaces the earlier copy instead of adding one.
    const QString target = QDir(dir).filePath(QFileInfo(path).fileName());
    // QSaveFile puts the target in place at commit, so a failed write leaves an earlier copy as it
    // was. The order of the checks matters: commit is reached after a successful open and write.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(lines.join(QLatin1Char('\n')).toUtf8()) < 0 ||
        !out.commit()) {
        *error = out.errorString();
        return std::nullopt;
    }
    return target;
}

// Shares a redacted copy of the file; empty on success, else the failure.
QString LogViewerPageState::shareFileFailure(const QString &path, const QString &subject,
                                             const QString &text) {
    QString error;
    // The path handed to the share service is that of the copy; when no copy can be made, the file
    // is not shared at all.
    const std::optional<QString> copy = redactedCopy(path, &error);
    if (!copy)
        return error;
    return services_.shareFile(*copy, subject, text);
}

void LogViewerPageState::shareSimpleLogFile() {
    const QString now =
        DateTime::fromQDateTime(QDateTime::fromMSecsSinceEpoch(services_.clockRef().nowMs())).toString();
    // Stays empty unless a step fails, so the check below covers a missing path, a missing file
    // and a failed share alike.
    QString failure;
    const std::optional<QString> path = services_.simpleLoggerRef().currentLogFilePath();
    if (!path)
        failure = appMessages().logPathUnavailable();
    else if (!QFileInfo::exists(*path))
        failure = appMessages().logFileMissing();
    else
        failure = shareFileFailure(*path, appMessages().logShareSubjectApp(),
                                   appMessages().logShareBodySimple(now));
    if (failure.isEmpty()) {
        services_.appLog(tag, QStringLiteral("分享简单日志成功"));
        return;
    }
    services_.appLog(tag, QStringLiteral("分享简单日志失败: ") + failure);
    showSnack(appMessages().logShareFailedWith(failure));
}

void LogViewerPageState::shareAppLogFile() {
    const QString now =
        DateTime::fromQDateTime(QDateTime::fromMSecsSinceEpoch(services_.clockRef().nowMs())).toString();
    QString failure;
    const std::optional<QString> appPath = services_.simpleLoggerRef().currentLogFilePath();
    // The simple log goes first, and the diagnostic log is used when there is no such file. A
    // simple log that exists but fails to share does not fall back; its failure is reported.
    if (appPath && QFileInfo::exists(*appPath)) {
        debugLine(QStringLiteral("[LogViewer] 简单日志文件大小: ") +
                  QString::number(QFileInfo(*appPath).size()) + QStringLiteral(" 字节"));
        failure = shareFileFailure(*appPath, appMessages().logShareSubjectApp(),
                                   appMessages().logShareBodyApp(now));
        if (failure.isEmpty()) {
            services_.appLog(tag, QStringLiteral("分享日志文件成功"));
            return;
        }
    } else {
        const std::optional<QString> path = services_.diagnosticRef().ensureLogFilePath();
        if (!path) {
            failure = appMessages().logPathUnavailable();
        } else if (!QFileInfo::exists(*path)) {
            failure = appMessages().logFileMissing();
        } else {
            debugLine(QStringLiteral("[LogViewer] 诊断日志文件大小: ") +
                      QString::number(QFileInfo(*path).size()) + QStringLiteral(" 字节"));
            failure = shareFileFailure(*path, appMessages().logShareSubjectDiagnostic(),
                                       appMessages().logShareBodyDiagnostic(now));
            if (failure.isEmpty()) {
                services_.diagnosticLog(tag, QStringLiteral("分享日志文件成功"), false);
                return;
            }
        }
    }
    // Both successful branches have returned by now, so failure holds a reason here.
    services_.appLog(tag, QStringLiteral("分享日志文件失败: ") + failure);
    showSnack(appMessages().logShareFailedWith(failure));
}

void LogViewerPageState::clearAllLogs() {
    // QCoro tasks start at once and run on when the returned task is dropped, so QML can call this
    // without waiting.
    clearAllLogsTask();
}

QCoro::Task<> LogViewerPageState::clearAllLogsTask() {
    // Taken before the wait: the page may be gone by the time the user answers, and its members
    // must not be touched then.
    const AliveToken alive = aliveToken();
    QCoro::Task<bool> ask = services_.confirmClear();
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !stillAlive(alive))
        co_return;
    // The list is the one from the last load. A file that cannot be removed is noted in the debug
    // output and the rest are still tried.
    for (const QString &file : std::as_const(load_.value.files)) {
        QFile f(file);
        if (!f.remove())
            debugLine(QStringLiteral("删除日志文件失败: ") + f.errorString());
    }
    services_.diagnosticLog(tag, QStringLiteral("清理所有日志"), false);
    // Reads again after the removal, so the file count and the text match what is there now.
    loadLogs();
    showSnack(appMessages().logCleared());
}

} // namespace kerravo
