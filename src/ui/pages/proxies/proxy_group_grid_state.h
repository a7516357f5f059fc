#pragma once

// The state of one group's node grid in the proxies page's tab layout: the
// cards' model, followed while the grid is shown, and the taps on a card or
// its delay, whose snack goes out through the page state's one snack path.

#include "ui/pages/proxies/proxy_group_grid_model.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class ProxyGroupGridState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged)
    Q_PROPERTY(ProxyGroupGridModel *nodes READ nodes CONSTANT)

public:
    using PageState::PageState;
    ~ProxyGroupGridState() override { dispose(); }

    QString groupName() const { return nodes_.groupName(); }
    void setGroupName(const QString &name);
    ProxyGroupGridModel *nodes() { return &nodes_; }

    Q_INVOKABLE void tapNode(int row) { nodes_.tapNode(row); }
    Q_INVOKABLE void testNode(int row);

signals:
    void groupNameChanged();

protected:
    void onSetUp() override { nodes_.attach(); }
    void onDispose() override { nodes_.detach(); }

private:
    ProxyGroupGridModel nodes_;
};

} // namespace kerravo
