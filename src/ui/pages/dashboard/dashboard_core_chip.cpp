/*
 * Maps the core's status string to the chip's text, tone and icon by comparing it on each read,
 * with no cached result. Any string other than "connected" and "connecting", the initial empty one
 * included, counts as not connected.
 */
#include "ui/pages/dashboard/dashboard_core_chip.h"

#include "l10n/app_messages.h"

namespace kerravo {

// One signal serves the whole set of properties, because each is derived from the status; an equal
// status emits nothing.
void DashboardCoreChip::setStatus(const QString &status) {
    if (status == status_)
        return;
    status_ = status;
    emit changed();
}

QString DashboardCoreChip::text() const {
    const AppMessages &m = appMessages();
    if (status_ == u"connected")
        return m.coreRunning();
    if (status_ == u"connecting")
        return m.coreConnecting();
    return m.coreNotConnected();
}

QString DashboardCoreChip::tone() const {
    if (status_ == u"connected")
        return QStringLiteral("primary");
    if (status_ == u"connecting")
        return QStringLiteral("warning");
    return QStringLiteral("danger");
}

QString DashboardCoreChip::icon() const {
    if (status_ == u"connected")
        return QStringLiteral("check_circle");
    if (status_ == u"connecting")
        return {};
    return QStringLiteral("error");
}

} // namespace kerravo
