#pragma once

// The home page's module configuration: which optional modules it shows, in
// which order, read from the preferences in the foreground.

#include "ui/pages/dashboard/dashboard_modules.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class DashboardLifecycle;

class DashboardModuleConfig {
public:
    // `readBool` reads the preferences store's Bool entries and may throw.
    using ReadBool = std::function<std::optional<bool>(const QString &key)>;

    DashboardModuleConfig(DashboardLifecycle &lifecycle, ReadBool readBool);

    const ModuleVisibility &visibility() const { return visibility_; }
    QStringList visibleModules() const { return visibleDashboardModules(visibility_); }
    // The modules below the fixed sections, in order: {id, url}.
    QVariantList modules() const;
    // The module document of an id, empty when it is not in the build.
    static QString moduleUrl(const QString &id);

    // Reads the map anew, in the foreground only (or whenever the page comes
    // on screen: `evenInBackground`); a failed read keeps it.
    QCoro::Task<> load(bool evenInBackground = false);

private:
    DashboardLifecycle &lifecycle_;
    ReadBool readBool_;
    ModuleVisibility visibility_ = initialModuleVisibility();
};

} // namespace kerravo
