#pragma once

// What the traffic pages reach outside themselves, as plain functions: the
// core's connections and geo data, the clipboard, the system's share
// facility, messages and dialogs. The start-up installs the application's
// (`TrafficServices::application()`) in `PageServices<TrafficServices>`;
// tests override them.

#include "core/core_params.h"
#include "models/tracker_info.h"
#include "runtime/clock.h"
#include "runtime/required.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_services.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace kerravo {

class DiagnosticLogger;
class ProviderContainer;
class SimpleLogger;
class Throttler;

// Every hook is the running application's (`application()`); tests start
// from `test::quiet<TrafficServices>()` and put their own in its place.
struct TrafficServices {
    // None when the core's answer is not a JSON object.
    Required<QCoro::Task<std::optional<QList<TrackerInfo>>>()> fetchConnections;
    Required<void(const QString &id)> closeConnection;
    Required<void()> closeConnections;
    // The core's reply text; empty means the download succeeded.
    Required<QCoro::Task<QString>(UpdateGeoDataParams)> updateGeoData;
    // The folder the core keeps its geo files in.
    Required<QString()> homeDir;
    // The downloads folder the save dialog opens in.
    Required<QString()> downloadDir;
    Required<void(const QString &text)> copyText;
    // The system's share facility: a text with a subject, a file with a
    // subject and a text; each answers empty when done, else the failure.
    Required<QString(const QString &text, const QString &subject)> shareText;
    Required<QString(const QString &path, const QString &subject, const QString &text)> shareFile;
    // An in-app message.
    Required<void(const QString &text)> showMessage;
    // The pages' tip dialogs (a failure, the export's success, the clear
    // confirmation): the window's `Dialogs` in the application.
    DialogHook showDialog;
    // The global loading flag of a guarded task.
    Required<void(bool)> setLoading;
    // A diagnostic entry and an application-log line under a tag.
    Required<void(const QString &tag, const QString &message, bool error)> diagnosticLog;
    Required<void(const QString &tag, const QString &message)> appLog;
    // Null: the process-wide ones.
    Clock *clock = nullptr;
    Throttler *throttler = nullptr;
    ProviderContainer *providers = nullptr;
    DiagnosticLogger *diagnostic = nullptr;
    SimpleLogger *simpleLogger = nullptr;

    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }
    Throttler &throttlerRef() const;
    ProviderContainer *providersPtr() const;
    DiagnosticLogger &diagnosticRef() const;
    SimpleLogger &simpleLoggerRef() const;

    // The application's services.
    static TrafficServices application();

    // A tip with only Confirm, through `showDialog`; nothing waits for it.
    void showTip(QString title, QString message) const;
    // The clear confirmation: true only for Confirm.
    QCoro::Task<bool> confirmClear() const;
};

} // namespace kerravo
