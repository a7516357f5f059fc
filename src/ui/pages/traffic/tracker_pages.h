#pragma once

// The connections and requests pages: their filtered rows with fixed
// extents, the connections poll and the requests that follow the buffer.

#include "models/tracker_info.h"
#include "models/view_states.h"
#include "runtime/clock.h"
#include "state/providers/provider.h"
#include "ui/pages/traffic/traffic_rules.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// The rows a page shows: one per passing connection, every row of the same
// height, so the view places rows without measuring them.
class TrackerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its page.")
public:
    enum Role { IdRole = Qt::UserRole + 1, AddressRole, TimeAgoRole, SourceRole, ChainsRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rows with the same ids in the same order change in place; any other
    // list replaces them.
    void setRows(QList<TrackerInfo> rows, qint64 nowUs);
    const QList<TrackerInfo> &rows() const { return rows_; }

private:
    template <typename T, typename Same, typename Model>
    friend void slideRows(Model &model, QList<T> &rows, QList<T> next, Same same, bool refreshKept);
    QList<TrackerInfo> rows_;
    qint64 nowUs_ = 0;
};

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

class ConnectionsViewState : public TrackerPageState {
    Q_OBJECT
    QML_ELEMENT
    // Whether the page is on screen; the poll runs only then.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
public:
    static constexpr Clock::Duration pollInterval{1000};
    explicit ConnectionsViewState(QObject *parent = nullptr);

    QString emptyText() const override;
    QString detailTitle() const override;
    bool shown() const { return shown_; }
    void setShown(bool shown);
    bool pollArmed() const { return pollTimer_.isActive(); }
    int fetchesStarted() const { return fetches_; }

    // Closes every connection, then fetches the list again at once.
    Q_INVOKABLE void closeAll();
    // Closes one connection, then fetches the list again at once.
    Q_INVOKABLE void closeOne(const QString &id);

signals:
    void shownChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void scheduleFetch();
    QCoro::Task<> fetch();
    bool shown_ = true;
    int fetches_ = 0;
    ClockTimer pollTimer_;
};

class RequestsViewState : public TrackerPageState {
    Q_OBJECT
    QML_ELEMENT
    // Where the list opens: the far end, where the latest requests are.
    Q_PROPERTY(double initialOffset READ initialOffset NOTIFY stateChanged)
public:
    static constexpr Clock::Duration throttleWindow{300};
    explicit RequestsViewState(QObject *parent = nullptr);

    QString emptyText() const override;
    QString detailTitle() const override;
    double initialOffset() const { return initialOffset_; }
    int updatesApplied() const { return updates_; }

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void onBuffer(QList<TrackerInfo> list);
    void update();
    QList<TrackerInfo> latest_;
    Subscription subscription_;
    double initialOffset_ = 0;
    int updates_ = 0;
};

} // namespace kerravo
