#pragma once

// The requests page: the requests that follow the buffer, newest first.

#include "models/tracker_info.h"
#include "models/view_states.h"
#include "runtime/clock.h"
#include "state/providers/provider.h"
#include "ui/pages/traffic/tracker_page_state.h"
#include "ui/pages/traffic/traffic_rules.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class RequestsViewState : public TrackerPageState {
    Q_OBJECT
    QML_ELEMENT
    // Where the list opens: the top, where the latest requests are.
    Q_PROPERTY(double initialOffset READ initialOffset NOTIFY stateChanged)
    // Whether the page is on screen. While it is not, the rows wait: the
    // requests that came meanwhile are shown at once when it comes back.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
public:
    static constexpr Clock::Duration throttleWindow{300};
    explicit RequestsViewState(QObject *parent = nullptr);
    ~RequestsViewState() override { dispose(); }

    QString emptyText() const override;
    QString detailTitle() const override;
    double initialOffset() const { return initialOffset_; }
    int updatesApplied() const { return updates_; }
    bool shown() const { return shown_; }
    void setShown(bool shown);

signals:
    void shownChanged();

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
    bool shown_ = true;
};

} // namespace kerravo
