#pragma once

// The connections page: the connections poll while it is shown, and closing
// one or all of them.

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

class ConnectionsViewState : public TrackerPageState {
    Q_OBJECT
    QML_ELEMENT
    // Whether the page is on screen; the poll runs only then.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
public:
    static constexpr Clock::Duration pollInterval{1000};
    explicit ConnectionsViewState(QObject *parent = nullptr);
    ~ConnectionsViewState() override { dispose(); }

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

} // namespace kerravo
