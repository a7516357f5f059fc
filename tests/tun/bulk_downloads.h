#pragma once

// Many downloads at once from a server of the test's own, every byte of each
// checked: the server's answers are a run of bytes that repeats every prime
// number of bytes, so a byte missing, doubled or moved by any segment's size
// shows, and each download must end with its last byte.

#include <QHostAddress>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kerravo::test {

// Answers "GET /<n> ..." with n bytes and closes, from a few threads that
// each serve their share of the connections.
class BulkServer {
public:
    BulkServer();
    ~BulkServer();
    // Listens on `port` of the namespace the calling thread is in, with `threads` threads.
    bool listen(quint16 port, int threads);

private:
    struct Loop;
    void run(Loop &loop);
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::unique_ptr<Loop>> loops_;
};

// How a download reaches the server.
struct BulkWay {
    QHostAddress address;
    quint16 port = 0;
    quint32 mark = 0;      // the sockets' mark
    quint16 socksPort = 0; // through a SOCKS5 port on loopback instead, to `socksHost`
    QString socksHost = QStringLiteral("direct.test");
    int receiveBuffer = 0; // a fixed receive buffer for the sockets (0: the system's)
};

// What the downloads' set-ups took, summed.
struct BulkTimes {
    std::atomic<qint64> connectNs{0}, connects{0};     // connect to connected
    std::atomic<qint64> replyNs{0}, replies{0};        // SOCKS request to its answer
    std::atomic<qint64> firstByteNs{0}, firstBytes{0}; // HTTP request to its answer's first byte
};

struct BulkResult {
    qint64 bytes = 0; // of every answer, headers included
    int failed = 0;   // not made, refused, reset or stopped
    int cutShort = 0; // ended before their last byte
    int corrupt = 0;  // a byte not the one sent there
    bool ok() const { return failed == 0 && cutShort == 0 && corrupt == 0; }
    QString faults() const;
};

// `count` downloads of `each` bytes at once, over `readers` threads. As a
// browser opens its downloads, every connection starts at once and goes on
// as its own answers come (the connect, the SOCKS answer, then the bytes).
// A download that hears nothing for `quietMs` fails.
BulkResult bulkDownloads(const BulkWay &way, int count, qint64 each, int readers, BulkTimes *times = nullptr,
                         int quietMs = 10000);

} // namespace kerravo::test
