/*
 * Tests the wire codecs of the data plane against peers built in memory, byte strings written by
 * hand and published vectors, plus one socket pair. The stream codecs share one pattern: start()
 * gives the first bytes to send, encode() appends wire bytes to its output, and decode() takes
 * wire bytes and appends to two buffers, the plain stream and a reply that has to go back to the
 * peer. A test therefore carries these buffers from call to call, and their order and leftovers
 * are part of what is checked. The TLS tests also share a session store that outlives a single
 * TlsLayer, so they empty it before and after use.
 */
#include "dataplane/crypto.h"
#include "dataplane/fd_stream.h"
#include "dataplane/node_address.h"
#include "dataplane/shadowsocks_outbound.h"
#include "dataplane/tls_layer.h"
#include "dataplane/trojan_outbound.h"
#include "dataplane/websocket_layer.h"
#include "protocol_peers.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kerravo::corepeer;

namespace {
// The server's side of a WebSocket: answers the upgrade of `request`.
QByteArray upgradeAnswer(const QByteArray &request) {
    // Stays empty when the request has no key header; the answer is then still well formed, but
    // its accept value matches no key.
    QByteArray key;
    // Splitting at '\n' leaves a '\r' at the end of each line, and trimmed() takes it off. With it
    // left in, the hash below would come out different.
    for (const QByteArray &line : request.split('\n'))
        if (line.toLower().startsWith("sec-websocket-key:"))
            key = line.mid(line.indexOf(':') + 1).trimmed();
    // The accept value proves that the server read this very request: the base64 of the SHA-1 of
    // the client's key joined to the fixed GUID of the WebSocket standard.
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           crypto::sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").toBase64() + "\r\n\r\n";
}

// Builds an unmasked frame, as servers send them. Payloads must stay below 65536 bytes, since the
// 64-bit length form is not written here.
QByteArray serverFrame(int opcode, const QByteArray &payload, bool fin = true) {
    QByteArray out;
    // The top bit marks the last fragment and the low four bits are the opcode: a whole binary
    // frame (2) starts with 0x82, an unfinished ping (9) with 0x09.
    out += char((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
        out += char(payload.size());
    } else {
        // 126 says that a big-endian 16-bit length follows: 300 bytes are written as 126, 0x01,
        // 0x2c.
        out += char(126);
        out += char(payload.size() >> 8);
        out += char(payload.size() & 0xff);
    }
    return out + payload;
}

// Unmasks one client frame with a short or 16-bit length.
QByteArray clientPayload(const QByteArray &frame) {
    // Offset of the four-byte mask key: 2 after a short header, 4 once a 16-bit length has been
    // read.
    int at = 2;
    // The top bit of this byte is the mask flag, not part of the length. A 64-bit length (127) is
    // not understood here.
    int length = quint8(frame[1]) & 0x7f;
    if (length == 126) {
        length = quint8(frame[2]) << 8 | quint8(frame[3]);
        at = 4;
    }
    // Just `length` bytes are taken after the key, so the frame may be followed by others; the
    // upgrade test relies on this to read two frames from one reply.
    const QByteArray key = frame.mid(at, 4);
    QByteArray payload = frame.mid(at + 4, length);
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ key[i % 4]);
    // The key repeats every four bytes, and XOR with it undoes the masking.
    return payload;
}
} // namespace

