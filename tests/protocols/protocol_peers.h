#pragma once

// The reference servers of the node protocols (Debian's ss-server, trojan and
// v2ray), started on loopback with configurations written here.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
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

// The user id the v2ray servers accept.
inline const QString referenceUserId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

inline void writeJson(const QString &path, const nlohmann::json &document) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(document.dump()));
}

// One reference server per kind of inbound, started once for the suite.
struct Peers {
    Certificate cert;
    QTemporaryDir certDir;
    std::map<std::string, std::unique_ptr<ReferenceServer>> servers;

    static Peers &instance() {
        static Peers peers;
        return peers;
    }

    // ss-server holds a connection it cannot decrypt open until its idle
    // time-out passes (so that probes learn nothing); `idleSeconds` keeps that short.
    ReferenceServer *ss(const QString &cipher, int idleSeconds = 60) {
        return get("ss-" + cipher.toStdString() + "-" + std::to_string(idleSeconds),
                   QStringLiteral("ss-server"), [cipher, idleSeconds](quint16 port, const QString &) {
                       // "-u": the UDP relay beside the streams.
                       return QStringList{
                           "-s", "127.0.0.1", "-p", QString::number(port),        "-k", "secret",
                           "-m", cipher,      "-t", QString::number(idleSeconds), "-u"};
                   });
    }
    // Trojan answers a wrong password by handing the bytes to its fallback,
    // here a port where nothing listens.
    ReferenceServer *trojan() {
        if (!ensureCert())
            return nullptr;
        return get("trojan", QStringLiteral("trojan"), [this](quint16 port, const QString &dir) {
            nlohmann::json config{{"run_type", "server"},
                                  {"local_addr", "127.0.0.1"},
                                  {"local_port", port},
                                  {"remote_addr", "127.0.0.1"},
                                  {"remote_port", 9},
                                  {"password", {"secret"}},
                                  {"log_level", 2},
                                  {"ssl",
                                   {{"cert", cert.cert.toStdString()},
                                    {"key", cert.key.toStdString()},
                                    {"key_password", ""},
                                    {"prefer_server_cipher", true},
                                    {"alpn", {"http/1.1"}},
                                    {"reuse_session", true},
                                    {"session_ticket", false},
                                    {"session_timeout", 600},
                                    {"plain_http_response", ""},
                                    {"curves", ""},
                                    {"dhparam", ""}}},
                                  {"tcp",
                                   {{"prefer_ipv4", false},
                                    {"no_delay", true},
                                    {"keep_alive", true},
                                    {"reuse_port", false},
                                    {"fast_open", false},
                                    {"fast_open_qlen", 20}}},
                                  {"mysql", {{"enabled", false}}}};
            writeJson(dir + "/trojan.json", config);
            return QStringList{"-c", dir + "/trojan.json"};
        });
    }
    // protocol "vmess" or "vless"; network "tcp" or "ws"; tls on or off;
    // the user id it accepts.
    ReferenceServer *v2ray(const std::string &protocol, const std::string &network, bool tls,
                           const QString &userId = referenceUserId) {
        if (tls && !ensureCert())
            return nullptr;
        std::string key = protocol + "-" + network + (tls ? "-tls" : "");
        if (userId != referenceUserId)
            key += "-" + userId.toStdString();
        return get(key, QStringLiteral("v2ray"), [=, this](quint16 port, const QString &dir) {
            nlohmann::json client{{"id", userId.toStdString()}};
            if (protocol == "vmess")
                client["alterId"] = 0;
            nlohmann::json settings{{"clients", nlohmann::json::array({client})}};
            if (protocol == "vless")
                settings["decryption"] = "none";
            nlohmann::json stream{{"network", network}, {"security", tls ? "tls" : "none"}};
            if (network == "ws")
                stream["wsSettings"] = {{"path", "/tunnel"}};
            if (tls)
                stream["tlsSettings"] = {
                    {"certificates", nlohmann::json::array({{{"certificateFile", cert.cert.toStdString()},
                                                             {"keyFile", cert.key.toStdString()}}})}};
            nlohmann::json config{{"log", {{"loglevel", "warning"}}},
                                  {"inbounds", nlohmann::json::array({{{"listen", "127.0.0.1"},
                                                                       {"port", port},
                                                                       {"protocol", protocol},
                                                                       {"settings", settings},
                                                                       {"streamSettings", stream}}})},
                                  {"outbounds", nlohmann::json::array({{{"protocol", "freedom"}}})}};
            const QString path = dir + "/" + QString::fromStdString(key) + ".json";
            writeJson(path, config);
            return QStringList{"-config", path};
        });
    }

    // A SOCKS5 server that carries UDP ASSOCIATE (and CONNECT) for loopback
    // clients, without authentication.
    ReferenceServer *dante() {
        return get("dante", QStringLiteral("danted"), [](quint16 port, const QString &dir) {
            QFile config(dir + "/danted.conf");
            config.open(QIODevice::WriteOnly | QIODevice::Truncate);
            config.write(QStringLiteral("logoutput: stderr\n"
                                        "internal: 127.0.0.1 port = %1\n"
                                        "external: 127.0.0.1\n"
                                        "socksmethod: none\n"
                                        "clientmethod: none\n"
                                        "user.privileged: root\n"
                                        "user.unprivileged: nobody\n"
                                        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                        "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 "
                                        "command: connect udpassociate udpreply }\n")
                             .arg(port)
                             .toUtf8());
            config.close();
            return QStringList{"-f", dir + "/danted.conf", "-p", dir + "/danted.pid"};
        });
    }

private:
    bool ensureCert() {
        if (cert.cert.isEmpty())
            cert = makeCertificate(certDir.path());
        return !cert.cert.isEmpty();
    }
    ReferenceServer *get(const std::string &key, const QString &program,
                         const ReferenceServer::Configure &configure) {
        auto &slot = servers[key];
        if (!slot) {
            slot = std::make_unique<ReferenceServer>();
            if (!slot->start(program, configure)) {
                slot.reset();
                return nullptr;
            }
        }
        return slot.get();
    }
};

} // namespace kerravo::test
