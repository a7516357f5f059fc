#pragma once

// What reaches the server namespace of a TunWorld, seen on its side of the
// link: a packet socket opened there keeps every packet that comes in, so a
// test can say afterwards which of them came straight from the client
// program, around the core.

#include <QString>
#include <QStringList>

#include <functional>

namespace kerravo::test {

class TunWorld;

class ServerWatch {
public:
    // What a packet that came in says about itself.
    struct Packet {
        bool v6 = false;
        int protocol = 0; // 6, 17, 1 or 58
        quint16 port = 0; // TCP and UDP: the destination port
        int icmpType = -1;
        QString text; // for a failure message
    };
    ServerWatch() = default;
    ~ServerWatch();
    ServerWatch(const ServerWatch &) = delete;
    ServerWatch &operator=(const ServerWatch &) = delete;

    // Starts watching; this thread stays in the client namespace. An error text, or empty.
    QString start(TunWorld &world);
    // The packets that came in since the last look and that `wanted` picks.
    QStringList take(const std::function<bool(const Packet &)> &wanted);

private:
    int fd_ = -1;
};

} // namespace kerravo::test
