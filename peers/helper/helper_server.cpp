#include "helper_server.h"

#include "core/helper_protocol.h"
#include "dataplane/tun_routes.h"
#include "runtime/loopback_host.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kerravo::helper {

namespace {
QByteArray fileHash(const QString &path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

QByteArray linkTarget(const QString &path) {
    char target[4096];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return size > 0 ? QByteArray(target, size) : QByteArray();
}
} // namespace

HelperServer::HelperServer(QString corePath, QByteArray token, Clock *clock, QObject *parent)
    : QObject(parent), corePath_(QFileInfo(corePath).canonicalFilePath()), token_(std::move(token)),
      clock_(clock), listener_([this](const Request &request) { return admit(request); },
                               [this](const Request &request) { return handle(request); },
                               [this](uint user, quint64 socket) { return isFromTheCore(user, socket); },
                               helperprotocol::maxBodyBytes) {
    coreHash_ = fileHash(corePath_);
    addRoute("/ping", {"GET", false, [this](const Request &request) { return ping(request); }});
    addRoute("/start", {"POST", true, [this](const Request &request) { return start(request); }});
    addRoute("/stop", {"POST", true, [this](const Request &) {
                           stopCore();
                           return Response{200, {}, {}};
                       }});
    // A helper without the right gives way to one that holds it.
    addRoute("/quit", {"POST", true, [this](const Request &) {
                           stopCore();
                           QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                                     Qt::QueuedConnection);
                           return Response{200, {}, {}};
                       }});
}

bool HelperServer::isTheCore(const QString &path) const {
    if (corePath_.isEmpty())
        return false;
    // The client names its own core; a helper installed for all users starts
    // its copy of the same file, never the file named.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical == corePath_ || (!coreHash_.isEmpty() && fileHash(canonical) == coreHash_);
}

