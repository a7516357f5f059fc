/*
 * Opens real stream and datagram sockets on the loopback and asks socketOwner() who holds them,
 * from a table of ends that should or should not be found. A found owner has to be this very
 * program, by path and by file name.
 */
#include "dataplane/process_lookup.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace kerravo::corepeer;

namespace {
// Resolves the link to the real file, so the comparison holds however the program was started.
QString selfPath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
} // namespace

// The sockets of this test program: a stream found by both its ends, datagram
// sockets by their local end (one on every address only for this machine's
// own addresses), and nothing for ends nobody holds.
TEST(ProcessLookup, SocketsOfThisProgramAreFoundByTheirEnds) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    // Port 0 lets the system choose free ports, which the table reads back with localPort().
    QUdpSocket bound, everywhere;
    ASSERT_TRUE(bound.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(everywhere.bind(QHostAddress::AnyIPv4, 0));

    struct Case {
        const char *what;
        Network network;
        QHostAddress address;
        quint16 port;
        QHostAddress peer;
        quint16 peerPort;
        bool found;
    };
    // An empty peer address with port 0 leaves the far end open. The case with the server's port
    // plus one has a true local end, so it fails only if the far end is compared as well. The
    // mapped form has to find the same socket as plain 127.0.0.1.
    const QHostAddress local = QHostAddress::LocalHost;
    const Case cases[] = {
        {"stream, both ends", Network::Tcp, local, client.localPort(), local, server.serverPort(), true},
        {"stream, mapped form", Network::Tcp, QHostAddress("::ffff:127.0.0.1"), client.localPort(),
         QHostAddress("::ffff:127.0.0.1"), server.serverPort(), true},
        {"stream, local end only", Network::Tcp, local, client.localPort(), {}, 0, true},
        {"stream, another far end", Network::Tcp, local, client.localPort(), local,
         static_cast<quint16>(server.serverPort() + 1), false},
        {"datagram", Network::Udp, local, bound.localPort(), {}, 0, true},
        {"datagram on every address", Network::Udp, local, everywhere.localPort(), {}, 0, true},
        {"datagram from elsewhere",
         Network::Udp,
         QHostAddress("192.0.2.7"),
         everywhere.localPort(),
         {},
         0,
         false},
        {"a stream port as datagram", Network::Udp, local, client.localPort(), {}, 0, false},
    };
    for (const Case &c : cases) {
        const auto owner = socketOwner(c.network, c.address, c.port, c.peer, c.peerPort);
        // Asserted before the owner is used; the case's text tells which row went wrong.
        ASSERT_EQ(owner.has_value(), c.found) << c.what;
        if (owner) {
            EXPECT_EQ(owner->path, selfPath()) << c.what;
            EXPECT_EQ(owner->name, QFileInfo(selfPath()).fileName()) << c.what;
        }
    }
}
