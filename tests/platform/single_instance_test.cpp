/*
 * Runs one holder of a lock file against later starts: a second start hands over its arguments and
 * ends, and the lock of a dead holder can be taken. The other side runs as a probe process on the
 * fixture's lock path, and its printed lines ("primary", "handed", "got") pace the test. A holder
 * must be in place before the second start, or that start could become the holder itself.
 */
#include "platform/single_instance.h"

#include "probe_process.h"
#include "support/run_task.h"

#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QString lockPath() const { return dir.filePath(QStringLiteral("Kerravo.lock")); }
    QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsLinkToTheRunningInstanceAndEnds) {
    test::ProbeProcess first;
    ASSERT_TRUE(first.start({QStringLiteral("lock"), lockPath()}));
    ASSERT_EQ(first.waitForLine(QStringLiteral("primary")), QStringLiteral("primary"));

    // The percent escapes must arrive undecoded: the expected line holds %2F and %20 just as sent.
    const QString link = QStringLiteral("clash://install-config?url=https%3A%2F%2Fsub.example%2Fa%20b");
    test::ProbeProcess second;
    ASSERT_TRUE(second.start({QStringLiteral("lock"), lockPath(), link}));
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(second.lines, QStringList{QStringLiteral("handed")});
    EXPECT_EQ(first.waitForLine(QStringLiteral("got")), QStringLiteral("got [\"%1\"]").arg(link));
}

TEST_F(SingleInstanceTest, LockOfAKilledInstanceIsTakenOver) {
    test::ProbeProcess first;
    ASSERT_TRUE(first.start({QStringLiteral("lock"), lockPath()}));
    ASSERT_TRUE(first.waitForLine(QStringLiteral("primary")));
    SingleInstance here(lockPath());
    // The same object tries again below, so a failed acquire() must leave it usable.
    EXPECT_FALSE(here.acquire());
    ::kill(static_cast<pid_t>(first.process.processId()), SIGKILL);
    // kill() only sends the signal; the lock's owner counts as dead once the process has ended.
    ASSERT_TRUE(first.waitForEnd());
    EXPECT_TRUE(here.acquire());
    EXPECT_TRUE(here.isHeld());
}

TEST_F(SingleInstanceTest, MalformedHandOversAreDroppedAndTheNextOneIsTaken) {
    SingleInstance instance(lockPath());
    ASSERT_TRUE(instance.acquire());
    QList<QStringList> received;
    QObject::connect(&instance, &SingleInstance::received,
                     [&](const QStringList &args) { received << args; });

    // In order: JSON that is no list, a list without strings, and two texts cut off before any
    // newline, the last one 70000 bytes long.
    const QByteArray hostile[] = {"{\"not\":\"a list\"}\n", "[1,2]\n", "[\"a\"", QByteArray(70000, '[')};
    for (const auto &bytes : hostile) {
        QLocalSocket socket;
        socket.connectToServer(instance.socketName());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.flush();
        // The result is ignored: if the peer has not hung up after 300 ms, abort() ends the
        // connection before the next entry.
        test::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 300);
        socket.abort();
    }
    EXPECT_TRUE(received.isEmpty());

    // handOver blocks, so it runs in another process, as in real use.
    test::ProbeProcess second;
    ASSERT_TRUE(second.start({QStringLiteral("lock"), lockPath(), QStringLiteral("pelvane://x")}));
    EXPECT_TRUE(test::waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<QStringList>{QStringList{QStringLiteral("pelvane://x")}});
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_EQ(second.lines, QStringList{QStringLiteral("handed")});
}

} // namespace
