/*
 * Keeps the logs page in step with the log buffer and exports the buffer to a file. Changed lists
 * land in latestLogs_, pass the throttler and a queued call, and reach state_ through setState,
 * which refilters the model when needed. Search, keywords and auto-scroll go through setState as
 * well. An export runs in two halves: exportLogsTask encodes the lines into exportBytes_ and asks
 * the view for a file, then saveExportTo or cancelExport finishes it through endExport.
 */
#include "ui/pages/traffic/logs_view_state.h"
#include "runtime/log.h"

#include "core/worker_task.h"
#include "l10n/app_messages.h"
#include "state/debouncer.h"
#include "state/providers/provider_container.h"
#include "ui/pages/traffic/list_diff.h"
#include "ui/pages/traffic/state_edit.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>

namespace kerravo {

LogsViewState::LogsViewState(QObject *parent)
    : PageState(parent), services_(PageServices<TrafficServices>::current()), model_(this) {}

LogsViewState::~LogsViewState() {
    // Called here because the base destructor could no longer reach this class's onDispose
    // override.
    dispose();
}

QString LogsViewState::emptyText() const {
    return appMessages().nullTip(appMessages().logs());
}

void LogsViewState::setTextHeights(double bodyLarge, double labelMedium) {
    // Starts from the current heights, so fields other than these two keep their values.
    TrafficTextHeights h = heights_;
    h.bodyLarge = bodyLarge;
    h.labelMedium = labelMedium;
    setTextHeights(h);
}

void LogsViewState::setTextHeights(const TrafficTextHeights &heights) {
    if (heights_ == heights)
        return;
    heights_ = heights;
    // The offset is the height of all the kept lines: 200 lines of 60 give 12000. It has to be
    // worked out again whenever the item height may have changed.
    initialOffset_ = double(latestLogs_.size()) * itemHeight();
    emit heightsChanged();
}

void LogsViewState::onSetUp() {
    ProviderContainer *p = services_.providersPtr();
    if (!p)
        return;
    // The page is filled from the current buffer before it subscribes, so it has its lines without
    // waiting for a change.
    latestLogs_ = p->logsProvider().state().list();
    initialOffset_ = double(latestLogs_.size()) * itemHeight();
    setState(withField(state_, &LogsState::logs, latestLogs_));
    emit stateChanged();
    subscription_ = p->logsProvider().listen(
        [this](const std::optional<BoundedList<Log>> &previous, const BoundedList<Log> &next) {
            if (previous && *previous == next)
                return;
            QList<Log> list = next.list();
            // The buffers may differ while their lines are the same; such a change needs no
            // refresh.
            if (previous && previous->list() == list)
                return;
            onLogs(std::move(list));
        });
}

void LogsViewState::onDispose() {
    subscription_ = {};
}

void LogsViewState::setState(LogsState next) {
    if (next == state_)
        return;
    // Auto-scroll is left out on purpose of this test: toggling it changes the state but not the
    // rows, so nothing is filtered again.
    const bool listChanged =
        next.logs != state_.logs || next.keywords != state_.keywords || next.query != state_.query;
    state_ = std::move(next);
    // The filter reads state_, so this comes after the assignment, and it comes before
    // stateChanged so that shownCount is already right when the view asks.
    if (listChanged)
        model_.setRows(filterLogs(state_.logs, {state_.keywords, state_.query}));
    emit stateChanged();
}

void LogsViewState::onLogs(QList<Log> next) {
    // Stored before throttling. The delayed call reads this member when it runs, so it applies the
    // newest list rather than the one that scheduled it.
    latestLogs_ = std::move(next);
    const AliveToken alive = aliveToken();
    services_.throttlerRef().call(
        FunctionTag::logs,
        [this, alive] {
            if (stillAlive(alive))
                refresh();
        },
        throttleWindow);
}

void LogsViewState::refresh() {
    if (closed() || latestLogs_ == state_.logs)
        return;
    const AliveToken alive = aliveToken();
    // Queued to the event loop, so the page can close or be destroyed in between; that is why the
    // checks are repeated inside.
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            if (!stillAlive(alive) || closed())
                return;
            ++refreshes_;
            setState(withField(state_, &LogsState::logs, latestLogs_));
        },
        Qt::QueuedConnection);
}

