#pragma once

// The reference servers of the node protocols (Debian's ss-server, trojan and
// v2ray), started on loopback with configurations written here.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace kerravo::test {

// A server program on a loopback port. Those that cannot be told to take a
// port of their own choosing get a random one; the port counts as theirs only
// once the system lists a listening socket of that very process on it, and a
// program that fails to bind (another suite holds the port) is started again
// on another. No port is ever probed and then handed on.
class ReferenceServer {
public:
    using Configure = std::function<QStringList(quint16 port, const QString &dir)>;
    ~ReferenceServer();
    // `configure` writes the configuration for `port` into `dir` and gives the arguments.
    bool start(const QString &program, const Configure &configure);
    void stop();
    quint16 port() const { return port_; }
    QByteArray output();
    QString dir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
};

// Whether the process listens on TCP `port` (127.0.0.1 or any address).
bool processListensOn(qint64 pid, quint16 port);

// A self-signed certificate for "localhost" and 127.0.0.1 made with openssl:
// {cert, key} paths in `dir`, or empty paths on failure.
struct Certificate {
    QString cert, key;
};
Certificate makeCertificate(const QString &dir);

bool havePrograms(const QStringList &programs);

} // namespace kerravo::test
