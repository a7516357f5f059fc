#include "relay_loops.h"

#include "epoll_dispatcher.h"
#include "thread_handoff.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace kerravo::corepeer {

RelayLoops::RelayLoops(int count) {
    for (int i = 0; i < count; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->thread.setObjectName(QStringLiteral("relay-%1").arg(i));
        // A loop carries many connections: its dispatcher waits on epoll.
        auto dispatcher = std::make_unique<EpollDispatcher>();
        if (dispatcher->isValid())
            loop->thread.setEventDispatcher(dispatcher.release());
        loop->home = new QObject;
        loop->home->moveToThread(&loop->thread);
        loop->thread.start();
        if (!loop->thread.isRunning()) {
            // The system gave no thread (its limits): nothing may wait on
            // this loop. The connections go on the loops there are.
            delete std::exchange(loop->home, nullptr);
            ++unstarted_;
            continue;
        }
        loops_.push_back(std::move(loop));
    }
}

RelayLoops::~RelayLoops() {
    stop();
}

int RelayLoops::defaultCount() {
    // A loop per processor, two to sixteen of them. A hundred large
    // downloads at once keep the loops busy, each splicing its share, and
    // the connections of a loop wait for their turn behind the others': they
    // went faster on a loop per processor than on one per two (see
    // bench/tun/NOTES.md). Several programs' small requests at once spread
    // over them alike.
    const int processors = std::max(1, QThread::idealThreadCount());
    return std::clamp(processors, std::min(processors, 2), 16);
}

QObject *RelayLoops::next() {
    if (loops_.empty())
        return nullptr;
    // Taken from the device's threads as well as the plane's.
    return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->home;
}

std::vector<QObject *> RelayLoops::homes() const {
    std::vector<QObject *> all;
    for (const auto &loop : loops_)
        if (loop->home)
            all.push_back(loop->home);
    return all;
}

void RelayLoops::stop() {
    for (const auto &loop : loops_) {
        if (!loop->thread.isRunning())
            continue;
        QObject *home = std::exchange(loop->home, nullptr);
        // Deleted on its own thread, with everything parented to it.
        runOnThreadOf(
            home, [home] { delete home; }, Qt::BlockingQueuedConnection);
        loop->thread.quit();
        loop->thread.wait();
    }
    loops_.clear();
}

} // namespace kerravo::corepeer