void LogsViewState::onSearch(const QString &query) {
    setState(withField(state_, &LogsState::query, query));
}

void LogsViewState::onKeywordsUpdate(const QStringList &keywords) {
    setState(withField(state_, &LogsState::keywords, keywords));
}

void LogsViewState::toggleAutoScroll() {
    setState(withField(state_, &LogsState::autoScrollToEnd, !state_.autoScrollToEnd));
}

void LogsViewState::stopAutoScroll() {
    if (state_.autoScrollToEnd)
        setState(withField(state_, &LogsState::autoScrollToEnd, false));
}

void LogsViewState::exportLogs() {
    exportLogsTask();
}

QCoro::Task<> LogsViewState::exportLogsTask() {
    // Bytes still held mean that the view has not yet answered the last request for a file, so a
    // new export is not started.
    if (exportBytes_)
        co_return;
    const AliveToken alive = aliveToken();
    QList<Log> all;
    if (ProviderContainer *p = services_.providersPtr())
        all = p->logsProvider().state().list();
    services_.setLoading(true);
    std::optional<QString> failure;
    QByteArray bytes;
    try {
        // Every kept line, whatever the filter; payloads redacted.
        auto encode = runWorkerTask(
            QStringLiteral("exportLogs"), [all] { return logsExportText(all).toUtf8(); }, services_.clock);
        bytes = co_await std::move(encode);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The busy bar covers the encoding only: while the user picks a file (or
    // the file dialog never comes up) the side bar stays still.
    services_.setLoading(false);
    if (!stillAlive(alive))
        co_return;
    if (failure) {
        // No bytes have been stored yet, so this reports the failure without emitting
        // exportingChanged.
        endExport(failure);
        co_return;
    }
    // Must be set before the signals: a view that answers chooseExportFile directly would
    // otherwise find nothing to save.
    exportBytes_ = std::move(bytes);
    emit exportingChanged();
    const QString folder = services_.downloadDir();
    // The dialog opens in the downloads folder, made when it is missing.
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    emit chooseExportFile(
        logsExportFileName(QDateTime::fromMSecsSinceEpoch(services_.clockRef().nowUs() / 1000)),
        QUrl::fromLocalFile(folder));
}

bool LogsViewState::saveExportTo(const QUrl &file) {
    if (!exportBytes_)
        return false;
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    std::optional<QString> failure;
    if (path.isEmpty()) {
        failure = appMessages().noFileChosen();
    } else {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile out(path);
        // A short write counts as a failure too. The chosen file is replaced at commit, so its old
        // content survives an earlier error.
        if (!out.open(QIODevice::WriteOnly) || out.write(*exportBytes_) != exportBytes_->size() ||
            !out.commit())
            failure = out.errorString();
    }
    // Drops the bytes even when saving failed, so another try has to begin with exportLogs.
    endExport(failure);
    if (failure)
        return false;
    services_.showTip(appMessages().tip(), appMessages().exportSuccess());
    return true;
}

void LogsViewState::cancelExport() {
    endExport(std::nullopt);
}

void LogsViewState::endExport(std::optional<QString> failure) {
    // Remembered before the reset, so exportingChanged goes out just when an export was really
    // pending.
    const bool was = exportBytes_.has_value();
    exportBytes_.reset();
    services_.setLoading(false);
    if (was)
        emit exportingChanged();
    if (!failure)
        return;
    const QString label = appMessages().exportLogs();
    debugLine(label + QStringLiteral(" ===> ") + *failure, LogLevel::warning);
    services_.showMessage(*failure);
}

} // namespace kerravo
