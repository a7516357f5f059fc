#pragma once

#include "dataplane/log_level.h"
#include "delay_tester.h"
#include "proxy_registry.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace kerravo::corepeer {

class DataPlane;
class ExternalController;

// The core's state and its answer to every action of the link.
class CorePeer : public QObject {
    Q_OBJECT
public:
    // One answer: its "data" as compact JSON text and its result code (0, -1).
    struct Answer {
        std::string data;
        int code = 0;
    };

    explicit CorePeer(QObject *parent = nullptr);
    ~CorePeer() override;

    QCoro::Task<Answer> handle(QString method, nlohmann::json data);

    const QString &homeDir() const { return homeDir_; }
    const ProxyRegistry &registry() const { return registry_; }
    ProxyRegistry &registry() { return registry_; }

    // What the external controller shares with the link's actions (the
    // running configuration without its "proxies").
    const nlohmann::json &config() const { return config_; }
    DataPlane &plane() const { return *plane_; }
    // Sets the given keys of the running configuration and applies it.
    void patchConfig(const nlohmann::json &fields);
    // Measures a proxy (a group through the member it uses now) and records
    // the delay; the test URL of the set-up when `url` is empty. The record
    // names the proxy asked for and the address tested; an answer of a status
    // `expected` does not allow fails the test.
    QCoro::Task<Delay> testDelay(QString name, QString url, int timeoutMs, ExpectedStatus expected = {});
    // Loads a whole configuration again: `document` (the core family's keys),
    // or config.json of the home when none is given. The external controller's
    // settings stay those running. An error text when it cannot be taken (the
    // running configuration then stays).
    QString reloadConfig(std::optional<nlohmann::json> document);
    // The address of the configured test when a dashboard names none.
    const QString &testUrl() const { return testUrl_; }

signals:
    // An unsolicited report for the client: "log", "delay", "request", "loaded", "crash".
    void event(const QString &type, const nlohmann::json &data);

private:
    QString initClash(const nlohmann::json &data, bool &ok);
    // The bytes of the home folder's file that `data` names; an error text otherwise.
    QString readHomeFile(const nlohmann::json &data, QByteArray &bytes) const;
    QCoro::Task<Answer> getConfig(nlohmann::json data) const;
    QString setupConfig(const nlohmann::json &data);
    QString updateConfig(const nlohmann::json &data);
    QString changeProxy(const nlohmann::json &data);
    QCoro::Task<std::string> asyncTestDelay(nlohmann::json data);
    QString deleteFile(const nlohmann::json &data) const;
    void applyConfig();
    void log(LogLevel level, const QString &text);

    QString homeDir_;
    bool isInit_ = false;
    bool logging_ = false;
    // The running configuration without its "proxies", which are held once,
    // compactly, in `proxies_`.
    nlohmann::json config_ = nlohmann::json::object();
    std::shared_ptr<const NodeTable> proxies_ = NodeTable::make(nlohmann::json::array());
    QString testUrl_;
    ProxyRegistry registry_;
    std::unique_ptr<DataPlane> plane_;
    DelayTester tester_;
    // Before the plane in destruction: it serves from the plane's state.
    std::unique_ptr<ExternalController> controller_;
};

// The resident memory of this process in bytes.
qint64 residentMemory();

} // namespace kerravo::corepeer
