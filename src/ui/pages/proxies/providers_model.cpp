/*
 * Shows the external providers to QML and runs the core's work on them: updating all, syncing one
 * and uploading a file's content. The operations write records into the shared provider list, and
 * the listener set up here copies that list back into the model, so the rows change by this one
 * path. Around each core call an update marks the record as updating and afterwards replaces it
 * with the core's fresh one. Each operation ends by asking for a debounced update of the proxy
 * groups.
 */
#include "providers_model.h"

#include "l10n/app_messages.h"
#include "models/traffic.h"
#include "runtime/clock.h"
#include "state/app_controller.h"
#include "state/providers/provider_container.h"
#include "ui/pages/proxies/proxies_actions.h"
#include "ui/pages/traffic/traffic_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace kerravo {

namespace {

// Looked up at each call instead of being cached in this file.
const ProxiesPageServices &services() {
    return ProxiesServices::current();
}

QCoro::Task<QString> coreUpdateProvider(QString name) {
    return services().updateExternalProvider(std::move(name));
}

QCoro::Task<std::optional<ExternalProvider>> coreGetProvider(QString name) {
    return services().getExternalProvider(std::move(name));
}

QCoro::Task<QString> coreSideLoad(QString name, QString data) {
    return services().sideLoadExternalProvider(std::move(name), std::move(data));
}

QString providersFolder() {
    return services().providersDir();
}

QString downloadFolder() {
    return services().downloadDir();
}

void setProvider(const std::optional<ExternalProvider> &provider) {
    if (ProviderContainer *p = proxiesProviders())
        p->providersProvider().setProvider(provider);
}

// Returns a copy of the first match, which the caller may alter and hand to setProvider(); nothing
// is found before the providers exist.
std::optional<ExternalProvider> providerNamed(const QString &name) {
    if (ProviderContainer *p = proxiesProviders())
        for (const ExternalProvider &e : p->providersProvider().state())
            if (e.name == name)
                return e;
    return std::nullopt;
}

void updateGroupsDebounce() {
    services().updateGroupsDebounce();
}

// The core's fresh record; without one the local copy stops showing that
// it updates, so its ring does not spin until the list is reloaded.
QCoro::Task<> refreshProvider(QString name) {
    // An exception from the core passes through to the caller, which then has to clear the
    // updating mark itself.
    std::optional<ExternalProvider> fresh = co_await coreGetProvider(name);
    if (!fresh) {
        fresh = providerNamed(name);
        if (fresh)
            fresh->isUpdating = false;
    }
    setProvider(fresh);
}

QString sizeText(qint64 bytes) {
    const TrafficShow show = TrafficShow::fromBytes(double(bytes));
    return show.value + show.unit;
}

} // namespace

QString providerDetailLine(const ExternalProvider &provider, qint64 nowUs) {
    QString line = timeAgoText(nowUs, provider.updateAt.microsSinceEpoch);
    if (provider.count != 0)
        line += QStringLiteral("  ·  ") + appMessages().providerEntryCount(provider.count);
    return line;
}

QString providerSubscriptionLine(const ExternalProvider &provider) {
    const auto &info = provider.subscriptionInfo;
    // Without a total there is no quota to measure against, so the line stays empty.
    if (!info || info->total == 0)
        return QString();
    const qint64 used = info->upload + info->download;
    // The expiry is in seconds and Qt wants milliseconds: 86400 becomes 86400000, one day after
    // the epoch. Zero stands for no expiry.
    const QString expiry = info->expire != 0 ? QDateTime::fromMSecsSinceEpoch(info->expire * 1000)
                                                   .toLocalTime()
                                                   .toString(QStringLiteral("yyyy-MM-dd"))
                                             : appMessages().infiniteTime();
    return sizeText(used) + QStringLiteral(" / ") + sizeText(info->total) + QStringLiteral(" · ") + expiry;
}

