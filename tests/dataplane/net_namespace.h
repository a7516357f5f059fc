#pragma once

// A network namespace made for one test, holding only its loopback (and what
// the test adds): the calling thread enters it, so the sockets it opens and
// the programs it starts from then on (the core among them) live there, with
// ports of their own and firewall rules nobody else sees. Needs root.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace kerravo::test {

class NetNamespace {
public:
    // Why such tests cannot run here (empty when they can).
    static QString unavailable();

    // `tag` names it, with this process's id.
    explicit NetNamespace(const QString &tag);
    ~NetNamespace();
    NetNamespace(const NetNamespace &) = delete;
    NetNamespace &operator=(const NetNamespace &) = delete;

    // Makes it with its loopback up and enters it; an error text, or empty.
    QString setUp();
    const QString &name() const { return name_; }

    // A program run here to its end; its standard output, or nothing when it
    // failed; this thread's events go on meanwhile. `asNobody`: as the user nobody, whom the tests' firewall
    // rules pick out from the core (root).
    std::optional<QByteArray> run(const QStringList &command, bool asNobody = false, int limitMs = 20000,
                                  QByteArray input = {});
    // Replaces the namespace's firewall rules with `ruleset` (nft syntax); an
    // error text, or empty.
    QString setRules(const QByteArray &ruleset);
    // Makes `address` (IPv4) one that packets go to and nothing ever answers:
    // a connect there waits until its own limit. An error text, or empty.
    QString sinkAddress(const QString &address);

private:
    QString name_;
    int hostNs_ = -1;
    bool made_ = false;
};

} // namespace kerravo::test
