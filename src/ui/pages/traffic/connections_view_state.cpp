/*
 * Polls the open connections while the page is shown. scheduleFetch() queues a fetch, and the
 * fetch arms a single-shot timer once its answer is in, which calls scheduleFetch() again; polls
 * thus follow one another instead of piling up behind a slow answer. Hiding the page breaks this
 * loop and showing it starts it again.
 */
#include "ui/pages/traffic/connections_view_state.h"

#include "l10n/app_messages.h"
#include "state/debouncer.h"
#include "state/providers/provider_container.h"
#include "ui/pages/traffic/list_diff.h"
#include "ui/pages/traffic/state_edit.h"

#include <QMetaObject>

namespace kerravo {

ConnectionsViewState::ConnectionsViewState(QObject *parent)
    : TrackerPageState(parent), pollTimer_(services_.clock) {}

QString ConnectionsViewState::emptyText() const {
    return appMessages().nullTip(appMessages().connections());
}

QString ConnectionsViewState::detailTitle() const {
    return appMessages().details(appMessages().connection());
}

void ConnectionsViewState::onSetUp() {
    scheduleFetch();
}

void ConnectionsViewState::onDispose() {
    pollTimer_.stop();
}

void ConnectionsViewState::setShown(bool shown) {
    if (shown_ == shown)
        return;
    shown_ = shown;
    emit shownChanged();
    // Before set-up only the flag is kept; onSetUp() starts the loop.
    if (!isSetUp() || closed())
        return;
    if (shown_)
        scheduleFetch();
    else
        pollTimer_.stop();
}

// After the current frame, like the first fetch.
void ConnectionsViewState::scheduleFetch() {
    // Queued with this page as context, so Qt drops the call if the page is destroyed first. The
    // flags are tested when the call runs, as the page may have been hidden since.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!closed() && shown_)
                fetch();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> ConnectionsViewState::fetch() {
    const AliveToken alive = aliveToken();
    ++fetches_;
    // Stays empty when the request throws, and the rows shown before are then kept.
    std::optional<QList<TrackerInfo>> list;
    try {
        auto request = services_.fetchConnections();
        list = co_await std::move(request);
    } catch (...) {
        // An unreadable answer counts as no change, like one that is not an object.
    }
    // Hiding the page does not stop a running fetch: its list is still taken over, but the timer
    // is not armed again.
    if (!stillAlive(alive))
        co_return;
    if (list)
        setTrackerInfos(std::move(*list));
    // Re-armed after every fetch, whatever the answer, while the page is shown.
    if (shown_ && !closed())
        pollTimer_.startSingleShot(pollInterval, [this] { scheduleFetch(); });
}

// Fetches at once, so the list need not wait for the next poll. On a closed page the connections
// are still closed and only the fetch is left out.
void ConnectionsViewState::closeAll() {
    services_.closeConnections();
    if (!closed())
        fetch();
}

void ConnectionsViewState::closeOne(const QString &id) {
    services_.closeConnection(id);
    if (!closed())
        fetch();
}

} // namespace kerravo
