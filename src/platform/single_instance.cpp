/*
 * Keeps one running instance per lock file and passes a second start's arguments to it. acquire
 * takes the lock and then listens on a local socket; when the lock is taken, the caller can use
 * handOver, which sends one line of JSON and waits for "ok". onConnection is the other end: it
 * collects the line, checks it, answers and emits received. Both ends derive the same socket name
 * from the lock path unless one is given, and both apply maxHandOverBytes.
 */
#include "platform/single_instance.h"
#include "runtime/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace kerravo {

SingleInstance::SingleInstance(QString lockPath, QString socketName, QObject *parent)
    : QObject(parent), lockPath_(std::move(lockPath)),
      socketName_(socketName.isEmpty() ? defaultSocketName(lockPath_) : std::move(socketName)) {}

SingleInstance::~SingleInstance() {
    release();
}

// The path is made absolute first, so a relative and an absolute spelling give one name. 16 hex
// digits keep 64 bits of the hash and a short name.
QString SingleInstance::defaultSocketName(const QString &lockPath) {
    const QByteArray hash =
        QCryptographicHash::hash(QFileInfo(lockPath).absoluteFilePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    const QString name = QStringLiteral("kerravo-") + QString::fromLatin1(hash);
    // The runtime folder belongs to the user alone; elsewhere the socket would
    // sit in a folder that others can write.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(name);
    return name;
}

bool SingleInstance::acquire() {
    release();
    auto lock = std::make_unique<QLockFile>(lockPath_);
    // Only a lock whose process is gone counts as stale, never by its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    lock_ = std::move(lock);
    // Holding the lock, any socket left under the name is an earlier run's.
    QLocalServer::removeServer(socketName_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    // A failure to listen is only logged: the lock is held, so the result is still true, but no
    // second start can hand over its arguments.
    if (!server_->listen(socketName_))
        debugLine(QStringLiteral("[SingleInstance] cannot listen for a second start: ") +
                      server_->errorString(),
                  LogLevel::warning);
    return true;
}

void SingleInstance::release() {
    // The socket closes before the lock goes, so a process that takes the lock next does not meet
    // this server.
    server_.reset();
    if (lock_) {
        lock_->unlock();
        lock_.reset();
    }
}

void SingleInstance::onConnection() {
    while (server_ && server_->hasPendingConnections()) {
        QPointer<QLocalSocket> socket = server_->nextPendingConnection();
        // The server is the socket's first parent; without this, release() would delete a
        // connection still in progress.
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Each connection reads one line: a JSON list of texts.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            if (!socket)
                return;
            *buffer += socket->readAll();
            if (buffer->size() > maxHandOverBytes) {
                socket->abort();
                return;
            }
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0)
                return;
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(buffer->left(end), &error);
            QStringList arguments;
            // Text that is not JSON gives a null document, so isArray() is false. An empty list is
            // valid.
            bool valid = document.isArray();
            for (const auto &value : document.array()) {
                if (!value.isString()) {
                    valid = false;
                    break;
                }
                arguments << value.toString();
            }
            if (!valid) {
                socket->abort();
                return;
            }
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            emit received(arguments);
        });
    }
}

// Each wait has its own limitMs, so the whole call can take longer. False also covers a refusal,
// where the socket closes without "ok".
bool SingleInstance::handOver(const QStringList &arguments, int limitMs) const {
    QLocalSocket socket;
    socket.connectToServer(socketName_);
    if (!socket.waitForConnected(limitMs))
        return false;
    QByteArray line =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
    if (line.size() > maxHandOverBytes)
        return false;
    socket.write(line);
    if (!socket.waitForBytesWritten(limitMs))
        return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(limitMs))
            break;
        answer += socket.readAll();
    }
    return answer.startsWith("ok\n");
}

} // namespace kerravo
