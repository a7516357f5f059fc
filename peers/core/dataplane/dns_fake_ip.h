#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QString>

#include <functional>
#include <list>
#include <vector>

namespace kerravo::corepeer {

// Names the listener answers with made-up addresses of "fake-ip-range", so
// that a connection to such an address tells its name again. The range's
// first address belongs to the device; names get the ones after it, at most
// `maxNames` of them whatever the range. Once all are given out, the name
// used longest ago gives its address up, but never while a connection to it
// is open or within `reuseAfterMs` of its last use (the answer, or a
// connection made to it): a client that still holds the address must not
// reach another site with it.
class FakeIpPool {
public:
    static constexpr quint32 maxNames = 65536;
    static constexpr qint64 reuseAfterMs = 10 * 60 * 1000;
    // The fake addresses that connections are open to now.
    using OpenAddresses = std::function<QSet<quint32>()>;

    // False when `cidr` is not an IPv4 range with room for names. The same
    // range again keeps the names.
    bool configure(const QString &cidr);
    void setOpenAddresses(OpenAddresses open) { open_ = std::move(open); }
    bool contains(const QHostAddress &address) const;
    bool holds(const QString &name) const { return byName_.contains(name); }
    // The name's address, given now when it has none (and used now, either
    // way); a null address when none can be given.
    QHostAddress addressFor(const QString &name);
    // Empty when the address was never given out (or was given to another name since).
    QString nameOf(const QHostAddress &address) const;
    // A connection was made to the address: it counts as used now.
    void touch(const QHostAddress &address);
    // Forgets every name.
    void flush();
    QHostAddress gateway() const { return QHostAddress(first_); }
    QString range() const { return range_; }
    quint32 capacity() const { return capacity_; }
    qsizetype size() const { return byName_.size(); }

    // The names with their addresses and last use, least recently used
    // first, as a document of their own; `restore` takes one back for the
    // same range (entries outside it, repeated or unreadable are left out).
    QByteArray save() const;
    bool restore(const QByteArray &document);

private:
    struct Entry {
        QString name;
        qint64 lastUseMs = 0; // wall clock: it outlives the process
        std::list<quint32>::iterator order;
    };
    void use(quint32 ip, Entry &entry);
    void clear();
    QString range_;
    quint32 mask_ = 0, network_ = 0, first_ = 0, capacity_ = 0, nextFresh_ = 0;
    QHash<QString, quint32> byName_;
    QHash<quint32, Entry> byAddress_;
    std::list<quint32> order_;  // least recently used first
    std::vector<quint32> free_; // below the fresh ones, held by nobody (lowest last)
    OpenAddresses open_;
    QSet<quint32> openNow_;
    qint64 openTakenMs_ = -1;
};

} // namespace kerravo::corepeer
