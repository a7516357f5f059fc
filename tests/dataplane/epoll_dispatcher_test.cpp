// The relay loops' dispatcher: what Qt code on such a loop relies on of its
// event loop — timers in order of their due time, single shots once, notifiers
// while registered, work posted from another thread, objects deleted later.

#include "dataplane/epoll_dispatcher.h"
#include "support/run_task.h"

#include <QMutex>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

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

} // namespace
