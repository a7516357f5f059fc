#pragma once

// The panel addresses of a client with no panel behind it: no address is
// current or can be found, no host is the panel's.

#include "state/profiles/profile_download.h"
#include "state/profiles/profile_error.h"

namespace kerravo::test {

inline PanelAddresses noPanel() {
    return PanelAddresses{
        .current = [] { return std::optional<QString>(); },
        .getBaseUrl = []() -> QCoro::Task<QString> {
            throw ProfileError(QStringLiteral("no panel"));
            co_return QString();
        },
        .urlList = [](std::optional<QString>) -> QCoro::Task<QStringList> { co_return QStringList(); },
        .forceSwitch = [](const QString &) {},
        .isPanelHost = [](const QString &) { return false; },
    };
}

} // namespace kerravo::test
