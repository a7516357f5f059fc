#pragma once

// The node cards of one group in the proxies page's tab layout, with their
// selection, delays, labels and rates.

#include "models/app_state.h"
#include "models/view_states.h"
#include "runtime/lifetime.h"
#include "state/providers/provider.h"
#include "ui/pages/proxies/proxies_list_layout.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/snack.h"

#include <QAbstractListModel>
#include <QColor>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <vector>

namespace kerravo {

class ProviderContainer;

// The node cards of one group in the tab layout.
class ProxyGroupGridModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupChanged)
    Q_PROPERTY(QString groupType READ groupType NOTIFY groupChanged)
    Q_PROPERTY(QString testUrl READ testUrl NOTIFY groupChanged)
    Q_PROPERTY(int count READ count NOTIFY groupChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        TypeRole,
        KeyRole,
        DelayRole,
        SelectedRole,
        LabelsRole,
        RateRole,
        // The shared delay rule's band name, text and colour of the delay.
        DelayBandRole,
        DelayTextRole,
        DelayColorRole
    };

    explicit ProxyGroupGridModel(QObject *parent = nullptr);
    ~ProxyGroupGridModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString groupName() const { return groupName_; }
    void setGroupName(const QString &name);
    QString groupType() const;
    QString testUrl() const { return group_.testUrl.value_or(QString()); }
    int count() const { return int(group_.all.size()); }
    const Group &group() const { return group_; }

    Q_INVOKABLE void attach();
    Q_INVOKABLE void detach();
    // A tap on the card of node `row`.
    Q_INVOKABLE void tapNode(int row);
    // A tap on its delay area: the node's test starts; answers the snack
    // that says so, for the grid's state to post (no text: no such node).
    Snack testNode(int row);

    // Loads the panel's node tags once while none are held (the tag load of a
    // grid's start); completes when the load ended or timed out.
    static QCoro::Task<> loadNodeTags();

signals:
    void groupChanged();

private:
    void refresh();
    void onDelays(const DelayMap &before, const DelayMap &after);
    void onSelection();
    std::optional<QString> selectedName() const;

    QString groupName_;
    Group group_;
    std::optional<QString> selected_;
    std::vector<Subscription> subscriptions_;
    Lifetime lifetime_;
};

} // namespace kerravo
