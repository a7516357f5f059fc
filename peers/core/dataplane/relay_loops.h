#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kerravo::corepeer {

// Event loops on threads of their own that carry the mixed port's
// connections: each connection lives on one loop, with its sockets, timers
// and relay. Work handed to them is given out in turn.
class RelayLoops {
public:
    // `count` loops; 0 means none (everything stays on the calling thread).
    explicit RelayLoops(int count);
    ~RelayLoops();
    RelayLoops(const RelayLoops &) = delete;
    RelayLoops &operator=(const RelayLoops &) = delete;

    // One loop per processor, at least two (one on a single processor) and
    // at most sixteen.
    static int defaultCount();

    int count() const { return static_cast<int>(loops_.size()); }
    // How many of the loops asked for got no thread from the system.
    int unstarted() const { return unstarted_; }
    // The object of the next loop in turn: work run with it as context runs
    // on that loop, and objects parented to it end with the loop.
    QObject *next();
    // The object of every loop, in order.
    std::vector<QObject *> homes() const;
    // Ends every loop: the objects parented to a loop's object are deleted on
    // that loop, then its thread ends. Waits for all of it.
    void stop();

private:
    struct Loop {
        QThread thread;
        QObject *home = nullptr; // lives on `thread`
    };
    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<std::size_t> turn_{0};
    int unstarted_ = 0;
};

} // namespace kerravo::corepeer
