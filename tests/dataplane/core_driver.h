#pragma once

#include <QObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kerravo::test {

// The client's end of the core link, as small as a test needs: starts the core
// program with the port of a loopback listener, takes its connection, sends
// actions as lines and pairs the answers by id. Events are kept in order.
class CoreDriver : public QObject {
public:
    CoreDriver() = default;
    ~CoreDriver() override;

    bool start(const QString &program);
    // The answer's "data", or nothing on time-out.
    QCoro::Task<std::optional<nlohmann::json>> call(QString method, nlohmann::json data = nullptr,
                                                    int limitMs = 10000);
    // Bytes as they are, past the framing: for hostile lines.
    void sendRaw(const QByteArray &bytes) { link_->write(bytes); }
    bool linkOpen() const { return link_ && link_->state() == QAbstractSocket::ConnectedState; }
    bool waitFinished(int limitMs) { return process_.waitForFinished(limitMs); }
    std::vector<std::pair<QString, nlohmann::json>> events;

private:
    void onReadyRead();
    QTcpServer server_;
    QProcess process_;
    QTcpSocket *link_ = nullptr;
    QByteArray buffer_;
    bool secretSeen_ = false;
    std::map<std::string, nlohmann::json> answers_;
    int next_ = 0;
};

} // namespace kerravo::test
