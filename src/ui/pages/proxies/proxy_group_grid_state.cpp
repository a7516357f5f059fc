/*
 * Passes a group name on only when it differs, and posts the snack of a node test unless its text
 * is empty.
 */
#include "ui/pages/proxies/proxy_group_grid_state.h"

namespace kerravo {

void ProxyGroupGridState::setGroupName(const QString &name) {
    if (name == nodes_.groupName())
        return;
    nodes_.setGroupName(name);
    emit groupNameChanged();
}

void ProxyGroupGridState::testNode(int row) {
    const Snack snack = nodes_.testNode(row);
    if (!snack.text.isEmpty())
        postSnack(snack);
}

} // namespace kerravo
