#pragma once

// What a process holds queued in its sockets, sampled while a test runs:
// bytes received and not yet read, bytes written and not yet sent (from
// "ss", in the namespace of the thread that starts the watch).

#include <QtGlobal>

#include <atomic>
#include <thread>

namespace kerravo::test {

struct SocketQueues {
    qint64 received = 0;        // all the process's sockets together
    qint64 unsent = 0;          // of its TCP sockets, together
    qint64 largestReceived = 0; // in one socket
    qint64 largestUnsent = 0;
    int sockets = 0;
    void keepLargest(const SocketQueues &other);
};

// The process's queues now.
SocketQueues socketQueues(qint64 pid);

// The largest of each figure over the samples taken until it stops.
class QueueWatch {
public:
    explicit QueueWatch(qint64 pid);
    ~QueueWatch();
    SocketQueues stop();

private:
    qint64 pid_;
    std::atomic<bool> stopping_{false};
    SocketQueues peak_;
    std::thread thread_;
};

} // namespace kerravo::test