TEST(WebSocketLayer, UpgradesThenFramesBothWays) {
    // The given Host takes the place of the node's name, and a header whose name holds a line
    // break must be dropped whole, or it would add a line of its own to the request.
    WebSocketLayer ws("node.test", "/path?ed=1",
                      {{"Host", "cdn.test"}, {"X-Bad\r\nInjected", "v"}, {"X-A", "b"}});
    const QByteArray request = ws.start();
    EXPECT_TRUE(request.startsWith("GET /path?ed=1 HTTP/1.1\r\n"));
    EXPECT_TRUE(request.contains("Host: cdn.test\r\n"));
    EXPECT_FALSE(request.contains("node.test"));
    EXPECT_TRUE(request.contains("X-A: b\r\n"));
    EXPECT_FALSE(request.contains("Injected"));

    // Data given before the upgrade is held, then sent as one masked frame.
    QByteArray out;
    // Success with nothing in `out` means that the bytes were kept; they come back through `reply`
    // once the answer has been decoded.
    ASSERT_TRUE(ws.encode("early", out));
    EXPECT_TRUE(out.isEmpty());
    QByteArray plain, reply;
    // The 300-byte payload makes the 16-bit length form get cut by the byte-wise loop too. The
    // ping sits between data frames and must leave no trace in the plain stream.
    const QByteArray wire = upgradeAnswer(request) + serverFrame(2, "first") + serverFrame(9, "pp") +
                            serverFrame(0, QByteArray(300, 'x')) + serverFrame(1, "text");
    // Byte by byte: every split of the answer and the frames gives the same stream.
    for (const char ch : wire)
        ASSERT_TRUE(ws.decode(QByteArrayView(&ch, 1), plain, reply)) << ws.error().toStdString();
    EXPECT_TRUE(ws.ready());
    EXPECT_EQ(plain, "first" + QByteArray(300, 'x') + "text");
    // Guards the two index reads below, which need at least a frame header.
    ASSERT_GE(reply.size(), 2);
    EXPECT_EQ(quint8(reply[0]), 0x82);
    EXPECT_TRUE(quint8(reply[1]) & 0x80); // masked
    EXPECT_EQ(clientPayload(reply), "early");
    // Skips the first frame: 2 header bytes, 4 of mask key and the 5 of "early". The pong comes
    // second because the upgrade is complete before the ping is read.
    const QByteArray pong = reply.mid(2 + 4 + 5);
    // 0x8A is the final-fragment bit with opcode 10, a pong, which has to repeat the ping's
    // payload.
    EXPECT_EQ(quint8(pong[0]), 0x8A);
    EXPECT_EQ(clientPayload(pong), "pp");

    out.clear();
    // 1000 bytes are over the 125 that fit the short form, so this goes through the 16-bit length,
    // 0x03e8, on the client's side.
    ASSERT_TRUE(ws.encode(QByteArray(1000, 'y'), out));
    EXPECT_EQ(clientPayload(out), QByteArray(1000, 'y'));

    // A close frame ends the stream: nothing after it is taken.
    plain.clear();
    // A close is an orderly end and not an error: decode() still returns true, while the frame
    // behind it in the same call is dropped.
    ASSERT_TRUE(ws.decode(serverFrame(8, "") + serverFrame(2, "after"), plain, reply));
    EXPECT_TRUE(plain.isEmpty());
}

TEST(WebSocketLayer, RefusesBadUpgradesAndFrames) {
    // `answer` is a function because a valid accept value depends on the key in that run's
    // request; `error` is a fragment that the layer's message has to contain.
    struct Case {
        const char *name;
        std::function<QByteArray(const QByteArray &request)> answer;
        const char *error;
    };
    // The cases up to "endless head" fail in the upgrade; the later ones first upgrade properly,
    // so that the frame alone is at fault. In the raw frames, 0x81 as second byte is the mask flag
    // with length 1, and 0xc2 is 0x82 with the reserved bit 0x40 added.
    const std::vector<Case> cases{
        {"refused", [](const QByteArray &) { return QByteArray("HTTP/1.1 404 Not Found\r\n\r\n"); },
         "refused"},
        {"wrong accept",
         [](const QByteArray &) {
             // A 101 status and the Upgrade header are not enough: the accept value has to match
             // the key that was sent.
             return QByteArray("HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: x\r\n\r\n");
         },
         "not a valid upgrade"},
        {"endless head",
         [](const QByteArray &) { return QByteArray("HTTP/1.1 101 OK\r\n") + QByteArray(20000, 'a'); },
         "too long"},
        {"masked frame from the server",
         [](const QByteArray &r) { return upgradeAnswer(r) + QByteArray("\x82\x81\x01\x02\x03\x04\x05", 7); },
         "masked"},
        {"huge frame",
         [](const QByteArray &r) {
             // 0x7f announces a 64-bit length, here 0x100000000 or 4 GiB. The refusal must come
             // from the header alone, as no payload follows. The explicit size 10 keeps the zero
             // bytes in the literal.
             return upgradeAnswer(r) + QByteArray("\x82\x7f\x00\x00\x00\x01\x00\x00\x00\x00", 10);
         },
         "too large"},
        {"fragmented ping", [](const QByteArray &r) { return upgradeAnswer(r) + serverFrame(9, "p", false); },
         "control frame"},
        {"reserved bits", [](const QByteArray &r) { return upgradeAnswer(r) + QByteArray("\xc2\x00", 2); },
         "reserved"},
        {"unknown opcode", [](const QByteArray &r) { return upgradeAnswer(r) + serverFrame(3, "?"); },
         "opcode"},
    };
    for (const Case &c : cases) {
        WebSocketLayer ws("h", "/", {});
        const QByteArray request = ws.start();
        QByteArray plain, reply;
        const bool ok = ws.decode(c.answer(request), plain, reply);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(ws.error().contains(QLatin1String(c.error)))
            << c.name << ": " << ws.error().toStdString();
        // Bytes of a refused frame must not reach the reader.
        EXPECT_TRUE(plain.isEmpty()) << c.name;
    }
}

