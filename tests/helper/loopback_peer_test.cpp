#include "loopback_peer.h"

#include "support/run_task.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kerravo;
using namespace kerravo::helper;

namespace {
// Whether this program holds the socket of that inode.
bool heldHere(quint64 inode) {
    const QString wanted = QStringLiteral("socket:[%1]").arg(inode);
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[128] = {};
        const QByteArray path = fds.filePath(name).toLocal8Bit();
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLatin1(target, n) == wanted)
            return true;
    }
    return false;
}
} // namespace

// The helper tells its caller by the caller's socket: the user and the
// socket this program holds while the connection is up; none once the
// caller's side has closed (a closing socket no program holds names no one),
// and none for ends no connection has.
TEST(LoopbackPeer, NamesTheCallersUserAndSocketWhileItIsConnected) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(test::waitUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket *accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);

    const auto peer = loopbackPeer(accepted->localAddress(), accepted->localPort(), accepted->peerAddress(),
                                   accepted->peerPort());
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->user, ::getuid());
    EXPECT_NE(peer->inode, 0u);
    EXPECT_TRUE(heldHere(peer->inode));

    // Ends of no connection, and ends of two families.
    EXPECT_FALSE(loopbackPeer(accepted->localAddress(), accepted->localPort(), accepted->peerAddress(),
                              static_cast<quint16>(accepted->peerPort() + 1)));
    EXPECT_FALSE(loopbackPeer(QHostAddress::LocalHostIPv6, accepted->localPort(), accepted->peerAddress(),
                              accepted->peerPort()));

    // The caller closes first: its side waits out the close, held by no one.
    const QHostAddress local = accepted->localAddress(), far = accepted->peerAddress();
    const quint16 localPort = accepted->localPort(), farPort = accepted->peerPort();
    client.disconnectFromHost();
    ASSERT_TRUE(test::waitUntil([&] { return accepted->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(loopbackPeer(local, localPort, far, farPort));
    delete accepted;
}
