#pragma once

// The update check at start: when the setting is on, the panel's release is
// asked for and, when newer than the running version, offered in a dialog
// whose Confirm opens the download address.

#include "models/json.h"
#include "runtime/required.h"
#include "ui/widgets/dialogs.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kerravo {

// The start-up's update check; every hook is the application's
// (`SettingsServices::autoUpdateCheck(parts)`).
struct AutoUpdateCheck {
    // The autoCheckUpdate setting.
    Required<bool()> enabled;
    // The release map {"tag_name", "body", "download_url"} of a newer
    // version, else none.
    Required<QCoro::Task<std::optional<nlohmann::json>>()> checkForRelease;
    // The offer, a tip dialog whose Confirm opens the download: the window's
    // `Dialogs` in the application.
    DialogHook showDialog;
    Required<void(const QUrl &)> openUrl;
};

// The dialog's text: the tag line, then one "- note" line per note.
QString newVersionText(const nlohmann::json &release);

QCoro::Task<> runAutoUpdateCheck(AutoUpdateCheck check);

} // namespace kerravo