TEST(Shadowsocks, EveryCipherRoundTripsAndRefusesTamperedData) {
    // The stream format is the same both ways: one codec reads what another writes.
    for (const auto kind :
         {crypto::AeadKind::Aes128Gcm, crypto::AeadKind::Aes256Gcm, crypto::AeadKind::Chacha20Poly1305}) {
        const QByteArray address = encodeAddress("example.test", 443, AddressStyle::Socks);
        ShadowsocksCodec writer(kind, "secret", address);
        // encode() appends to the same buffer, so `wire` holds the stream from its very first
        // byte, which the reader needs to derive the key.
        QByteArray wire = writer.start();
        // Five bytes more than three full payloads, so that the data has to be split and ends in a
        // short piece.
        const QByteArray payload = crypto::randomBytes(3 * ShadowsocksCodec::maxPayload + 5);
        ASSERT_TRUE(writer.encode(payload, wire));

        // The reader needs no address of its own: it sends nothing, and the writer's address comes
        // out as the start of the plain stream.
        ShadowsocksCodec reader(kind, "secret", {});
        QByteArray plain, reply;
        // Pieces of 1000 bytes fall across chunk borders, so the reader has to keep partial chunks
        // between calls. The last piece is cut to what is left, since sliced() must stay within
        // the data.
        for (qsizetype at = 0; at < wire.size(); at += 1000)
            ASSERT_TRUE(reader.decode(
                QByteArrayView(wire).sliced(at, std::min<qsizetype>(1000, wire.size() - at)), plain, reply));
        EXPECT_EQ(plain, address + payload);

        // The salt is as long as the key, at most 32 bytes, so byte 40 lies in sealed data for
        // each cipher; the third byte from the end lies in the last 16-byte tag.
        for (const qsizetype flip : {qsizetype(40), wire.size() - 3}) {
            QByteArray bad = wire;
            bad[flip] = char(bad[flip] ^ 1);
            // A fresh codec for each flip, as a codec's position in the stream moves on with what
            // it has read.
            ShadowsocksCodec victim(kind, "secret", {});
            QByteArray out;
            EXPECT_FALSE(victim.decode(bad, out, reply));
            EXPECT_TRUE(victim.error().contains(QLatin1String("does not decrypt")));
        }
        ShadowsocksCodec wrongKey(kind, "other", {});
        QByteArray out;
        EXPECT_FALSE(wrongKey.decode(wire, out, reply));
    }
}

// The UDP relay: each datagram opens on its own, under a salt of its own;
// anything short, altered or sealed with another password does not.
TEST(Shadowsocks, EachDatagramOpensAloneAndTamperedOnesDoNot) {
    for (const auto kind :
         {crypto::AeadKind::Aes128Gcm, crypto::AeadKind::Aes256Gcm, crypto::AeadKind::Chacha20Poly1305}) {
        const QByteArray plain = encodeAddress("10.0.0.1", 53, AddressStyle::Socks) + "a query";
        const QByteArray one = ShadowsocksCodec::sealPacket(kind, "secret", plain);
        const QByteArray two = ShadowsocksCodec::sealPacket(kind, "secret", plain);
        // Equal input gives different packets because each is sealed under its own random salt.
        EXPECT_NE(one, two);
        EXPECT_EQ(ShadowsocksCodec::openPacket(kind, "secret", one), plain);
        EXPECT_EQ(ShadowsocksCodec::openPacket(kind, "secret", two), plain);
        // One flip in the salt, which changes the derived key, one in the sealed bytes just after
        // it, and one in the closing tag.
        for (const qsizetype flip :
             {qsizetype(0), qsizetype(crypto::aeadKeySize(kind) + 1), one.size() - 1}) {
            QByteArray bad = one;
            bad[flip] = char(bad[flip] ^ 1);
            EXPECT_FALSE(ShadowsocksCodec::openPacket(kind, "secret", bad));
        }
        EXPECT_FALSE(ShadowsocksCodec::openPacket(kind, "other", one));
        // A whole salt and three bytes more: too short to hold even the 16-byte tag.
        EXPECT_FALSE(ShadowsocksCodec::openPacket(kind, "secret", one.left(crypto::aeadKeySize(kind) + 3)));
        EXPECT_FALSE(ShadowsocksCodec::openPacket(kind, "secret", {}));
    }
}

