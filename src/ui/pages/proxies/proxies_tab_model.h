#pragma once

// The tab layout of the proxies page: the tab state (groups filtered by the
// page's query, the current group, card type and columns), the tab
// selection kept in step with the profile's current group.

#include "models/app_state.h"
#include "models/view_states.h"
#include "runtime/lifetime.h"
#include "state/providers/provider.h"
#include "ui/pages/proxies/proxies_list_layout.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QColor>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <vector>

namespace kerravo {

class ProviderContainer;

// The tab state the providers give now.
ProxiesTabState computeProxiesTabState(ProviderContainer &providers);

class ProxiesTabModel : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QStringList groupNames READ groupNames NOTIFY groupsChanged)
    Q_PROPERTY(bool hasGroups READ hasGroups NOTIFY groupsChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(QString currentGroupName READ currentGroupName NOTIFY currentGroupNameChanged)
    Q_PROPERTY(int columns READ columns NOTIFY layoutChanged)
    Q_PROPERTY(QString cardType READ cardType NOTIFY layoutChanged)
    Q_PROPERTY(double cardHeight READ cardHeight NOTIFY layoutChanged)

public:
    explicit ProxiesTabModel(QObject *parent = nullptr);
    ~ProxiesTabModel() override;

    QStringList groupNames() const { return names_; }
    bool hasGroups() const { return !names_.isEmpty(); }
    // -1 while there is no controller (no groups).
    int currentIndex() const { return currentIndex_; }
    QString currentGroupName() const { return state_.currentGroupName.value_or(QString()); }
    int columns() const { return int(state_.columns); }
    QString cardType() const;
    double cardHeight() const { return proxyCardHeight(state_.proxyCardType, heights_); }
    const ProxiesTabState &tabState() const { return state_; }

    Q_INVOKABLE void setTextHeights(double titleMedium, double bodyMedium, double bodySmall,
                                    double labelSmall);
    // The strip or a swipe moved to tab `index`.
    Q_INVOKABLE void selectIndex(int index);
    // The group chooser's chip: moves the tabs and stores the group.
    Q_INVOKABLE void chooseGroup(const QString &name);
    Q_INVOKABLE QString storageKey(const QString &groupName) const;

signals:
    void groupsChanged();
    void currentIndexChanged();
    void currentGroupNameChanged();
    void layoutChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void refresh();
    void handleIndex(int index);

    ProxiesTabState state_;
    QStringList names_;
    int currentIndex_ = -1;
    ListTextHeights heights_ = defaultListTextHeights();
    std::vector<Subscription> subscriptions_;
};

} // namespace kerravo
