/*
 * Binds the hooks of the traffic pages to the running application. The hooks built here forward to
 * the core controller, the clipboard, the desktop and the window's dialogs, mostly looking up
 * their target at the moment of the call. The accessors return an object put into the struct or
 * else the process-wide one. Both dialog helpers go through the showDialog hook, so replacing that
 * one hook redirects them too.
 */
#include "ui/pages/traffic/traffic_services.h"

#include "core/core_controller.h"
#include "l10n/app_messages.h"
#include "runtime/diagnostic_logger.h"
#include "runtime/simple_logger.h"
#include "state/app_path.h"
#include "state/debouncer.h"
#include "state/providers/provider_container.h"
#include "ui/shell/message_manager.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/web_address.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

namespace kerravo {

Throttler &TrafficServices::throttlerRef() const {
    return throttler ? *throttler : Throttler::instance();
}
// Returns a pointer, unlike its neighbours, because there may be no current container; callers
// have to test for null.
ProviderContainer *TrafficServices::providersPtr() const {
    return providers ? providers : ProviderContainer::current();
}
DiagnosticLogger &TrafficServices::diagnosticRef() const {
    return diagnostic ? *diagnostic : DiagnosticLogger::instance();
}
SimpleLogger &TrafficServices::simpleLoggerRef() const {
    return simpleLogger ? *simpleLogger : SimpleLogger::instance();
}

namespace {

// This platform has no share sheet: a text goes to the mail client as a
// draft with its subject, a file is shown in the file manager.
QString desktopShareText(const QString &text, const QString &subject) {
    // Builds a mailto address whose subject and body are query items. An empty return means the
    // desktop accepted the address, not that a mail was sent.
    QUrl mail(QStringLiteral("mailto:"));
    QUrlQuery query;
    // QUrlQuery expects percent-encoded input. Encoding first keeps characters such as "&", "+"
    // and "%" part of the text: "a&b" travels as "a%26b" and does not start a new item.
    query.addQueryItem(QStringLiteral("subject"), QString::fromUtf8(QUrl::toPercentEncoding(subject)));
    query.addQueryItem(QStringLiteral("body"), QString::fromUtf8(QUrl::toPercentEncoding(text)));
    mail.setQuery(query);
    if (!QDesktopServices::openUrl(mail))
        return appMessages().shareNoApplication();
    return {};
}

// Opens the folder that holds the file, since absolutePath leaves out the file name. Subject and
// text have no use here and stay unnamed; they are there to fit the hook's signature.
QString desktopShareFile(const QString &path, const QString &, const QString &) {
    const QFileInfo info(path);
    if (!info.exists())
        return appMessages().logFileMissing();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath())))
        return appMessages().shareNoFileViewer();
    return {};
}

// Designated initialisers must follow the order in which the struct declares its members, so a new
// hook goes in the same place in both. The object pointers are not set and stay null, which makes
// the accessors choose the process-wide objects.
TrafficServices applicationServices() {
    return TrafficServices{
        .fetchConnections = [] { return CoreController::instance().fetchConnections(); },
        .closeConnection = [](const QString &id) { CoreController::instance().closeConnection(id); },
        .closeConnections = [] { CoreController::instance().closeConnections(); },
        .updateGeoData =
            [](UpdateGeoDataParams params) {
                return CoreController::instance().updateGeoData(std::move(params));
            },
        .homeDir = [] { return CoreController::instance().homeDir(); },
        .downloadDir = [] { return AppPath::instance().downloadDirPath(); },
        .copyText = copyToClipboard,
        .shareText = desktopShareText,
        .shareFile = desktopShareFile,
        .showMessage = [](const QString &text) { showAppMessage(text); },
        .showDialog = windowDialogs(),
        .setLoading =
            [](bool on) {
                // Without a container there is no flag to set, and the call does nothing.
                if (ProviderContainer *p = ProviderContainer::current())
                    p->loadingProvider().setValue(on);
            },
        .diagnosticLog =
            [](const QString &tag, const QString &message, bool error) {
                diagnosticLog(tag, message, error ? DiagnosticLogLevel::error : DiagnosticLogLevel::info);
            },
        .appLog = [](const QString &tag,
                     const QString &message) { SimpleLogger::instance().info(tag, message); },
    };
}

} // namespace

TrafficServices TrafficServices::application() {
    return applicationServices();
}

void TrafficServices::showTip(QString title, QString message) const {
    // The common tip: Confirm and Cancel, either closes it.
    QCoro::Task<std::optional<bool>> showing =
        showTipThrough(showDialog, std::move(message), std::move(title), QString(), true);
}

QCoro::Task<bool> TrafficServices::confirmClear() const {
    const std::optional<bool> answer =
        co_await showTipThrough(showDialog, appMessages().logClearConfirm(), appMessages().logClearTitle());
    // A dialog that closes without an answer counts as a refusal, so nothing is cleared by
    // accident.
    co_return answer.value_or(false);
}

} // namespace kerravo
