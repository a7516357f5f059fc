/*
 * Feeds the requests page from the request buffer, newest first. Each buffer change is stored in
 * latest_ and then passes the throttler and a queued call before the rows are replaced. While the
 * page is hidden latest_ keeps up but the rows stand still, and showing the page again catches up
 * in one step.
 */
#include "ui/pages/traffic/requests_view_state.h"

#include "l10n/app_messages.h"
#include "state/debouncer.h"
#include "state/providers/provider_container.h"
#include "ui/pages/traffic/list_diff.h"
#include "ui/pages/traffic/state_edit.h"

#include <QMetaObject>

namespace kerravo {

namespace {
// The buffer keeps the oldest first; the page shows the newest first.
QList<TrackerInfo> newestFirst(const QList<TrackerInfo> &list) {
    // Reverse iterators turn 1, 2, 3 into 3, 2, 1 and leave the buffer's own list alone.
    return QList<TrackerInfo>(list.crbegin(), list.crend());
}
} // namespace

RequestsViewState::RequestsViewState(QObject *parent) : TrackerPageState(parent) {
    rows()->setNewestFirst(true);
}

QString RequestsViewState::emptyText() const {
    return appMessages().nullTip(appMessages().requests());
}

QString RequestsViewState::detailTitle() const {
    return appMessages().details(appMessages().request());
}

void RequestsViewState::onSetUp() {
    ProviderContainer *p = services_.providersPtr();
    if (!p)
        return;
    latest_ = newestFirst(p->requestsProvider().state().list());
    // The newest are at the top, where the list opens.
    initialOffset_ = 0;
    setTrackerInfos(latest_);
    emit stateChanged();
    subscription_ =
        p->requestsProvider().listen([this](const std::optional<BoundedList<TrackerInfo>> &,
                                            const BoundedList<TrackerInfo> &next) { onBuffer(next.list()); });
}

void RequestsViewState::onDispose() {
    subscription_ = {};
}

void RequestsViewState::onBuffer(QList<TrackerInfo> list) {
    // Stored even while hidden, so that setShown has the newest list to apply.
    latest_ = newestFirst(list);
    const AliveToken alive = aliveToken();
    services_.throttlerRef().call(
        FunctionTag::requests,
        [this, alive] {
            if (stillAlive(alive))
                update();
        },
        throttleWindow);
}

void RequestsViewState::setShown(bool shown) {
    if (shown_ == shown)
        return;
    shown_ = shown;
    emit shownChanged();
    // Applies whatever came in while hidden, without waiting for the next buffer change or the
    // throttler.
    if (shown_)
        update();
}

void RequestsViewState::update() {
    // latest_ and the state are both newest first, so they can be compared directly.
    if (closed() || !shown_ || latest_ == state().trackerInfos)
        return;
    const AliveToken alive = aliveToken();
    // After the current frame, and only while the page is still there.
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            // The page may have been hidden since the call was queued, so shown_ is tested again.
            if (!stillAlive(alive) || closed() || !shown_)
                return;
            ++updates_;
            setTrackerInfos(latest_);
        },
        Qt::QueuedConnection);
}

} // namespace kerravo