// Trojan's datagrams in its stream come out whole however the stream is cut;
// a stream that is not datagrams is refused.
TEST(Trojan, DatagramsComeOutWholeFromAnyCutOfTheStream) {
    // The empty payload must come out as an entry of its own and not vanish, and 3000 bytes span
    // many cuts at the small steps.
    const std::vector<QByteArray> payloads{"to an address", QByteArray(3000, 'n'), QByteArray()};
    // The three addresses are an IPv4 address, a name and an IPv6 address. They differ in length,
    // so each packet's payload starts at another offset.
    const QByteArray stream =
        TrojanCodec::packet(encodeAddress("10.0.0.1", 53, AddressStyle::Socks), payloads[0]) +
        TrojanCodec::packet(encodeAddress("name.test", 9, AddressStyle::Socks), payloads[1]) +
        TrojanCodec::packet(encodeAddress("fd00::1", 443, AddressStyle::Socks), payloads[2]);
    for (const qsizetype step : {qsizetype(1), qsizetype(7), qsizetype(1000), stream.size()}) {
        SCOPED_TRACE(step);
        QByteArray buffer;
        std::vector<QByteArray> out;
        for (qsizetype at = 0; at < stream.size(); at += step) {
            // `buffer` carries the incomplete tail from one call to the next: takePackets()
            // removes the whole packets from it, and a partial one is no error, just a wait for
            // more.
            buffer += stream.mid(at, step);
            ASSERT_TRUE(TrojanCodec::takePackets(buffer, out));
        }
        EXPECT_EQ(out, payloads);
        EXPECT_TRUE(buffer.isEmpty());
    }
    // Taken by value because takePackets() works on the buffer it is given. The first stream
    // starts with 9, which is no address type (1, 3 or 4); the second has a good address but lacks
    // the line break before its payload.
    for (QByteArray bad : {QByteArray("\x09garbage"),
                           TrojanCodec::packet(encodeAddress("10.0.0.1", 53, AddressStyle::Socks), "x")
                               .replace("\r\n", "??")}) {
        std::vector<QByteArray> out;
        EXPECT_FALSE(TrojanCodec::takePackets(bad, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(Crypto, HkdfSha1GivesTheStandardsOutputs) {
    // RFC 5869, A.4, A.5 (key, salt and info longer than a block) and A.7 (no
    // salt, no info); shorter outputs are their starts.
    const QByteArray okm4 = QByteArray::fromHex(
        "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896");
    const QByteArray okm7 = QByteArray::fromHex(
        "2c91117204d745f3500d636a62f64f0ab3bae548aa53d423b0d1f27ebba6f5e5673a081d70cce7acfc48");
    const QByteArray okm5 = QByteArray::fromHex(
        "0bd770a74d1160f7c9f12cd5912a06ebff6adcae899d92191fe4305673ba2ffe8fa3f1a4e5ad79f3f334b3b202b2173c"
        "486ea37ce3d397ed034c7f9dfeb15c5e927336d0441f4c4300e2cff0d0900b52d3b4");
    // Bytes from `from` up to but not including `to`. The bounds are ints because the end 0x100
    // does not fit in a byte.
    const auto run = [](int from, int to) {
        QByteArray bytes;
        for (int b = from; b < to; ++b)
            bytes += char(b);
        return bytes;
    };
    const QByteArray salt4 = QByteArray::fromHex("000102030405060708090a0b0c");
    const QByteArray info4 = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9");
    // Key, salt and info are 80 bytes each, over SHA-1's 64-byte block. The 82 bytes of output
    // take five rounds of 20.
    EXPECT_EQ(crypto::hkdfSha1(run(0x00, 0x50), run(0x60, 0xb0), run(0xb0, 0x100), 82), okm5);
    // The lengths lie around the 20-byte output of SHA-1: 20 is exactly one round, 21 needs a
    // second, and 42 a third for its last two bytes.
    for (const int length : {1, 16, 20, 21, 32, 42}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(crypto::hkdfSha1(QByteArray(11, '\x0b'), salt4, info4, length), okm4.left(length));
        EXPECT_EQ(crypto::hkdfSha1(QByteArray(22, '\x0c'), {}, {}, length), okm7.left(length));
    }
}

TEST(NodeAddress, WritesEachStyle) {
    // Type, address, then the port in big-endian order: 80 is 0x00 0x50. The size is given because
    // the literal holds a zero byte.
    EXPECT_EQ(encodeAddress("1.2.3.4", 80, AddressStyle::Socks),
              QByteArray("\x01\x01\x02\x03\x04\x00\x50", 7));
    EXPECT_EQ(encodeAddress("1.2.3.4", 80, AddressStyle::PortThenAddress),
              QByteArray("\x00\x50\x01\x01\x02\x03\x04", 7));
    // A name has a length byte in front. The literal is split because 'a' is a hex digit and would
    // otherwise be read as part of the escape before it.
    EXPECT_EQ(encodeAddress("a.b", 443, AddressStyle::Socks), QByteArray("\x03\x03"
                                                                         "a.b\x01\xbb",
                                                                         7));
    // Besides the order, the type numbers differ between the styles: a name is 3 in Socks and 2
    // here, IPv6 is 4 and 3, while IPv4 is 1 in both.
    EXPECT_EQ(encodeAddress("a.b", 443, AddressStyle::PortThenAddress), QByteArray("\x01\xbb\x02\x03"
                                                                                   "a.b",
                                                                                   7));
    EXPECT_EQ(encodeAddress("::1", 1, AddressStyle::Socks).at(0), 4);
    // The type is at index 2 here, behind the two bytes of the port.
    EXPECT_EQ(encodeAddress("::1", 1, AddressStyle::PortThenAddress).at(2), 3);
    // The length has to fit in one byte, so 255 is the longest name; a longer one gives an empty
    // result instead of a cut name.
    EXPECT_TRUE(encodeAddress(QString(256, 'a'), 1, AddressStyle::Socks).isEmpty());
}

namespace {
// A TLS server in memory, with the certificate made by openssl for the run.
struct MemoryTlsServer {
    // Owned by this object and shared by all its connections. It holds the keys that seal session
    // tickets, so a session can be resumed only with the same server object.
    SSL_CTX *ctx = nullptr;
    explicit MemoryTlsServer(const kerravo::test::Certificate &cert, int maxVersion) {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_max_proto_version(ctx, maxVersion);
        SSL_CTX_use_certificate_chain_file(ctx, cert.cert.toLocal8Bit().constData());
        SSL_CTX_use_PrivateKey_file(ctx, cert.key.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
    }
    ~MemoryTlsServer() { SSL_CTX_free(ctx); }

    // One connection of `client` to this server: hand-shake, a line each way;
    // whether the line came back.
    bool connect(TlsLayer &client) {
        // Each connection has its own SSL, with `in` carrying the client's bytes to the server and
        // `out` the server's back.
        SSL *ssl = SSL_new(ctx);
        BIO *in = BIO_new(BIO_s_mem()), *out = BIO_new(BIO_s_mem());
        // Hands both BIOs over to `ssl`, so the SSL_free() at the end releases them as well.
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
        QByteArray toServer = client.start(), plain, reply;
        bool echoed = false;
        // The line is given before the hand-shake has run and is not given again, so the layer has
        // to deliver it when it can.
        client.encode("ping", toServer);
        // One round is one exchange in each direction. The limit turns a hand-shake that makes no
        // progress into a false result instead of an endless loop.
        for (int round = 0; round < 20 && !echoed; ++round) {
            BIO_write(in, toServer.constData(), int(toServer.size()));
            // Emptied before decode() appends the client's next bytes, or the old ones would be
            // sent twice.
            toServer.clear();
            char buffer[4096];
            // Also drives the server's hand-shake; until that is done it returns no data, which is
            // expected and not treated as a failure.
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n > 0 && QByteArray(buffer, n) == "ping")
                SSL_write(ssl, "pong", 4);
            QByteArray toClient;
            for (int m; (m = BIO_read(out, buffer, sizeof buffer)) > 0;)
                toClient.append(buffer, m);
            if (!client.decode(toClient, plain, toServer))
                break;
            // `plain` collects over the rounds. Waiting for the answer matters for sessions too:
            // in TLS 1.3 the tickets come after the hand-shake, so a client that stopped there
            // would have none to keep.
            echoed = plain == "pong";
        }
        SSL_free(ssl);
        return echoed;
    }
};
} // namespace

TEST(TlsLayer, ALaterConnectionToTheSameNodeResumesASessionOnce) {
    if (!kerravo::test::havePrograms({"openssl"}))
        GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir dir;
    const auto cert = kerravo::test::makeCertificate(dir.path());
    ASSERT_FALSE(cert.cert.isEmpty());
    // The two versions hand out sessions at different points: TLS 1.2 within the hand-shake, TLS
    // 1.3 after it.
    for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
        SCOPED_TRACE(version);
        // The store is shared by all layers, so without this a session from the run before could
        // be offered and `first` would not start from nothing.
        TlsLayer::forgetSessions();
        MemoryTlsServer server(cert, version);
        TlsLayer first("localhost", {}, false, "127.0.0.1:443");
        ASSERT_TRUE(server.connect(first));
        EXPECT_FALSE(first.resumed());
        // Same name, same settings and same node as `first`, which is what makes its session fit.
        TlsLayer second("localhost", {}, false, "127.0.0.1:443");
        ASSERT_TRUE(server.connect(second));
        EXPECT_TRUE(second.resumed());
        // Another node, another name or verification switched on: a full hand-shake.
        TlsLayer otherNode("localhost", {}, false, "127.0.0.2:443");
        ASSERT_TRUE(server.connect(otherNode));
        EXPECT_FALSE(otherNode.resumed());
        TlsLayer otherName("example.test", {}, false, "127.0.0.1:443");
        ASSERT_TRUE(server.connect(otherName));
        EXPECT_FALSE(otherName.resumed());
        // No node given: nothing is kept or resumed.
        TlsLayer unnamed("localhost", {}, false);
        ASSERT_TRUE(server.connect(unnamed));
        TlsLayer unnamedAgain("localhost", {}, false);
        ASSERT_TRUE(server.connect(unnamedAgain));
        EXPECT_FALSE(unnamedAgain.resumed());
    }
    // Leaves no sessions behind for tests that run later in the same process.
    TlsLayer::forgetSessions();
}

// A browser opens dozens of connections to a node at once, and ends them
// without a word to the server: each of them leaves a session that one
// connection of the next round resumes.
TEST(TlsLayer, ConnectionsMadeAtOnceEachFindASessionNextTime) {
    if (!kerravo::test::havePrograms({"openssl"}))
        GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir dir;
    const auto cert = kerravo::test::makeCertificate(dir.path());
    ASSERT_FALSE(cert.cert.isEmpty());
    TlsLayer::forgetSessions();
    // The server outlives both rounds, because the second has to present tickets that this same
    // context issued.
    MemoryTlsServer server(cert, TLS1_3_VERSION);
    // One ticket a connection, as many servers give.
    SSL_CTX_set_num_tickets(server.ctx, 1);
    constexpr int atOnce = 60;
    // The first round finds an empty store, so 0 of 60 resume, and it leaves 60 tickets; the
    // second must resume all 60.
    for (int round = 0; round < 2; ++round) {
        // All made before any connects, as connections that start together.
        std::vector<std::unique_ptr<TlsLayer>> layers;
        for (int i = 0; i < atOnce; ++i)
            layers.push_back(std::make_unique<TlsLayer>("localhost", QStringList{}, false, "127.0.0.1:443"));
        int resumed = 0;
        for (auto &layer : layers) {
            ASSERT_TRUE(server.connect(*layer));
            // A bool counts as 0 or 1 here.
            resumed += layer->resumed();
        }
        EXPECT_EQ(resumed, round == 0 ? 0 : atOnce);
    }
    TlsLayer::forgetSessions();
}

namespace {
// A hand-shake of one round: "hello" out, "done" back, then "fin" out as its
// last flight. After it bytes pass as they are, and "ask" from the node gets
// "ans" back.
class OneRoundLayer final : public StreamCodec {
public:
    QByteArray start() override { return "hello"; }
    bool ready() const override { return ready_; }
    bool encode(QByteArrayView plain, QByteArray &out) override {
        // Bytes pass unchanged, so what the chain adds or reorders can be read directly from its
        // output.
        out += plain;
        return true;
    }
    bool decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) override {
        if (!ready_) {
            // The answer is compared whole and has to come in one call; "do" followed by "ne"
            // would fail.
            if (wire != "done")
                return fail(QStringLiteral("unexpected answer"));
            // The layer is ready in the same call that yields "fin", so the chain can be ready
            // while a last flight is still waiting to be sent. The tests below are about that
            // moment.
            ready_ = true;
            reply += "fin";
        } else if (wire == "ask") {
            reply += "ans";
        } else {
            plain += wire;
        }
        return true;
    }

private:
    bool ready_ = false;
};

// A trojan header over the one-round layer.
std::unique_ptr<CodecChain> headerOverHandshake() {
    // Codecs are pushed from the payload's side towards the wire: the header goes through the
    // hand-shake layer, and start() of the chain gives "hello" without it.
    auto chain = std::make_unique<CodecChain>();
    chain->push(std::make_unique<TrojanCodec>("secret", "\x03\x04host\x00\x50"));
    chain->push(std::make_unique<OneRoundLayer>());
    return chain;
}
// Made from the same arguments as the chain's own codec, so that both give the same bytes to
// compare.
const QByteArray header = TrojanCodec("secret", "\x03\x04host\x00\x50").start();
} // namespace

// The last flight of a hand-shake waits for the header, which waits for the
// first payload: the node reads all three in one message.
TEST(CodecChain, AHandshakesLastFlightLeavesWithTheHeaderAndTheFirstPayload) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const int node = ends[1];
    FdStream stream(ends[0]);
    auto chain = headerOverHandshake();
    const QByteArray hello = chain->start();
    ASSERT_EQ(hello, "hello");
    // Written before the hand-shake runs, so that the answer is already waiting in the socket when
    // the stream reads.
    ASSERT_EQ(::write(node, "done", 4), 4);
    QByteArray early;
    const auto error = kerravo::test::runTask(runHandshake(stream, chain.get(), hello, &early));
    // Two results in one: no value means that the task did not finish, and an empty string means
    // that the hand-shake succeeded.
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isEmpty()) << error->toStdString();
    char got[256];
    // Does not block when nothing is there; the -1 of that case is turned into an empty string
    // below. Finding just "hello" shows that "fin" has not left yet.
    const ssize_t n = ::recv(node, got, sizeof got, MSG_DONTWAIT);
    EXPECT_EQ(QByteArray(got, int(std::max<ssize_t>(n, 0))), "hello");
    QByteArray out;
    // "fin" was handed to the chain by runHandshake(), so this first payload brings out all three
    // parts in one buffer.
    ASSERT_TRUE(chain->encode("GET", out));
    EXPECT_EQ(out, "fin" + header + "GET");
    ::close(node);
}

