/*
 * Serves a list of geo data files to a view, one row per entry of geoItems(), with addresses and
 * file details worked out on each data() call instead of being stored. Addresses come from the
 * clash configuration and file details from the home folder, so a dataChanged signal is enough to
 * show a change in either. setUp subscribes to the address part of the configuration, and dispose
 * drops that subscription and ends the lifetime that running downloads check. submitUrl writes an
 * edited address back to the configuration, while syncTask runs a download and marks its row in
 * updating_ meanwhile.
 */
#include "ui/pages/traffic/resources_view_state.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"
#include "models/clash_config.h"
#include "models/json.h"
#include "models/traffic.h"
#include "state/providers/provider_container.h"

#include <QDir>
#include <QFileInfo>

namespace kerravo {

ResourcesViewState::ResourcesViewState(QObject *parent)
    : QAbstractListModel(parent), services_(PageServices<TrafficServices>::current()) {}

ResourcesViewState::~ResourcesViewState() {
    dispose();
}

int ResourcesViewState::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(geoItems().size());
}

QString ResourcesViewState::urlOf(const QString &key) const {
    ProviderContainer *p = services_.providersPtr();
    if (!p)
        return {};
    // The lookup goes through the JSON form, so the key has to match a JSON field name; an absent
    // or non-string field gives an empty address.
    const ordered_json urls = p->patchClashConfigProvider().state().geoXUrl.toJson();
    const auto found = urls.find(toStd(key));
    if (found == urls.end() || !found->is_string())
        return {};
    return fromStd(found->get<std::string>());
}

QString ResourcesViewState::defaultUrlOf(const QString &key) {
    // A default-constructed record supplies the defaults, so the result doesn't depend on the
    // current configuration.
    const ordered_json urls = GeoXUrl{}.toJson();
    const auto found = urls.find(toStd(key));
    if (found == urls.end() || !found->is_string())
        return {};
    return fromStd(found->get<std::string>());
}

QString ResourcesViewState::fileInfoLine(const GeoItem &item) const {
    const QString home = services_.homeDir();
    if (home.isEmpty())
        return {};
    const QFileInfo info(QDir(home).filePath(item.fileName));
    if (!info.exists() || !info.isFile()) {
        // The core downloads the country database and the geosite list
        // itself when its rules name them.
        const bool fetched = item.key == QLatin1String("mmdb") || item.key == QLatin1String("geosite");
        return fetched ? appMessages().geoFileMissingFetched() : appMessages().geoFileMissing();
    }
    // Milliseconds become microseconds to match nowUs(): 2,000 ms turns into 2,000,000 us.
    const qint64 modifiedUs = info.lastModified().toMSecsSinceEpoch() * 1000;
    return trafficText(info.size()) + QStringLiteral("  ·  ") +
           lastUpdatedText(services_.clockRef().nowUs(), modifiedUs);
}

QVariant ResourcesViewState::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= geoItems().size())
        return {};
    const GeoItem &item = geoItems()[index.row()];
    switch (role) {
    case LabelRole:
        return item.label;
    case KeyRole:
        return item.key;
    case FileNameRole:
        return item.fileName;
    case UrlRole:
        return urlOf(item.key);
    case InfoRole:
        return fileInfoLine(item);
    case UpdatingRole:
        return updating_.contains(index.row());
    case DefaultUrlRole:
        return defaultUrlOf(item.key);
    default:
        return {};
    }
}

QHash<int, QByteArray> ResourcesViewState::roleNames() const {
    return {{LabelRole, "label"},          {KeyRole, "key"},
            {FileNameRole, "fileName"},    {UrlRole, "url"},
            {InfoRole, "fileInfo"},        {UpdatingRole, "isUpdating"},
            {DefaultUrlRole, "defaultUrl"}};
}

void ResourcesViewState::setUp() {
    ProviderContainer *p = services_.providersPtr();
    // A repeated call keeps the active subscription. Without a container nothing is subscribed, so
    // a later call can still do it.
    if (!p || subscription_.isActive())
        return;
    // Rows redraw when the configuration's addresses change.
    subscription_ = p->patchClashConfigProvider().select(
        [](const ClashConfig &config) { return config.geoXUrl; },
        std::function<void(const std::optional<GeoXUrl> &, const GeoXUrl &)>(
            [this](const std::optional<GeoXUrl> &, const GeoXUrl &) { refresh(); }));
}

void ResourcesViewState::dispose() {
    subscription_ = {};
    lifetime_.end();
}

void ResourcesViewState::refresh() {
    // An empty list has no last row: the end index would be row -1.
    if (!geoItems().isEmpty())
        emit dataChanged(index(0), index(int(geoItems().size()) - 1));
}

void ResourcesViewState::refreshRow(int row) {
    emit dataChanged(index(row), index(row));
}

void ResourcesViewState::submitUrl(int row, const QVariant &answer) {
    if (row < 0 || row >= geoItems().size() || lifetime_.ended())
        return;
    if (!answer.isValid() || answer.isNull())
        return;
    const GeoItem &item = geoItems()[row];
    const QString text = answer.toString();
    // Compared before validation, so confirming the address already in use gives no tip, whatever
    // geoUrlError would say about it.
    if (text == urlOf(item.key))
        return;
    if (const QString error = geoUrlError(text); !error.isEmpty()) {
        services_.showTip(item.label, error);
        return;
    }
    ProviderContainer *p = services_.providersPtr();
    if (!p)
        return;
    QString failure;
    // The edit starts from the configuration handed in and replaces only its addresses, so the
    // other settings carry over. Reading the edited JSON back can fail; the reason then leaves
    // through failure and no new configuration is returned.
    p->patchClashConfigProvider().updateState([&](const ClashConfig &current) -> std::optional<ClashConfig> {
        ordered_json urls = current.geoXUrl.toJson();
        urls[toStd(item.key)] = toStd(text);
        auto read = GeoXUrl::fromJson(urls);
        if (!read) {
            failure = read.error();
            return std::nullopt;
        }
        ClashConfig next = current;
        next.geoXUrl = *std::move(read);
        return next;
    });
    if (!failure.isEmpty())
        services_.showTip(item.label, failure);
    refreshRow(row);
}

void ResourcesViewState::sync(int row) {
    // The returned task is dropped on purpose: a QCoro task starts at once and keeps running
    // without its handle.
    syncTask(row);
}

QCoro::Task<> ResourcesViewState::syncTask(int row) {
    // A row already in updating_ is skipped, so it has at most one download at a time.
    if (row < 0 || row >= geoItems().size() || updating_.contains(row))
        co_return;
    // The token lives in the coroutine, not in the object, so it can still be tested after the
    // object is gone.
    const LifetimeToken alive = lifetime_.token();
    const GeoItem item = geoItems()[row];
    updating_.insert(row);
    refreshRow(row);
    QString failure;
    try {
        UpdateGeoDataParams params{item.label, item.fileName};
        auto download = services_.updateGeoData(std::move(params));
        failure = co_await std::move(download);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The object may have been disposed of during the wait, so this test has to come before any
    // member is used again.
    if (!alive)
        co_return;
    // Removed before the redraw below, so that UpdatingRole already reads false.
    updating_.remove(row);
    if (!failure.isEmpty()) {
        debugLine(QStringLiteral("updateGeoData ===> ") + failure, LogLevel::warning);
        services_.showTip(appMessages().tip(), failure);
    }
    // The row reads the file again.
    refreshRow(row);
}

} // namespace kerravo