// Tells whether a path, absolute or relative to the folder, leads to a place below it; the folder
// itself does not count. With the folder /data/p, "../x" cleans to /data/x and is refused.
bool pathIsInside(const QString &path, const QString &folder) {
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString target = QDir::cleanPath(QDir(base).absoluteFilePath(path));
    // A link inside the folder may point anywhere: compare where it leads.
    const QString realBase = QFileInfo(base).canonicalFilePath();
    // The canonical path of a missing file is empty, so for anything but a link the parent
    // directory is resolved and the file name appended. If that directory is missing too, the
    // cleaned path is compared as it stands. A link that leads nowhere resolves to nothing and is
    // refused below.
    const QFileInfo targetInfo(target);
    const QString realDir = QFileInfo(targetInfo.absolutePath()).canonicalFilePath();
    const QString resolved =
        targetInfo.isSymLink()
            ? targetInfo.canonicalFilePath()
            : (realDir.isEmpty() ? target : realDir + QLatin1Char('/') + targetInfo.fileName());
    // The added slash makes the match end at a folder boundary; without it /data/pq/x would pass
    // as inside /data/p.
    const QString root = realBase.isEmpty() ? base : realBase;
    return !resolved.isEmpty() && resolved.startsWith(root + QLatin1Char('/'));
}

ProvidersModel::ProvidersModel(QObject *parent) : PageState(parent) {}

ProvidersModel::~ProvidersModel() {
    dispose();
    subscriptions_.clear();
}

void ProvidersModel::onSetUp() {
    ProviderContainer *p = proxiesProviders();
    if (!p)
        return;
    // The callback holds a bare pointer to this model, so the subscription must not outlast it;
    // disposal and the destructor both clear the list.
    subscriptions_.push_back(p->providersProvider().listen(
        [this](const auto &, const QList<ExternalProvider> &list) {
            providers_ = list;
            emit providersChanged();
        },
        true));
}

void ProvidersModel::onDispose() {
    subscriptions_.clear();
}

QVariantList ProvidersModel::rows(const QString &type) const {
    // Read once, so the ages in all rows are measured from the same instant.
    const qint64 now = services().clockRef().nowUs();
    QVariantList out;
    for (const ExternalProvider &e : providers_) {
        if (e.type != type)
            continue;
        const auto &info = e.subscriptionInfo;
        // Use can exceed the quota, hence the cap: 30 of 100 gives 0.3, 120 of 100 gives 1.
        // Without a positive total it is 0, which also avoids the division.
        const double progress =
            info && info->total > 0
                ? std::min(1.0, double(info->upload + info->download) / double(info->total))
                : 0;
        out << QVariantMap{{QStringLiteral("name"), e.name},
                           {QStringLiteral("detail"), providerDetailLine(e, now)},
                           {QStringLiteral("subscription"), providerSubscriptionLine(e)},
                           {QStringLiteral("progress"), progress},
                           {QStringLiteral("isHttp"), e.vehicleType == QLatin1String("HTTP")},
                           {QStringLiteral("isUpdating"), e.isUpdating}};
    }
    return out;
}

QCoro::Task<> ProvidersModel::runUpdateAll() {
    const AliveToken alive = aliveToken();
    ProviderContainer *p = proxiesProviders();
    // A copy, as the runs below change the shared list while they are under way.
    const QList<ExternalProvider> list = p ? p->providersProvider().state() : QList<ExternalProvider>();
    std::vector<QCoro::Task<QString>> runs;
    // Each task starts when it is called, so the updates overlap instead of queueing. The provider
    // is a parameter and not a capture: the closure is a temporary that is gone once the statement
    // ends, while parameters live on in the coroutine frame.
    for (const ExternalProvider &provider : list)
        runs.push_back([](ExternalProvider e) -> QCoro::Task<QString> {
            QString line;
            ExternalProvider marked = e;
            marked.isUpdating = true;
            setProvider(marked);
            try {
                const QString answer = co_await coreUpdateProvider(e.name);
                if (!answer.isEmpty())
                    line = e.name + QStringLiteral(": ") + answer + QStringLiteral(" \n");
            } catch (const std::exception &error) {
                // One provider's failure is its own line; the others go on.
                line =
                    e.name + QStringLiteral(": ") + QString::fromUtf8(error.what()) + QStringLiteral(" \n");
            }
            try {
                // Runs after a failed update as well, since the record was marked as updating
                // above. If the refresh itself throws, the copy from the start of the run is
                // written back with the mark off.
                co_await refreshProvider(e.name);
            } catch (const std::exception &) {
                ExternalProvider cleared = e;
                cleared.isUpdating = false;
                setProvider(cleared);
            }
            co_return line;
        }(provider));
    QString message;
    // Awaited in list order, so the message keeps that order whichever update finishes first.
    for (auto &run : runs) {
        const QString line = co_await run;
        message += line;
    }
    // Asked for even when the page has closed meanwhile, as the providers have changed anyway;
    // only the tip depends on the page still being there.
    updateGroupsDebounce();
    if (stillAlive(alive) && !message.isEmpty())
        proxiesShowTip(appMessages().tip(), message);
}

