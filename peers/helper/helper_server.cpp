#include "helper_server.h"

#include "core/helper_protocol.h"

#include "helper_token.h"

#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/prctl.h>

namespace kerravo::helper {

namespace {
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    default:
        return "OTHER";
    }
}
} // namespace

HelperServer::HelperServer(QString corePath, QByteArray token, QObject *parent)
    : QObject(parent), corePath_(QFileInfo(corePath).canonicalFilePath()), token_(std::move(token)) {
    const auto serve = [this](const QHttpServerRequest &request) {
        const auto header = [&request](const QByteArray &name) {
            for (const auto &[key, value] : request.headers())
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            return QByteArray();
        };
        if (!request.remoteAddress().isLoopback())
            return QHttpServerResponse(QHttpServerResponse::StatusCode::Forbidden);
        const Response r = handle(methodName(request.method()), request.url().path(), header, request.body());
        return QHttpServerResponse("text/plain; charset=utf-8", r.body,
                                   static_cast<QHttpServerResponse::StatusCode>(r.status));
    };
    for (const char *path : {"/ping", "/start", "/stop"})
        server_.route(QString::fromLatin1(path), serve);
}

HelperServer::~HelperServer() {
    stopCore();
}

bool HelperServer::listen(quint16 port) {
    port_ = server_.listen(QHostAddress::LocalHost, port);
    return port_ != 0;
}

HelperServer::Response HelperServer::handle(const QByteArray &method, const QString &path,
                                            const std::function<QByteArray(const QByteArray &)> &header,
                                            const QByteArray &body) {
    // A page in a browser on this machine could reach loopback too; browsers
    // always say where such a request comes from.
    if (!header("origin").isEmpty())
        return {403, "cross-origin requests are refused"};
    if (path == QLatin1String("/ping"))
        return {200, helperprotocol::identity};
    if (path != QLatin1String("/start") && path != QLatin1String("/stop"))
        return {404, "not found"};
    if (method != "POST")
        return {405, "use POST"};
    // Any local program can reach this port; only the installing user can
    // read the token.
    const QByteArray presented = header(helperprotocol::tokenHeader);
    if (!presented.startsWith("Bearer ") || !sameToken(presented.mid(7).trimmed(), token_))
        return {401, "a valid token is required"};
    if (path == QLatin1String("/stop")) {
        stopCore();
        return {200, {}};
    }
    return start(body);
}

HelperServer::Response HelperServer::start(const QByteArray &body) {
    const nlohmann::json request = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (request.is_discarded() || !request.is_object() ||
        !request.value("path", nlohmann::json()).is_string() ||
        !request.value("arg", nlohmann::json()).is_string())
        return {400, "expected {\"path\", \"arg\"}"};
    const QString path = QString::fromStdString(request["path"].get<std::string>());
    const QString arg = QString::fromStdString(request["arg"].get<std::string>());
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (corePath_.isEmpty() || canonical != corePath_)
        return {403, "only the configured core may be started"};
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(arg).hasMatch() || arg.toUInt() == 0 || arg.toUInt() > 65535)
        return {400, "the argument must be a port number"};

    stopCore();
    auto *process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto secret = request.value("secret", nlohmann::json());
    if (secret.is_string())
        env.insert(QString::fromLatin1(helperprotocol::secretVariable),
                   QString::fromStdString(secret.get<std::string>()));
    process->setProcessEnvironment(env);
    process->setProgram(corePath_);
    process->setArguments({arg});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The core goes when the helper goes.
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start();
    if (!process->waitForStarted(1500)) {
        const QByteArray error = process->errorString().toUtf8();
        delete process;
        return {500, "cannot start the core: " + error};
    }
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    core_ = process;
    return {200, {}};
}

void HelperServer::stopCore() {
    if (!core_)
        return;
    QProcess *process = core_;
    core_.clear();
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(1000)) {
            process->kill();
            process->waitForFinished(500);
        }
    }
    process->deleteLater();
}

} // namespace kerravo::helper
