// The geo files the client asks the core to download: fetched from
// "geox-url", checked whole, written into the home folder and loaded.

#include "data_plane.h"

#include "geoip_database.h"
#include "geosite_database.h"
#include "http_fetcher.h"
#include "json_fields.h"

#include "runtime/geo_data.h"

#include <QPointer>
#include <QUrl>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// The geo files the client asks for, by their type and the key of their
// download address in "geox-url".
const QHash<QString, QString> &geoKeys() {
    static const QHash<QString, QString> keys{
        {"GEOIP", "geoip"}, {"GEOSITE", "geosite"}, {"MMDB", "mmdb"}, {"ASN", "asn"}};
    return keys;
}

constexpr int geoDownloadLimitMs = 120000;
constexpr qint64 maxGeoBytes = 256LL * 1024 * 1024;
} // namespace

QCoro::Task<QString> DataPlane::updateGeoData(QString geoType, QString geoName) {
    QPointer<DataPlane> self(this);
    const QString key = geoKeys().value(geoType.toUpper());
    if (key.isEmpty())
        co_return QStringLiteral("unknown geo data type \"%1\"").arg(geoType);
    // The name comes from the client; it only ever names a file of the home folder.
    if (geoName.isEmpty() || geoName.contains(QLatin1Char('/')) || geoName.contains(QLatin1Char('\\')) ||
        geoName == QLatin1String(".") || geoName == QLatin1String(".."))
        co_return QStringLiteral("\"%1\" is not a file name").arg(geoName);
    if (homeDir_.isEmpty())
        co_return QStringLiteral("the core is not initialised");
    const QString url = jsonText(config_.value("geox-url", json::object()), toStd(key).c_str());
    if (url.isEmpty())
        co_return QStringLiteral("no download address for %1 in geox-url").arg(geoType);
    const QString target = pathInside(homeDir_, geoName);
    if (target.isEmpty())
        co_return QStringLiteral("%1 is outside the home folder").arg(geoName);
    HttpFetcher fetcher;
    const FetchResult fetched = co_await fetcher.fetch(QUrl(url), geoDownloadLimitMs, maxGeoBytes);
    if (!self)
        co_return QStringLiteral("the core stopped");
    if (fetched.error.isEmpty() && fetched.body.isEmpty())
        co_return QStringLiteral("download of %1 is empty").arg(geoType);
    if (!fetched.error.isEmpty()) {
        log(LogLevel::warning,
            QStringLiteral("geo data %1: download failed: %2").arg(geoType, fetched.error));
        co_return QStringLiteral("download failed: %1").arg(fetched.error);
    }
    // Only a whole file of the right kind replaces the one in use.
    if (const QString problem = geoDataProblem(geoName, fetched.body); !problem.isEmpty()) {
        log(LogLevel::warning, QStringLiteral("geo data %1: download refused: %2").arg(geoType, problem));
        co_return QStringLiteral("download refused: %1").arg(problem);
    }
    const bool maxMind = geoName.endsWith(QLatin1String(".mmdb"), Qt::CaseInsensitive) ||
                         geoName.endsWith(QLatin1String(".metadb"), Qt::CaseInsensitive);
    if (geoName == QLatin1String(GeoSiteDatabase::fileName) || maxMind)
        if (const QString problem =
                maxMind ? GeoIpDatabase::problemOf(fetched.body) : GeoSiteDatabase::problemOf(fetched.body);
            !problem.isEmpty()) {
            log(LogLevel::warning, QStringLiteral("geo data %1: download refused: %2").arg(geoType, problem));
            co_return QStringLiteral("download refused: %1").arg(problem);
        }
    if (const QString error = writeWhole(target, fetched.body); !error.isEmpty())
        co_return error;
    log(LogLevel::info,
        QStringLiteral("geo data %1 updated (%2 bytes)").arg(geoType).arg(fetched.body.size()));
    if (geoName == QLatin1String(GeoIpDatabase::fileName) ||
        geoName == QLatin1String(GeoIpDatabase::systemsFileName) ||
        geoName == QLatin1String(GeoSiteDatabase::fileName)) {
        loadGeoIp();
        loadGeoSite();
        updateRouteSnapshot();
    }
    co_return QString();
}

} // namespace kerravo::corepeer
