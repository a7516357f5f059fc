#include "relay_loops.h"

#include "epoll_dispatcher.h"

#include <QCoreApplication>

#include <algorithm>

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
        loops_.push_back(std::move(loop));
    }
}

RelayLoops::~RelayLoops() {
    stop();
}

int RelayLoops::defaultCount() {
    // A loop per two processors, two to eight of them. Two carry what one
    // program moves: a browser's hundred requests at once are no faster on
    // more, since waking a sleeping core costs the program on the other end
    // of the stream about what a turn here costs. Several programs at once
    // keep two loops busy all the time, and the connections then wait for
    // their turn: four loops carried 14,000 small requests a second where
    // two carried 10,500. A hundred large downloads at once keep each loop's
    // processor busy: on thirteen processors six loops carried 2.7 GB/s
    // where four carried 1.7.
    const int processors = std::max(1, QThread::idealThreadCount());
    return std::clamp(processors / 2, std::min(processors, 2), 8);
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
        QMetaObject::invokeMethod(
            home, [home] { delete home; }, Qt::BlockingQueuedConnection);
        loop->thread.quit();
        loop->thread.wait();
    }
    loops_.clear();
}

} // namespace kerravo::corepeer
