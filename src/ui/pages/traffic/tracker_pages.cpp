/*
 * Drives two list pages on top of a shared base that filters a record into model rows. Edits go
 * through setState, which ignores an equal record and otherwise rebuilds the rows and emits
 * stateChanged. The connections page pulls its data: a queued fetch arms a single-shot timer,
 * which queues the next fetch while the page is shown. The requests page is pushed to: a listener
 * stores the newest list, a throttled check compares it with the one in the state, and a queued
 * call applies it. Before changing the rows, deferred work checks that the page is still there.
 */
#include "ui/pages/traffic/tracker_pages.h"

#include "l10n/app_messages.h"
#include "state/debouncer.h"
#include "state/providers/provider_container.h"
#include "ui/pages/traffic/list_diff.h"
#include "ui/pages/traffic/state_edit.h"

#include <QMetaObject>

namespace kerravo {

// ---- TrackerListModel ----

int TrackerListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant TrackerListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const TrackerInfo &t = rows_[index.row()];
    switch (role) {
    case IdRole:
        return t.id;
    case AddressRole:
        return trackerAddressLine(t);
    case TimeAgoRole:
        return timeAgoText(nowUs_, t.start.microsSinceEpoch);
    case SourceRole:
        return trackerSourceLine(t);
    case ChainsRole:
        return t.chains;
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackerListModel::roleNames() const {
    return {{IdRole, "trackerId"},
            {AddressRole, "addressLine"},
            {TimeAgoRole, "timeAgo"},
            {SourceRole, "sourceLine"},
            {ChainsRole, "chains"}};
}

void TrackerListModel::setRows(QList<TrackerInfo> rows, qint64 nowUs) {
    // Set ahead of the slide, because rows redrawn during it compute their age from this value.
    nowUs_ = nowUs;
    // Rows with the same ids keep their place and show their new data.
    slideRows(
        *this, rows_, std::move(rows),
        [](const TrackerInfo &a, const TrackerInfo &b) { return a.id == b.id; }, true);
}

// ---- TrackerPageState ----

TrackerPageState::TrackerPageState(QObject *parent)
    : PageState(parent), services_(PageServices<TrafficServices>::current()), model_(this) {}

void TrackerPageState::setTextHeights(double bodySmall, double bodyMedium, double bodyLarge) {
    TrafficTextHeights h = heights_;
    h.bodySmall = bodySmall;
    h.bodyMedium = bodyMedium;
    h.bodyLarge = bodyLarge;
    setTextHeights(h);
}

void TrackerPageState::setTextHeights(const TrafficTextHeights &heights) {
    if (heights_ == heights)
        return;
    heights_ = heights;
    emit heightsChanged();
}

void TrackerPageState::setState(TrackerInfosState next) {
    // This comparison lets callers hand over a list without checking it first: an unchanged one
    // causes no rebuild and no signal.
    if (next == state_)
        return;
    state_ = std::move(next);
    rebuild();
}

void TrackerPageState::rebuild() {
    // Filtering starts from the full list each time, so rows hidden by an earlier query can
    // return.
    model_.setRows(filterTrackers(state_.trackerInfos, {state_.keywords, state_.query}),
                   services_.clockRef().nowUs());
    emit stateChanged();
}

void TrackerPageState::setTrackerInfos(QList<TrackerInfo> list) {
    setState(withField(state_, &TrackerInfosState::trackerInfos, std::move(list)));
}

void TrackerPageState::setQuery(const QString &query) {
    setState(withField(state_, &TrackerInfosState::query, query));
}

void TrackerPageState::setKeywords(const QStringList &keywords) {
    setState(withField(state_, &TrackerInfosState::keywords, keywords));
}

void TrackerPageState::toggleAutoScroll() {
    setState(withField(state_, &TrackerInfosState::autoScrollToEnd, !state_.autoScrollToEnd));
}

void TrackerPageState::stopAutoScroll() {
    if (state_.autoScrollToEnd)
        setState(withField(state_, &TrackerInfosState::autoScrollToEnd, false));
}

QVariantList TrackerPageState::detailRows(int row) const {
    QVariantList out;
    if (row < 0 || row >= model_.rows().size())
        return out;
    // Indexes the rows that passed the filter, so with 10 trackers and 3 matches only 0 to 2 are
    // accepted.
    const TrackerInfo &info = model_.rows()[row];
    for (const DetailRow &r : connectionDetailRows(info)) {
        out.append(QVariantMap{{QStringLiteral("key"), r.key},
                               {QStringLiteral("label"), r.label},
                               {QStringLiteral("value"), r.value},
                               {QStringLiteral("chains"), r.chains},
                               {QStringLiteral("chainList"), r.chains ? info.chains : QStringList()}});
    }
    return out;
}

// ---- ConnectionsViewState ----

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
    // Before set-up only the flag is stored. The fetch queued by onSetUp reads it, so a page
    // hidden early doesn't start polling until it is shown.
    if (!isSetUp() || closed())
        return;
    if (shown_)
        scheduleFetch();
    else
        pollTimer_.stop();
}

// After the current frame, like the first fetch.
void ConnectionsViewState::scheduleFetch() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Tested when the queued call runs, since the page may have been hidden or closed
            // after it was queued.
            if (!closed() && shown_)
                fetch();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> ConnectionsViewState::fetch() {
    // Taken before the wait, so the coroutine holds its own token when it resumes.
    const AliveToken alive = aliveToken();
    ++fetches_;
    // Stays unset when the request throws, which keeps the current rows. An empty list is
    // different: it is applied and clears them.
    std::optional<QList<TrackerInfo>> list;
    try {
        auto request = services_.fetchConnections();
        list = co_await std::move(request);
    } catch (...) {
        // An unreadable answer counts as no change, like one that is not an object.
    }
    // The page may have gone during the wait, so no member may be touched before this test.
    if (!stillAlive(alive))
        co_return;
    if (list)
        setTrackerInfos(std::move(*list));
    // Re-armed after every fetch, whatever the answer, while the page is shown.
    if (shown_ && !closed())
        pollTimer_.startSingleShot(pollInterval, [this] { scheduleFetch(); });
}

void ConnectionsViewState::closeAll() {
    // The close call is optional; when it isn't set, the list is still fetched.
    if (services_.closeConnections)
        services_.closeConnections();
    if (!closed())
        fetch();
}

void ConnectionsViewState::closeOne(const QString &id) {
    if (services_.closeConnection)
        services_.closeConnection(id);
    if (!closed())
        fetch();
}

// ---- RequestsViewState ----

RequestsViewState::RequestsViewState(QObject *parent) : TrackerPageState(parent) {}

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
    latest_ = p->requestsProvider().state().list();
    // Worked out before setTrackerInfos, whose stateChanged makes readers fetch the offset. With
    // 20 requests and an item height of 50 it is 1000.
    initialOffset_ = double(latest_.size()) * itemHeight();
    setTrackerInfos(latest_);
    // setTrackerInfos emits nothing for an unchanged list, so the offset is announced here in any
    // case.
    emit stateChanged();
    subscription_ =
        p->requestsProvider().listen([this](const std::optional<BoundedList<TrackerInfo>> &,
                                            const BoundedList<TrackerInfo> &next) { onBuffer(next.list()); });
}

void RequestsViewState::onDispose() {
    // The listener captures this, so it is released when the page is disposed of.
    subscription_ = {};
}

void RequestsViewState::onBuffer(QList<TrackerInfo> list) {
    // Stored at once, outside the throttle: if three lists arrive before update runs, it works
    // with the third.
    latest_ = std::move(list);
    const AliveToken alive = aliveToken();
    services_.throttlerRef().call(
        FunctionTag::requests,
        [this, alive] {
            if (stillAlive(alive))
                update();
        },
        throttleWindow);
}

void RequestsViewState::update() {
    // Compares with the unfiltered list in the state, so an active query doesn't make the same
    // data look new.
    if (closed() || latest_ == state().trackerInfos)
        return;
    const AliveToken alive = aliveToken();
    // After the current frame, and only while the page is still there.
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            if (!stillAlive(alive) || closed())
                return;
            // Counts the queued updates that ran, not the lists that arrived.
            ++updates_;
            // Reads latest_ now rather than a copy from when the call was queued, so a list that
            // came in between is included.
            setTrackerInfos(latest_);
        },
        Qt::QueuedConnection);
}

} // namespace kerravo
