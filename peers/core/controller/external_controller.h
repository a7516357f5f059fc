#pragma once

#include "controller_client.h"
#include "dataplane/log_level.h"
#include "delay_tester.h"
#include "models/delay.h"
#include "runtime/clock.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace kerravo::corepeer {

class CorePeer;

// The address "external-controller" names: host (empty for every address)
// and port. Nothing when the text is not one.
struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
    static std::optional<ListenAddress> parse(const QString &text);
    QString text(quint16 actualPort) const;
};

// The REST interface of the core ("external-controller", "secret",
// "external-controller-cors" of the running configuration): the proxies and
// their groups, delays, rules, connections, providers and the basic settings,
// with traffic, memory, connections and the log as streams (chunked JSON lines
// or a WebSocket). It answers from the same state the link's actions use.
//
// Runs on the core's main loop. Every client is bounded: a request arrives
// whole within `requestLimit` and within the reader's size limits; answers
// wait while a client has `maxBacklog` bytes unread, and a stream whose
// client falls `maxStreamBacklog` behind is dropped, so a slow or gone
// client costs the core nothing but its own connection.
class ExternalController : public QObject {
    Q_OBJECT
public:
    static constexpr int maxClients = 64;
    static constexpr int maxStreams = 16;
    static constexpr qint64 maxBacklog = 1024 * 1024;
    static constexpr qint64 maxStreamBacklog = 1024 * 1024;
    static constexpr Clock::Duration requestLimit{10000};
    static constexpr Clock::Duration idleLimit{60000};
    static constexpr int delayBatch = 32;
    // The shortest secret the controller starts with.
    static constexpr qsizetype minSecretBytes = 16;
    // How often a controller port another program holds is tried again.
    static constexpr Clock::Duration listenRetry{2000};

    explicit ExternalController(CorePeer &core, QObject *parent = nullptr);
    ~ExternalController() override;

    // Follows the running configuration: listens where it says (or stops),
    // with its secret and allowed origins.
    void apply(const nlohmann::json &config);
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }

private:
    friend class ControllerClient;
    enum class StreamKind { traffic, memory, connections, logs };
    using Args = const QStringList &;
    using Request = const HttpRequest &;

    void stop(const QString &why);
    void onNewConnection();
    void clientGone(ControllerClient *client);
    void dispatch(ControllerClient *client, HttpRequest request);
    void route(ControllerClient *client, const HttpRequest &request);
    bool authorised(const HttpRequest &request) const;
    bool originAllowed(const QByteArray &origin) const;
    void openStream(ControllerClient *client, const HttpRequest &request, StreamOptions options);
    void onLogLine(LogLevel level, const QString &text);
    void updateStreams();
    QByteArray streamMessage(StreamKind kind) const;

    // Every route of the controller, as the public REST API has them: a
    // method, a path ("/proxies/:name": any one segment there) and the member
    // that answers it, given the path's ":" segments. A path no route names
    // is a 404, one named for other methods a 405.
    using Handler = void (ExternalController::*)(ControllerClient *client, Request request, Args args);
    struct Route {
        const char *method;
        const char *pattern;
        Handler handle;
    };
    static const std::vector<Route> &routes();

    // The routes' handlers (controller_routes.cpp, the waiting ones in
    // dashboard_routes.cpp). What they read is asked of the core at each request.
    void version(ControllerClient *client, Request request, Args args);
    void getConfigs(ControllerClient *client, Request request, Args args);
    void putConfigs(ControllerClient *client, Request request, Args args);
    void patchConfigs(ControllerClient *client, Request request, Args args);
    void updateGeo(ControllerClient *client, Request request, Args args);
    void getProxies(ControllerClient *client, Request request, Args args);
    void getProxy(ControllerClient *client, Request request, Args args);
    void putProxy(ControllerClient *client, Request request, Args args);
    void getProxyDelay(ControllerClient *client, Request request, Args args);
    void getGroups(ControllerClient *client, Request request, Args args);
    void getGroup(ControllerClient *client, Request request, Args args);
    void getGroupDelay(ControllerClient *client, Request request, Args args);
    void getRules(ControllerClient *client, Request request, Args args);
    void getConnections(ControllerClient *client, Request request, Args args);
    void deleteConnections(ControllerClient *client, Request request, Args args);
    void deleteConnection(ControllerClient *client, Request request, Args args);
    void trafficStream(ControllerClient *client, Request request, Args args);
    void memoryStream(ControllerClient *client, Request request, Args args);
    void logStream(ControllerClient *client, Request request, Args args);
    void getProxyProviders(ControllerClient *client, Request request, Args args);
    void getProxyProvider(ControllerClient *client, Request request, Args args);
    void putProxyProvider(ControllerClient *client, Request request, Args args);
    void proxyProviderHealthCheck(ControllerClient *client, Request request, Args args);
    void providerProxyHealthCheck(ControllerClient *client, Request request, Args args);
    void getRuleProviders(ControllerClient *client, Request request, Args args);
    void putRuleProvider(ControllerClient *client, Request request, Args args);
    void getDnsQuery(ControllerClient *client, Request request, Args args);
    void restart(ControllerClient *client, Request request, Args args);
    void flushFakeIp(ControllerClient *client, Request request, Args args);
    void flushDnsCache(ControllerClient *client, Request request, Args args);

    // A delay test's query: its limit, address and allowed statuses; the
    // client has its 400 when one of them cannot be read.
    struct DelayQuery {
        int timeoutMs = 0;
        QString url;
        StatusRanges expected;
    };
    static std::optional<DelayQuery> delayQueryOf(ControllerClient *client, const HttpRequest &request);
    QCoro::Task<> proxyDelay(QPointer<ControllerClient> client, QString name, DelayQuery query);
    QCoro::Task<> groupDelay(QPointer<ControllerClient> client, QString name, DelayQuery query);
    void reportDelay(const Delay &delay);
    void answerDelay(ControllerClient *client, const Delay &delay);
    QCoro::Task<> providerHealthCheck(QPointer<ControllerClient> client, QString provider);
    QCoro::Task<> dnsQuery(QPointer<ControllerClient> client, QString name, quint16 type);
    QCoro::Task<> updateProvider(QPointer<ControllerClient> client, QString name);
    QCoro::Task<> updateGeoData(QPointer<ControllerClient> client);

    // Listens at `where`; when another holds the port, tries again every
    // `listenRetry` (`again`: this is such a try, the fault already said).
    void listen(const ListenAddress &where, bool again = false);

    CorePeer &core_;
    QTcpServer server_;
    QString listenText_;
    bool allowLan_ = false;
    QByteArray secret_;
    ClockTimer listenAgain_; // while the port is held by another
    QStringList origins_;
    bool privateNetwork_ = true;
    QList<ControllerClient *> clients_;
    std::optional<LogLevel> logWatch_;
};

} // namespace kerravo::corepeer