bool HelperServer::isFromTheCore(uint user, quint64 peerSocket) {
    // Only a program of this helper's own user shows its sockets here; those
    // of other users are counted as theirs.
    if (user != ::getuid() || peerSocket == 0)
        return false;
    const QByteArray socket = "socket:[" + QByteArray::number(peerSocket) + ']';
    const QDir processes(QStringLiteral("/proc"));
    for (const QString &pid : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.isEmpty() || !pid.front().isDigit())
            continue;
        const QString at = processes.filePath(pid);
        struct stat info {};
        if (::stat(QFile::encodeName(at).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        if (!isCoreProgram(QFile::decodeName(linkTarget(at + QStringLiteral("/exe")))))
            continue;
        const QDir fds(at + QStringLiteral("/fd"));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
            if (linkTarget(fds.filePath(fd)) == socket)
                return true;
    }
    return false;
}

bool HelperServer::isCoreProgram(const QString &path) {
    if (path.isEmpty() || corePath_.isEmpty())
        return false;
    if (path == corePath_)
        return true;
    // Another copy of the same file (the client's own, beside the helper's):
    // its contents, read once for each version of the file.
    const QFileInfo file(path);
    if (file.fileName() != QFileInfo(corePath_).fileName() || !file.isFile())
        return false;
    const QString version = path + QLatin1Char(' ') + QString::number(file.size()) + QLatin1Char(' ') +
                            QString::number(file.lastModified().toMSecsSinceEpoch());
    auto known = coreCopies_.constFind(version);
    if (known == coreCopies_.constEnd())
        known = coreCopies_.insert(version, !coreHash_.isEmpty() && fileHash(path) == coreHash_);
    return *known;
}

HelperServer::~HelperServer() {
    stopCore();
}

bool HelperServer::listen(quint16 port) {
    return listener_.listen(port);
}

void HelperServer::addRoute(const QByteArray &path, Route route) {
    routes_.insert(path, std::move(route));
}

std::optional<HelperServer::Response> HelperServer::admit(const Request &request) {
    // A page in a browser on this machine could reach loopback too; browsers
    // always say where such a request comes from.
    if (!request.header("origin").isEmpty())
        return Response{403, "cross-origin requests are refused", {}};
    // A page whose name was made to resolve to loopback sends no Origin with
    // its own GET, but still its own name as the host.
    const QByteArray host = request.header("host");
    if (!host.isEmpty() && !namesLoopback(host))
        return Response{403, "requests for another host are refused", {}};
    // The core carries its clients' streams, other users' too, from sockets
    // of its own: what comes through it is not its user's client.
    if (request.relayed)
        return Response{403, "requests through the proxy core are refused", {}};
    const auto route = routes_.constFind(request.path);
    if (route == routes_.constEnd())
        return Response{404, "not found", {}};
    if (request.method != route->method)
        return Response{405, "use " + route->method, {}};
    if (!route->needsToken)
        return std::nullopt;
    // Any local program can reach this port; only the installing user can
    // read the token. The signature covers the method, the path and a nonce
    // this helper issued, so a request seen once cannot be played again.
    const QByteArray presented = request.header(helperprotocol::authorizationHeader);
    const QByteArray scheme = helperprotocol::authorizationScheme;
    const QByteArray nonce = request.header(helperprotocol::nonceHeader);
    if (!presented.startsWith(scheme) || !takeNonce(nonce, request.header(helperprotocol::challengeHeader)) ||
        !helperprotocol::sameBytes(presented.mid(scheme.size()).trimmed(),
                                   helperprotocol::requestMac(token_, request.method, request.path, nonce)))
        return Response{401, "a valid signature is required", {}};
    return std::nullopt;
}

HelperServer::Response HelperServer::handle(const Request &request) {
    return routes_.value(request.path).handler(request);
}

void HelperServer::dropExpiredNonces() {
    const qint64 oldest = clock().monotonicUs() - nonceLifetime.count() * 1000;
    openNonces_.removeIf([this, oldest](const auto &entry) {
        if (entry.value().issuedUs >= oldest)
            return false;
        --pingBudgets_[entry.value().user].openNonces;
        return true;
    });
}

bool HelperServer::takeNonce(const QByteArray &nonce, const QByteArray &challenge) {
    dropExpiredNonces();
    const auto at = openNonces_.constFind(nonce);
    if (nonce.isEmpty() || at == openNonces_.constEnd())
        return false;
    // Whatever else is wrong with the request, the nonce it showed is spent.
    const bool answered = helperprotocol::sameBytes(at->challenge, challenge);
    --pingBudgets_[at->user].openNonces;
    openNonces_.erase(at);
    return answered;
}

bool HelperServer::admitPing(PingBudget &budget) {
    const qint64 now = clock().monotonicUs();
    const qint64 intervalUs = pingInterval.count() * 1000;
    if (budget.countedUs == 0 || now < budget.countedUs)
        budget.countedUs = now;
    const qint64 earned = (now - budget.countedUs) / intervalUs;
    if (earned > 0) {
        budget.left = static_cast<int>(std::min<qint64>(pingBurst, budget.left + earned));
        budget.countedUs += earned * intervalUs;
    }
    if (budget.left == 0)
        return false;
    --budget.left;
    return true;
}

HelperServer::Response HelperServer::ping(const Request &request) {
    Response response{200, helperprotocol::identity, {}};
    const QByteArray challenge = request.header(helperprotocol::challengeHeader);
    if (!helperprotocol::isNonceText(challenge))
        return response;
    // Any local program may ask; the nonces already handed out stay valid
    // for their lifetime however many more are asked for.
    dropExpiredNonces();
    const qint64 user = request.peerUser ? qint64(*request.peerUser) : -1;
    PingBudget &budget = pingBudgets_[user];
    if (budget.openNonces >= maxOpenNonces || !admitPing(budget))
        return Response{429, "too many pings, ask again later", {}};
    QByteArray random(helperprotocol::nonceBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const QByteArray nonce = random.toHex();
    openNonces_.insert(nonce, OpenNonce{challenge, clock().monotonicUs(), user});
    ++budget.openNonces;
    response.headers = {{helperprotocol::nonceHeader, nonce},
                        {helperprotocol::proofHeader, helperprotocol::pingProof(token_, challenge, nonce)}};
    if (passesRight_)
        response.headers.append(
            qMakePair(QByteArray(helperprotocol::rightsHeader), QByteArray(helperprotocol::networkRight)));
    return response;
}

HelperServer::Response HelperServer::start(const Request &request) {
    const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.value("path", nlohmann::json()).is_string() ||
        !body.value("arg", nlohmann::json()).is_string())
        return {400, "expected {\"path\", \"arg\"}", {}};
    const QString path = QString::fromStdString(body["path"].get<std::string>());
    const QString arg = QString::fromStdString(body["arg"].get<std::string>());
    if (!isTheCore(path))
        return {403, "only the configured core may be started", {}};
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(arg).hasMatch() || arg.toUInt() == 0 || arg.toUInt() > 65535)
        return {400, "the argument must be a port number", {}};
    QByteArray secret;
    if (const auto sealed = body.value("sealedSecret", nlohmann::json()); sealed.is_string()) {
        const QByteArray hex = QByteArray::fromStdString(sealed.get<std::string>());
        secret = helperprotocol::sealSecret(token_, request.header(helperprotocol::nonceHeader),
                                            QByteArray::fromHex(hex));
        if (hex.size() > 2 * helperprotocol::maxSecretBytes || (secret.isEmpty() && !hex.isEmpty()))
            return {400, "the sealed secret is too long", {}};
    }

    // The file is checked and then run as it was opened, so it cannot be
    // swapped between the two.
    const int coreFd = ::open(QFile::encodeName(corePath_).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (coreFd < 0 || ::fstat(coreFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (coreFd >= 0)
            ::close(coreFd);
        return {500, "cannot open the core", {}};
    }
    // A core that gets the right is root's and no one else may write it.
    if ((passesRight_ && info.st_uid != 0) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(coreFd);
        return {403, "the core may be changed by others", {}};
    }

    stopCore();
    auto *process = new QProcess(this);
    // The core gets nothing of the caller's environment (no search path, no
    // libraries, no settings): only the secret it presents on the link (and
    // the helper's own setting of the device's queues).
    QList<QByteArray> environment;
    if (!secret.isEmpty())
        environment << QByteArray(helperprotocol::secretVariable) + '=' + secret;
    // The helper's own setting of the device's queues (a number; the core reads nothing else of it).
    if (const QByteArray queues = qgetenv(helperprotocol::tunQueuesVariable); !queues.isEmpty())
        environment << QByteArray(helperprotocol::tunQueuesVariable) + '=' +
                           QByteArray::number(queues.toInt());
#if defined(__SANITIZE_ADDRESS__)
    // A sanitized build's own settings, so that its reports reach the run's.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const QByteArray value = qgetenv(name); !value.isEmpty())
            environment << QByteArray(name) + '=' + value;
#endif
    const QByteArray program = QFile::encodeName(corePath_), argument = arg.toLatin1();
    // Built before the fork: the child only calls what is safe there.
    auto exec = std::make_shared<std::vector<char *>>();
    auto store = std::make_shared<QList<QByteArray>>(QList<QByteArray>{program, argument} + environment);
    for (QByteArray &text : *store)
        exec->push_back(text.data());
    exec->insert(exec->begin() + 2, nullptr);
    exec->push_back(nullptr);
    process->setProgram(corePath_);
    process->setArguments({arg});
    process->setWorkingDirectory(QStringLiteral("/"));
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setChildProcessModifier([coreFd, exec, store] {
        // The core goes when the helper goes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        char **argv = exec->data();
        ::fexecve(coreFd, argv, argv + 3);
        ::_exit(127);
    });
    process->start();
    ::close(coreFd);
    if (!process->waitForStarted(1500)) {
        const QByteArray error = process->errorString().toUtf8();
        delete process;
        return {500, "cannot start the core: " + error, {}};
    }
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // However the core ended (stopped, crashed, killed), the machine must not
    // go on routing into its device: the device went with the core's
    // descriptor, the routing it added goes here.
    connect(process, &QProcess::finished, this, [] { tunroutes::remove(); });
    core_ = process;
    return {200, {}, {}};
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
