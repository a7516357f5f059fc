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

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QUrlQuery>

namespace kerravo {

Throttler &TrafficServices::throttlerRef() const {
    return throttler ? *throttler : Throttler::instance();
}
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
    QUrl mail(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QString::fromUtf8(QUrl::toPercentEncoding(subject)));
    query.addQueryItem(QStringLiteral("body"), QString::fromUtf8(QUrl::toPercentEncoding(text)));
    mail.setQuery(query);
    if (!QDesktopServices::openUrl(mail))
        return appMessages().shareNoApplication();
    return {};
}

QString desktopShareFile(const QString &path, const QString &, const QString &) {
    const QFileInfo info(path);
    if (!info.exists())
        return appMessages().logFileMissing();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath())))
        return appMessages().shareNoFileViewer();
    return {};
}

TrafficServices applicationServices() {
    TrafficServices s{.showDialog = windowDialogs()};
    s.fetchConnections = [] { return CoreController::instance().fetchConnections(); };
    s.closeConnection = [](const QString &id) { CoreController::instance().closeConnection(id); };
    s.closeConnections = [] { CoreController::instance().closeConnections(); };
    s.updateGeoData = [](UpdateGeoDataParams params) {
        return CoreController::instance().updateGeoData(std::move(params));
    };
    s.homeDir = [] { return CoreController::instance().homeDir(); };
    s.downloadDir = [] { return AppPath::instance().downloadDirPath(); };
    s.copyText = [](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    s.shareText = desktopShareText;
    s.shareFile = desktopShareFile;
    s.showMessage = [](const QString &text) { showAppMessage(text); };
    s.setLoading = [](bool on) {
        if (ProviderContainer *p = ProviderContainer::current())
            p->loadingProvider().setValue(on);
    };
    s.diagnosticLog = [](const QString &tag, const QString &message, bool error) {
        diagnosticLog(tag, message, error ? DiagnosticLogLevel::error : DiagnosticLogLevel::info);
    };
    s.appLog = [](const QString &tag, const QString &message) {
        SimpleLogger::instance().info(tag, message);
    };
    return s;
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
    co_return answer.value_or(false);
}

} // namespace kerravo
