/*
 * Measures a process's socket queues by running `ss` and reading its text. `socketQueues` takes
 * one sample by picking out the lines that name the process, and `QueueWatch` repeats that on its
 * own thread, folding each sample into `peak_`. Only that thread writes `peak_`, and `stop` joins
 * it before reading, so no lock is needed.
 */
#include "core_queues.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>

#include <cstdio>

namespace kerravo::test {

namespace {
// Collects what the command prints until its end; if it can't be started the result is empty,
// which gives a sample of zeros.
QByteArray output(const char *command) {
    QByteArray all;
    if (FILE *pipe = ::popen(command, "r")) {
        char bytes[65536];
        for (size_t n; (n = std::fread(bytes, 1, sizeof bytes, pipe)) > 0;)
            all.append(bytes, qsizetype(n));
        ::pclose(pipe);
    }
    return all;
}
} // namespace

void SocketQueues::keepLargest(const SocketQueues &other) {
    // Each figure is kept on its own, so the result may mix samples: 100 received with 2 sockets,
    // then 40 with 5, gives 100 and 5.
    received = std::max(received, other.received);
    unsent = std::max(unsent, other.unsent);
    largestReceived = std::max(largestReceived, other.largestReceived);
    largestUnsent = std::max(largestUnsent, other.largestUnsent);
    sockets = std::max(sockets, other.sockets);
}

SocketQueues socketQueues(qint64 pid) {
    SocketQueues now;
    // The commas on both sides keep pid 12 from matching 123.
    const QByteArray owner = ",pid=" + QByteArray::number(pid) + ",";
    static const QRegularExpression notSent(QStringLiteral("notsent:(\\d+)"));
    // A TCP socket's line, then its details on the next (indented) one.
    bool ours = false;
    for (const QByteArray &line : output("ss -tnpiH 2>/dev/null; ss -xnpH 2>/dev/null").split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.front() == ' ' || line.front() == '\t') {
            if (ours) {
                const auto m = notSent.match(QString::fromLatin1(line));
                // Details without a `notsent` figure count as 0.
                const qint64 unsent = m.hasMatch() ? m.captured(1).toLongLong() : 0;
                now.unsent += unsent;
                now.largestUnsent = std::max(now.largestUnsent, unsent);
            }
            continue;
        }
        // Remembered for the next line, as the indented details don't name the process.
        ours = line.contains(owner);
        if (!ours)
            continue;
        // State, then what is received and not read.
        const QList<QByteArray> columns = line.simplified().split(' ');
        const qint64 received = columns.size() > 1 ? columns[1].toLongLong() : 0;
        now.received += received;
        now.largestReceived = std::max(now.largestReceived, received);
        ++now.sockets;
    }
    return now;
}

QueueWatch::QueueWatch(qint64 pid) : pid_(pid) {
    thread_ = std::thread([this] {
        // Back to back: each sample takes "ss" a while among many sockets.
        while (!stopping_)
            peak_.keepLargest(socketQueues(pid_));
    });
}

QueueWatch::~QueueWatch() {
    stop();
}

SocketQueues QueueWatch::stop() {
    // The sample under way is finished first, so this can take as long as one `ss` run. A second
    // call, such as the destructor's, finds nothing to join and returns the same peak.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    return peak_;
}

} // namespace kerravo::test
