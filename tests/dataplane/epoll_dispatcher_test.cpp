// The relay loops' dispatcher: what Qt code on such a loop relies on of its
// event loop — timers in order of their due time, single shots once, notifiers
// while registered, work posted from another thread, objects deleted later.

#include "dataplane/epoll_dispatcher.h"
#include "dataplane/loop_acceptor.h"
#include "runtime/clock.h"
#include "support/run_task.h"

#include <QMutex>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kerravo;

namespace {

struct Loop {
    QThread thread;
    QObject *home = new QObject;
    Loop() {
        thread.setEventDispatcher(new corepeer::EpollDispatcher);
        home->moveToThread(&thread);
        thread.start();
    }
    ~Loop() {
        QMetaObject::invokeMethod(
            home, [this] { delete home; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    template <typename F> void run(F f) { QMetaObject::invokeMethod(home, f, Qt::QueuedConnection); }
};

struct Seen {
    QMutex mutex;
    QStringList list;
    void add(const QString &what) {
        const QMutexLocker lock(&mutex);
        list << what;
    }
    QStringList get() {
        const QMutexLocker lock(&mutex);
        return list;
    }
};

TEST(EpollDispatcher, TimersFireInOrderAndSingleShotsOnce) {
    Loop loop;
    Seen seen;
    loop.run([&] {
        QTimer::singleShot(40, loop.home, [&] { seen.add("late"); });
        QTimer::singleShot(5, loop.home, [&] { seen.add("early"); });
        QTimer::singleShot(0, loop.home, [&] { seen.add("now"); });
        auto *repeating = new QTimer(loop.home);
        QObject::connect(repeating, &QTimer::timeout, repeating, [&seen, repeating, n = 0]() mutable {
            seen.add("tick");
            if (++n == 3)
                repeating->stop();
        });
        repeating->start(10);
    });
    ASSERT_TRUE(test::waitUntil([&] { return seen.get().contains("late"); }));
    QThread::msleep(60);
    const QStringList order = seen.get();
    EXPECT_EQ(order.count("tick"), 3) << order.join(' ').toStdString();
    EXPECT_EQ(order.count("late"), 1);
    EXPECT_LT(order.indexOf("now"), order.indexOf("early"));
    EXPECT_LT(order.indexOf("early"), order.indexOf("late"));
}

TEST(EpollDispatcher, NotifiersActivateWhileRegisteredAndObjectsAreDeletedLater) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    Loop loop;
    Seen seen;
    QPointer<QSocketNotifier> notifier;
    loop.run([&] {
        notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, loop.home);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&] {
            char byte;
            while (::read(pair[0], &byte, 1) == 1)
                seen.add(QString(QLatin1Char(byte)));
            if (seen.get().contains("b")) {
                // Off, then gone once the loop turns.
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        });
        seen.add("ready");
    });
    ASSERT_TRUE(test::waitUntil([&] { return seen.get().contains("ready"); }));
    ASSERT_EQ(::write(pair[1], "a", 1), 1);
    ASSERT_TRUE(test::waitUntil([&] { return seen.get().contains("a"); }));
    ASSERT_EQ(::write(pair[1], "b", 1), 1);
    ASSERT_TRUE(test::waitUntil([&] { return notifier.isNull(); }));
    // Nothing is read any more.
    ASSERT_EQ(::write(pair[1], "c", 1), 1);
    QThread::msleep(30);
    EXPECT_EQ(seen.get(), QStringList({"ready", "a", "b"}));
    ::close(pair[0]);
    ::close(pair[1]);
}

// Work a loop posts to itself needs no wake-up: posted from work it was
// posted, or from a notifier's handler, it runs before the loop next waits,
// with nothing else to wake it.
TEST(EpollDispatcher, WorkALoopPostsToItselfRunsBeforeItWaits) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    Loop loop;
    std::atomic<int> chained{0}, fromNotifier{0};
    std::function<void()> next = [&] {
        if (++chained < 1000)
            QMetaObject::invokeMethod(loop.home, next, Qt::QueuedConnection);
    };
    QPointer<QSocketNotifier> notifier;
    loop.run([&] {
        next();
        notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, loop.home);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&] {
            char byte;
            while (::read(pair[0], &byte, 1) == 1) {
            }
            QMetaObject::invokeMethod(
                loop.home, [&] { ++fromNotifier; }, Qt::QueuedConnection);
        });
    });
    ASSERT_TRUE(test::waitUntil([&] { return chained.load() == 1000; }));
    ASSERT_EQ(::write(pair[1], "a", 1), 1);
    EXPECT_TRUE(test::waitUntil([&] { return fromNotifier.load() == 1; }));
    loop.run([&] { delete notifier; });
    ASSERT_TRUE(test::waitUntil([&] { return notifier.isNull(); }));
    ::close(pair[0]);
    ::close(pair[1]);
}

