#pragma once

// The connections and requests pages' shared state: their filtered rows with
// fixed extents, the query, the keywords and the automatic scroll.

#include "models/tracker_info.h"
#include "models/view_states.h"
#include "runtime/clock.h"
#include "state/providers/provider.h"
#include "ui/pages/traffic/tracker_list_model.h"
#include "ui/pages/traffic/traffic_rules.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// What the two pages share.
class TrackerPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A page's state is made by its view.")
    Q_PROPERTY(TrackerListModel *rows READ rows CONSTANT)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY stateChanged)
    Q_PROPERTY(bool autoScrollToEnd READ autoScrollToEnd NOTIFY stateChanged)
    Q_PROPERTY(double itemHeight READ itemHeight NOTIFY heightsChanged)
    Q_PROPERTY(double chipRowHeight READ chipRowHeight NOTIFY heightsChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY stateChanged)
    Q_PROPERTY(QString detailTitle READ detailTitle CONSTANT)

public:
    explicit TrackerPageState(QObject *parent = nullptr);

    TrackerListModel *rows() { return &model_; }
    int shownCount() const { return int(model_.rows().size()); }
    bool autoScrollToEnd() const { return state_.autoScrollToEnd; }
    double itemHeight() const { return connectionItemHeight(heights_); }
    double chipRowHeight() const { return connectionChipRowHeight(heights_); }
    virtual QString emptyText() const { return {}; }
    virtual QString detailTitle() const { return {}; }
    const TrackerInfosState &state() const { return state_; }

    Q_INVOKABLE void setTextHeights(double bodySmall, double bodyMedium, double bodyLarge);
    void setTextHeights(const TrafficTextHeights &heights);
    Q_INVOKABLE void setQuery(const QString &query);
    Q_INVOKABLE void setKeywords(const QStringList &keywords);
    Q_INVOKABLE void toggleAutoScroll();
    Q_INVOKABLE void stopAutoScroll();
    // The detail rows of a shown row: {label, value, chains (bool), chainList}.
    Q_INVOKABLE QVariantList detailRows(int row) const;

signals:
    void stateChanged();
    void heightsChanged();

protected:
    void setTrackerInfos(QList<TrackerInfo> list);
    void setState(TrackerInfosState next);
    TrafficServices services_;

private:
    void rebuild();
    // Both pages open with an empty filter and auto-scroll on.
    TrackerInfosState state_{{}, {}, {}, true};
    TrafficTextHeights heights_ = measuredTextHeights();
    TrackerListModel model_;
};

} // namespace kerravo
