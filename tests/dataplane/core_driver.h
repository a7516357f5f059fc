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
    qint64 pid() const { return process_.processId(); }
    // How much of the core's lines the system holds for this end while it does not read.
    void setReceiveBuffer(int bytes) {
        link_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
    }
    // QProcess::waitForFinished says false for a process that has already
    // ended (its end seen while the event loop ran), so check that first.
    bool waitFinished(int limitMs) {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(limitMs);
    }
    // Where the core's mixed port listens, as its log line says (the port is
    // configured as 0, so the system chooses it); 0 until the line came.
    // Needs the log started at level info or lower.
    quint16 mixedPortFromLog() const {
        return portFromLog(QStringLiteral("mixed port listening at 127.0.0.1:"));
    }
    // The port at the end of the first log line that starts with `prefix`; 0 until it came.
    quint16 portFromLog(const QString &prefix) const {
        for (const auto &[type, data] : events) {
            if (type != QLatin1String("log") || !data.is_object() || !data.contains("Payload") ||
                !data["Payload"].is_string())
                continue;
            const QString line = QString::fromStdString(data["Payload"].get<std::string>());
            if (line.startsWith(prefix))
                return static_cast<quint16>(line.section(QLatin1Char(':'), -1).toUInt());
        }
        return 0;
    }
    // How many log lines from event `after` on hold `part`.
    int logsWith(const QString &part, std::size_t after = 0) const;
    // Waits until `count` such lines came (the core's log reaches this end on
    // its own, after whatever else the test waited for); how many there are then.
    int waitForLog(const QString &part, int count = 1, std::size_t after = 0, int limitMs = 10000) const;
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