// Stream notifiers switched off stay in the set until their descriptor
// closes or the next notifier of it takes over.
TEST(EpollDispatcher, StreamNotifiersSwitchedOffStayQuietAndHandOver) {
    int a[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
    Loop loop;
    Seen seen;
    std::atomic<int> wakes{0};
    const auto reader = [&](int fd, const char *name) {
        auto *n = new corepeer::StreamNotifier(fd, QSocketNotifier::Read);
        n->setParent(loop.home);
        n->setEnabled(true);
        QObject::connect(n, &QSocketNotifier::activated, n, [&seen, n, fd, name] {
            // Said once switched off: what the test writes after seeing it is
            // not this read's.
            QStringList got;
            char byte;
            while (::read(fd, &byte, 1) == 1)
                got << QLatin1String(name) + QLatin1Char(':') + QLatin1Char(byte);
            n->setEnabled(false);
            for (const QString &one : got)
                seen.add(one);
        });
    };
    loop.run([&] {
        QObject::connect(QThread::currentThread()->eventDispatcher(), &QAbstractEventDispatcher::awake,
                         loop.home, [&wakes] { ++wakes; });
        reader(a[0], "first");
        seen.add("ready");
    });
    ASSERT_TRUE(test::waitUntil([&] { return seen.get().contains("ready"); }));
    ASSERT_EQ(::write(a[1], "x", 1), 1);
    ASSERT_TRUE(test::waitUntil([&] { return seen.get().contains("first:x"); }));
    // Switched off, with bytes waiting: the loop wakes for them once at most,
    // not at every turn, and the notifier stays silent.
    wakes = 0;
    ASSERT_EQ(::write(a[1], "y", 1), 1);
    QThread::msleep(50);
    EXPECT_LT(wakes.load(), 10);
    EXPECT_FALSE(seen.get().contains("first:y"));
    // The next notifier of the descriptor gets what waits.
    loop.run([&] { reader(a[0], "second"); });
    ASSERT_TRUE(test::waitUntil([&] { return seen.get().contains("second:y"); }));

    // Closed with its notifier off, the number goes to a new stream: its
    // notifier hears nothing of the old one, and what is its own.
    ::close(a[0]);
    int b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
    loop.run([&] { reader(b[0], "third"); });
    QThread::msleep(30);
    EXPECT_EQ(seen.get(), QStringList({"ready", "first:x", "second:y"}));
    ASSERT_EQ(::write(b[1], "z", 1), 1);
    ASSERT_TRUE(test::waitUntil([&] { return seen.get().contains("third:z"); }));
    ::close(a[1]);
    ::close(b[0]);
    ::close(b[1]);
}

// Out of descriptors, a loop that shares the mixed port's socket rests
// instead of waking at every turn for the connection it cannot take, and
// takes it once descriptors are free again.
TEST(LoopAcceptor, RestsWhileOutOfDescriptorsThenTakesTheWaitingConnection) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);

    Loop loop;
    std::atomic<int> wakes{0}, taken{0};
    std::atomic<bool> ready{false};
    loop.run([&] {
        QObject::connect(QThread::currentThread()->eventDispatcher(), &QAbstractEventDispatcher::awake,
                         loop.home, [&wakes] { ++wakes; });
        new corepeer::LoopAcceptor(
            listener,
            [&taken](int fd, const corepeer::LoopAcceptor::Peer &peer) {
                EXPECT_EQ(peer.first, QHostAddress(QHostAddress::LocalHost));
                ::close(fd);
                ++taken;
            },
            loop.home);
        ready = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return ready.load(); }));

    // No new descriptor from here: the limit is the lowest free number. The
    // sanitizers' first look at a type needs one: the clock the rest is timed
    // with and its timers (one armed and cancelled here) have had theirs before.
    [[maybe_unused]] const qint64 now = Clock::instance().monotonicUs();
    Clock::instance().cancel(Clock::instance().singleShot(std::chrono::hours(1), [] {}));
    QTimer seen;
    seen.setTimerType(Qt::PreciseTimer);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = before;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), size), 0);
    wakes = 0;
    QThread::msleep(50);
    const int restingWakes = wakes.load();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_LT(restingWakes, 10);
    EXPECT_EQ(taken.load(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return taken.load() == 1; }));
    ::close(client);
    ::close(listener);
}

} // namespace
