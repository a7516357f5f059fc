#pragma once

#include "route_resolver.h"
#include "rule_matcher.h"
#include "runtime/clock.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kerravo::corepeer {

class ProviderStore;
class ProxySession;
struct NodeStream;
class GeoIpDatabase;

// The core's traffic handling: the mixed HTTP/SOCKS5 port, routing by mode and
// rules through the groups, the outbounds, the live connections with their
// traffic, the log events, the proxy and rule providers and the geo data.
// Everything runs on the one event loop.
class DataPlane : public QObject {
    Q_OBJECT
public:
    explicit DataPlane(QObject *parent = nullptr);
    ~DataPlane() override;

    // Takes the running configuration (the core family's keys). Cheap to call
    // again with the same content: providers whose definition did not change
    // are kept, and a listening port moves only when its address changed.
    void applyConfig(const nlohmann::json &config, const QString &homeDir);
    // A Selector group's current member, and a proxy's last delay (ms; -1
    // failed; 0 untested).
    void setGroupState(std::function<QString(const QString &group)> currentOf,
                       std::function<int(const QString &proxy)> lastDelayOf);

    bool startListener();
    void stopListener();
    bool isListening() const { return server_.isListening(); }
    quint16 listeningPort() const { return server_.serverPort(); }

    // {"up","down"}: the bytes of the last whole second, and the totals.
    nlohmann::json traffic(bool onlyProxy) const;
    nlohmann::json totalTraffic(bool onlyProxy) const;
    void resetTraffic();

    // {"connections": [...], "uploadTotal", "downloadTotal"}.
    nlohmann::json connections() const;
    void closeConnection(const QString &id);
    void closeConnections();

    void startLog();
    void stopLog();

    nlohmann::json externalProviders() const;
    // The provider's object, or null when there is none of that name.
    nlohmann::json externalProvider(const QString &name) const;
    QCoro::Task<QString> updateExternalProvider(QString name);
    QCoro::Task<QString> sideLoadExternalProvider(QString name, QByteArray data);
    QCoro::Task<QString> updateGeoData(QString geoType, QString geoName);
    // The proxies that proxy providers brought, by provider name.
    nlohmann::json providerProxies() const;

    // Opens a stream to host:port through `node` (DIRECT or any node type the
    // dialer carries); nothing on failure or time-out.
    QCoro::Task<std::unique_ptr<NodeStream>> dial(nlohmann::json node, QString host, quint16 port,
                                                  int timeoutMs);
    // A delay test through `node`: an HTTP GET of `url` answered with a status
    // line (for https addresses, the tunnel opened). False on any failure.
    QCoro::Task<bool> probe(nlohmann::json node, QUrl url, int timeoutMs);

    // Used by the sessions of the mixed port.
    QCoro::Task<Route> route(Destination dest);
    void log(const QString &level, const QString &text);
    // A warning said once (while someone listens to the log).
    void noticeOnce(const QString &text) { warnOnce(text, text); }
    void sessionOpened(ProxySession *session);
    void sessionClosed(ProxySession *session);
    void countTraffic(qint64 up, qint64 down, bool proxied);
    static constexpr int handshakeLimitMs = 30000;
    static constexpr int dialLimitMs = 10000;

signals:
    // "log", "request" and "loaded" reports for the client.
    void event(const QString &type, const nlohmann::json &data);
    // The proxies of a proxy provider changed (downloaded, updated, side-loaded).
    void providersChanged();

private:
    void onNewConnection();
    bool listen();
    void sampleTraffic();
    void rebuildRoutes();
    void warnOnce(const QString &key, const QString &text);
    void loadGeoIp();
    QString ruleSetProblem(const QString &name) const;

    struct Counters {
        qint64 up = 0, down = 0;
    };

    QTcpServer server_;
    bool wanted_ = false; // startListener was asked for and not stopped
    QString bindAddress_ = QStringLiteral("127.0.0.1");
    quint16 port_ = 7890;
    QString mode_ = QStringLiteral("rule");
    int logLevel_ = 3;
    bool logging_ = false;
    QString homeDir_;
    nlohmann::json config_ = nlohmann::json::object();
    std::vector<Rule> rules_;
    RouteResolver resolver_;
    std::unique_ptr<ProviderStore> providers_;
    QSet<QString> warned_;
    std::shared_ptr<const GeoIpDatabase> geoIp_; // the country database, when the home has one
    QString geoIpProblem_;
    QDateTime geoIpStamp_;
    qint64 geoIpSize_ = -1;

    std::map<quint64, ProxySession *> sessions_; // in order of opening
    QHash<const ProxySession *, quint64> sessionKeys_;
    quint64 nextSession_ = 1;
    Counters total_, totalProxy_, lastTotal_, lastTotalProxy_, rate_, rateProxy_;
    ClockTimer sampler_;
};

} // namespace kerravo::corepeer
