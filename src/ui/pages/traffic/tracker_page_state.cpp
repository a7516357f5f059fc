/*
 * Keeps the record behind a tracker page (full list, query, keywords, automatic scroll) and
 * derives the visible rows from it. The setters copy the record with one field changed and pass it
 * to setState, which ignores an equal record and otherwise rebuilds the rows and emits
 * stateChanged. Text heights are kept apart and have their own signal.
 */
#include "ui/pages/traffic/tracker_page_state.h"

#include "l10n/app_messages.h"
#include "state/debouncer.h"
#include "state/providers/provider_container.h"
#include "ui/pages/traffic/list_diff.h"
#include "ui/pages/traffic/state_edit.h"

#include <QMetaObject>

namespace kerravo {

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
    // An equal record stops here: no filtering, no signal, and the row ages stay as they were.
    if (next == state_)
        return;
    state_ = std::move(next);
    rebuild();
}

void TrackerPageState::rebuild() {
    // state_ keeps the unfiltered list, so loosening the query or keywords brings rows back
    // without new data.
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
    // Calling this with scrolling already off avoids copying and comparing the record.
    if (state_.autoScrollToEnd)
        setState(withField(state_, &TrackerInfosState::autoScrollToEnd, false));
}

QVariantList TrackerPageState::detailRows(int row) const {
    QVariantList out;
    if (row < 0 || row >= model_.rows().size())
        return out;
    // The row counts within the filtered rows, not within state_.trackerInfos.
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

} // namespace kerravo
