/*
 * Runs the core program as a child process and talks to it in lines of JSON over a loopback
 * socket. start() must succeed before call(), since it sets up the link. Incoming bytes gather in
 * one buffer, and onReadyRead() sorts whole lines into answers by id or, without an id, into
 * events. call() waits for its id to appear among the answers, and the log helpers search the
 * events.
 */
#include "core_driver.h"

#include "core/completion.h"
#include "support/run_task.h"

namespace kerravo::test {

using json = nlohmann::json;

CoreDriver::~CoreDriver() {
    if (link_)
        link_->abort();
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

bool CoreDriver::start(const QString &program) {
    // Port 0 lets the system pick a free one; listening comes first because the program gets the
    // port as its argument.
    if (!server_.listen(QHostAddress::LocalHost, 0))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KERRAVO_CORE_SECRET"), QStringLiteral("test-secret"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, {QString::number(server_.serverPort())});
    if (!process_.waitForStarted(5000))
        return false;
    if (!waitUntil([&] { return server_.hasPendingConnections(); }))
        return false;
    link_ = server_.nextPendingConnection();
    link_->setParent(this);
    connect(link_, &QTcpSocket::readyRead, this, &CoreDriver::onReadyRead);
    // The core's first line is its secret; the answers follow.
    return waitUntil([&] {
        // Bytes that came before the signal was connected raise no new one, so the buffer is also
        // read by hand.
        onReadyRead();
        return secretSeen_;
    });
}

void CoreDriver::onReadyRead() {
    buffer_ += link_->readAll();
    qsizetype end;
    // One read may hold several lines or part of one: "a\nb" handles "a" and keeps "b" for the
    // next read.
    while ((end = buffer_.indexOf('\n')) >= 0) {
        const QByteArray line = buffer_.left(end).trimmed();
        buffer_.remove(0, end + 1);
        if (!secretSeen_) {
            secretSeen_ = true;
            continue;
        }
        // With exceptions off, a malformed line parses to a discarded value, which is no object
        // and is skipped.
        json message = json::parse(line.toStdString(), nullptr, false);
        if (!message.is_object())
            continue;
        const std::string id = message.value("id", std::string());
        if (id.empty()) {
            const json event = message.value("data", json::object());
            events.emplace_back(QString::fromStdString(event.value("type", std::string())),
                                event.value("data", json()));
        } else {
            answers_[id] = message.value("data", json());
        }
    }
}

int CoreDriver::logsWith(const QString &part, std::size_t after) const {
    int n = 0;
    for (std::size_t i = after; i < events.size(); ++i) {
        const auto &[type, data] = events[i];
        if (type == QLatin1String("log") && data.is_object() && data.value("Payload", json()).is_string() &&
            QString::fromStdString(data["Payload"].get<std::string>()).contains(part))
            ++n;
    }
    return n;
}

int CoreDriver::waitForLog(const QString &part, int count, std::size_t after, int limitMs) const {
    waitUntil([&] { return logsWith(part, after) >= count; }, limitMs);
    // Counts again whether or not the wait timed out, so the result may be below or above count.
    return logsWith(part, after);
}

QCoro::Task<std::optional<json>> CoreDriver::call(QString method, json data, int limitMs) {
    // The counter keeps ids unique, so a late answer to a timed-out call is not taken for a later
    // one's.
    const std::string id = method.toStdString() + "#" + std::to_string(++next_);
    const json action{{"method", method.toStdString()}, {"data", data}, {"id", id}};
    link_->write(QByteArray::fromStdString(action.dump() + "\n"));
    Clock &clock = Clock::instance();
    // The deadline is fixed once: lines for other ids wake the loop but do not extend the limit.
    const qint64 end = clock.monotonicMs() + limitMs;
    while (!answers_.count(id)) {
        const qint64 left = end - clock.monotonicMs();
        if (left <= 0 || link_->state() != QAbstractSocket::ConnectedState)
            co_return std::nullopt;
        co_await waitForSignal(link_, &QTcpSocket::readyRead, clock, Clock::Duration(left),
                               &QTcpSocket::disconnected);
    }
    json answer = answers_[id];
    answers_.erase(id);
    co_return answer;
}

} // namespace kerravo::test
