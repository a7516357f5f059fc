#pragma once

#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "services/panel/network_worker.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace kerravo {

class PreferencesStore;

// Finds and keeps the panel's base address: candidate lists from the list
// sources (cached 15 minutes in the preferences), availability tests through
// the network worker, and the current address with its 120 s reuse window.
class DynamicBaseUrlService {
public:
    static inline const QString cachedUrlsKey = QStringLiteral("cached_base_urls");
    static inline const QString lastUpdateKey = QStringLiteral("base_urls_last_update");
    static inline const QString fixedPanelPath = QStringLiteral("/baidu/huawei/ali/tx/xiaomiRSS/520");
    static inline const QString probePath = QStringLiteral("/api/v1/guest/comm/config");
    // The built-in list sources, in the order of trial.
    static const QString builtInListSources;

    struct Options {
        IsolateNetworkManager *worker = nullptr; // nullptr: the process-wide one
        PreferencesStore *store = nullptr;       // nullptr: nothing cached
        Clock *clock = nullptr;
        // The list sources, "," separated; empty: the built-in ones.
        QString listSources;
        // An address used as it is instead of discovery (KERRAVO_PANEL_URL):
        // https, or http on a loopback host (the local demo panel).
        QString fixedBaseUrl;
        // Lets list sources and list entries be http on a loopback host (the
        // local demo and tests). Everything else must be https.
        bool allowLoopbackHttp = false;
    };

    struct BaseUrl {
        QString url;   // empty on failure
        QString error; // the failure's text
        // The address answered a route test (now, or when it was picked
        // within the reuse window); false for a fixed, forced or fallback one.
        bool tested = false;
    };

    // The application's service: its preferences, the process-wide worker and
    // KERRAVO_PANEL_URL.
    static DynamicBaseUrlService &instance();
    explicit DynamicBaseUrlService(Options options);

    QCoro::Task<> initialize();
    QCoro::Task<BaseUrl> getBaseUrl();
    void clearCurrentBaseUrl();
    bool hasFixedBaseUrl() const { return !options_.fixedBaseUrl.isEmpty(); }
    const QString &fixedBaseUrl() const { return options_.fixedBaseUrl; }
    void forceSwitchBaseUrl(const QString &url);
    QCoro::Task<QStringList> getUrlList(QString excluded = {});
    QCoro::Task<bool> testUrl(QString url);
    QCoro::Task<bool> isReachable(QString url);
    QCoro::Task<std::optional<QString>> findAvailableUrl(QStringList urls);
    QCoro::Task<> searchFasterUrl(QStringList urls);

    // Address lists.
    QCoro::Task<QStringList> getOrFetchUrlList();
    QCoro::Task<QStringList> fetchUrlListFromOss();
    QStringList parseOssResponse(const QString &text) const;
    static QString replaceLongUrlPath(const QString &url);
    QStringList loadCachedUrlList(bool expiredOk = false) const;
    void saveUrlList(const QStringList &urls);
    void clearUrlCache();
    // Whether an address may be used: https, or http on a loopback host when allowed.
    bool isAcceptedAddress(const QString &url) const;

    const std::optional<QString> &currentBaseUrl() const { return current_; }
    std::optional<qint64> selectedAtMs() const { return selectedAtMs_; }
    int testCacheSize() const { return static_cast<int>(testResults_.size()); }
    bool hasTestResult(const QString &url) const { return testResults_.contains(url); }

private:
    Clock &clock() const { return options_.clock ? *options_.clock : Clock::instance(); }
    IsolateNetworkManager &worker() const;
    QStringList sources() const;
    QStringList acceptedOnly(const QStringList &urls) const;
    QStringList listFromJson(const json &value, bool acceptBaseUrls) const;
    void storeTestResult(const QString &url, bool ok);
    // The address is the current one from now on (`tested`: it answered a
    // route test); the answer that names it.
    BaseUrl take(const QString &url, bool tested);

    Options options_;
    std::optional<QString> current_;
    std::optional<qint64> selectedAtMs_;
    bool selectedByTest_ = false;
    bool initialized_ = false;
    bool refreshedAtStart_ = false;
    QHash<QString, bool> testResults_;
    QHash<QString, qint64> testTimesMs_;
    Lifetime lifetime_;

public:
    ~DynamicBaseUrlService() { lifetime_.end(); }
};

} // namespace kerravo