QCoro::Task<> ProvidersModel::runSync(QString name) {
    std::optional<QString> failure;
    try {
        // A name missing from the list is not marked, but the core is still asked to update it.
        if (std::optional<ExternalProvider> e = providerNamed(name)) {
            e->isUpdating = true;
            setProvider(e);
        }
        const QString answer = co_await coreUpdateProvider(name);
        // A non-empty answer is the core's error text and is handled like a thrown failure.
        if (!answer.isEmpty())
            failure = answer;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        proxiesLog(QStringLiteral("sync ===> ") + *failure);
        proxiesShowTip(appMessages().tip(), *failure);
    }
    try {
        co_await refreshProvider(name);
    } catch (const std::exception &) {
        // Looked up again instead of reusing the copy from before the waits, so other changes made
        // meanwhile are kept and a provider that has left the list is not put back.
        if (std::optional<ExternalProvider> e = providerNamed(name)) {
            e->isUpdating = false;
            setProvider(e);
        }
    }
    updateGroupsDebounce();
}

void ProvidersModel::upload(const QString &name) {
    // The name travels with the request because uploadFile() needs it together with the chosen
    // file.
    emit chooseUploadFile(name, QUrl::fromLocalFile(downloadFolder()));
}

void ProvidersModel::uploadFile(const QString &name, const QUrl &file) {
    std::optional<QByteArray> content;
    QFile picked(file.toLocalFile());
    // With no file chosen, or one that does not open, the content stays unset and uploadContent()
    // skips the storing. An empty but readable file counts as content and goes on.
    if (!file.isEmpty() && picked.open(QIODevice::ReadOnly))
        content = picked.readAll();
    uploadContent(name, std::move(content));
}

QCoro::Task<> ProvidersModel::uploadContent(QString name, std::optional<QByteArray> content) {
    std::optional<QString> failure;
    try {
        const std::optional<ExternalProvider> provider = providerNamed(name);
        if (provider && content && provider->path && !provider->path->isEmpty()) {
            const QString folder = providersFolder();
            const QString target = QDir::cleanPath(QDir(folder).absoluteFilePath(*provider->path));
            // Checked before the core sees the content: the path comes from the provider's record
            // and must not direct the write outside the folder.
            if (folder.isEmpty() || !pathIsInside(*provider->path, folder))
                throw std::runtime_error("the provider's file lies outside the providers folder");
            // Stateless decoding treats a character cut off at the end as an error instead of
            // waiting for more input.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = utf8.decode(*content);
            if (utf8.hasError())
                throw std::runtime_error("the file is not UTF-8 text");
            // The core checks the content first; a rejected file leaves the
            // provider's own file as it was.
            const QString answer = co_await coreSideLoad(name, text);
            if (!answer.isEmpty())
                throw std::runtime_error(answer.toStdString());
            QDir().mkpath(QFileInfo(target).absolutePath());
            // QSaveFile writes to a temporary file and puts it in place on commit, so a failed or
            // short write leaves the old file intact. The original bytes are written, not the
            // decoded text.
            QSaveFile file(target);
            if (!file.open(QIODevice::WriteOnly) || file.write(*content) != content->size() || !file.commit())
                throw std::runtime_error(appMessages().cannotWriteFile(target).toStdString());
            std::optional<ExternalProvider> fresh = co_await coreGetProvider(name);
            setProvider(fresh);
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Failures of the checks, the core and the write all arrive here as one text, which is logged
    // and shown once.
    if (failure) {
        proxiesLog(QStringLiteral("upload ===> ") + *failure);
        proxiesShowMessage(*failure);
    }
    updateGroupsDebounce();
}

} // namespace kerravo