// Whatever the chain sends first takes the held flight ahead of it, once.
TEST(CodecChain, HeldWireBytesGoAheadOfWhateverLeavesNext) {
    // Each case sends into `out`, which may hold bytes already.
    struct Case {
        const char *what;
        std::function<bool(CodecChain &, QByteArray &out)> send;
        QByteArray expected;
    };
    const Case cases[] = {
        {"first payload", [](CodecChain &c, QByteArray &out) { return c.encode("GET", out); },
         "fin" + header + "GET"},
        {"header on its own (the server speaks first)",
         [](CodecChain &c, QByteArray &out) { return c.releaseStart(out); }, "fin" + header},
        {"the client's end", [](CodecChain &c, QByteArray &out) { return c.finish(out); }, "fin" + header},
        {"an answer to the node, then the payload",
         [](CodecChain &c, QByteArray &out) {
             // The held "fin" goes after what `out` already has and before the "ans" this call
             // produces. The "|" marks where the first send ends, so the expected text shows that
             // the payload brings the header but no second "fin".
             QByteArray plain;
             out = "before:";
             const bool answered = c.decode("ask", plain, out);
             out += "|";
             return answered && c.encode("GET", out);
         },
         "before:finans|" + header + "GET"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto chain = headerOverHandshake();
        chain->start();
        QByteArray plain, reply;
        // Does by hand what the hand-shake leaves behind: the layer is ready and its "fin" lies in
        // `reply`, which holdWire() then gives back to the chain.
        ASSERT_TRUE(chain->decode("done", plain, reply));
        ASSERT_TRUE(chain->ready());
        chain->holdWire(reply);
        QByteArray out;
        ASSERT_TRUE(c.send(*chain, out));
        EXPECT_EQ(out, c.expected);
    }
}
