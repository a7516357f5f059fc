/*
 * Runs the HTTP client against small local servers and checks retries, time limits, error mapping,
 * certificate trust, proxy choice, decompression and redirects. Typically a test scripts a
 * server's answers in a handler, builds a client on a ManualClock, sends through drive(), then
 * reads both the result and what the server received. drive() moves the clock while it waits, so
 * retry delays need not pass in real time. The trusted CA, the run info source and the proxy
 * overrides belong to the whole process, so the tests that use them clear them first or put them
 * back.
 */
#include "l10n/app_messages.h"
#include "test_servers.h"

#include "services/panel/app_proxy.h"
#include "services/panel/network_error.h"
#include "services/panel/request_clients.h"
#include "services/panel/retry_interceptor.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace kerravo;
using kerravo::test::drive;
using kerravo::test::RawAction;
using kerravo::test::RawHttpServer;
using kerravo::test::RawRequest;

namespace {

// No time limits: these tests move the clock for the retry delays only.
HttpClientOptions directOptions(ManualClock &clock) {
    // findProxyDirect keeps these requests away from a resolver installed for the process, so they
    // reach the loopback server itself. The options hold the clock by pointer, so it has to
    // outlive the client built from them.
    HttpClientOptions o;
    o.proxyResolver = findProxyDirect;
    o.clock = &clock;
    return o;
}

} // namespace

// Both the method and the status have to allow a re-send. A 503 is repeated for GET but not for
// POST, since a second POST could carry out its effect twice.
TEST(RetryInterceptorTest, RetriesIdempotentRequestsOnlyForRetryableFailures) {
    struct Case {
        const char *name;
        QByteArray method;
        int status;
        int expectedRequests;
    };
    // expectedRequests counts the first send too: a limit of 3 means one send and two re-sends.
    const Case cases[] = {
        {"503 GET retried to the limit", "GET", 503, 3},
        {"408 GET retried", "GET", 408, 3},
        {"429 GET retried", "GET", 429, 3},
        {"404 GET not retried", "GET", 404, 1},
        {"503 POST never replayed", "POST", 503, 1},
    };
    for (const Case &c : cases) {
        ManualClock clock;
        RawHttpServer server([&](const RawRequest &) { return RawAction::respond(c.status, "{}"); });
        HttpClient client(directOptions(clock));
        QList<int> attempts;
        // The callback receives the number of the attempt that has just failed. With three sends
        // it runs for 1 and 2; the third failure goes to the caller instead, which is why the list
        // below ends at 2.
        RetryInterceptor::install(
            client, {3, Clock::Duration(500), Clock::Duration(5000)},
            [&](const HttpError &, int attempt, const HttpRequest &) { attempts << attempt; });
        HttpRequest request;
        request.method = c.method;
        request.url = server.base() + QStringLiteral("/x");
        if (c.method == "POST")
            request.body = QByteArray("a=1");
        // The clock moves only inside drive(), so the difference from here measures the waiting
        // between attempts. The check below is a lower bound, so it does not depend on how finely
        // drive() steps the clock.
        const qint64 start = clock.monotonicMs();
        auto result = drive(client.send(request), clock);
        ASSERT_TRUE(result) << c.name;
        EXPECT_FALSE(result->isOk()) << c.name;
        EXPECT_EQ(server.requestCount(), c.expectedRequests)
            << c.name << " " << result->error().toString().toStdString();
        // Giving up must not lose the last answer: the error still carries the response, and this
        // is asserted before the next line dereferences it.
        ASSERT_TRUE(result->error().response) << c.name;
        EXPECT_EQ(result->error().response->status, c.status) << c.name;
        if (c.expectedRequests == 3) {
            EXPECT_EQ(attempts, (QList<int>{1, 2})) << c.name;
            // Waits of 500 ms and then 1,000 ms before the re-sends.
            EXPECT_GE(clock.monotonicMs() - start, 1500) << c.name;
        }
    }
}

TEST(RetryInterceptorTest, AnswerOfALaterAttemptResolvesTheRequest) {
    ManualClock clock;
    int seen = 0;
    // A connection closed without an answer has no status at all, yet it counts as retryable for a
    // GET. The first request raises seen to 1 and is closed; the second raises it to 2 and gets
    // the 200, on the last attempt the limit of 2 allows.
    RawHttpServer server([&](const RawRequest &) {
        return ++seen == 1 ? RawAction::close() : RawAction::respond(200, R"({"ok":true})");
    });
    HttpClient client(directOptions(clock));
    RetryInterceptor::install(client, {2, Clock::Duration(300), Clock::Duration(3000)});
    auto result = drive(client.get(server.base() + QStringLiteral("/y")), clock);
    ASSERT_TRUE(result && result->isOk());
    EXPECT_EQ(result->response().data["ok"], true);
    EXPECT_EQ(server.requestCount(), 2);
}

// Steps the clock by hand instead of using drive(), because the point is the exact millisecond at
// which the receive limit fires, and that the error names receiving rather than connecting.
TEST(HttpClientTest, TimeLimitsFollowTheClockAndNameThePhase) {
    ManualClock clock;
    RawHttpServer server([](const RawRequest &) { return RawAction::hold(); });
    HttpClientOptions options = directOptions(clock);
    options.receiveTimeout = Clock::Duration(3000);
    HttpClient client(options);
    std::optional<HttpResult> result;
    const QString url = server.base() + QStringLiteral("/slow");
    // The coroutine reaches its captures through the closure object, so body has to be a named
    // local that lives as long as task. Calling a temporary lambda here would leave the resumed
    // coroutine with dangling references.
    auto body = [&]() -> QCoro::Task<> { result = co_await client.get(url); };
    auto task = body();
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    // The client has seen its request go out once its receive limit is armed
    // (until then its 15 s connection limit is).
    ASSERT_TRUE(test::waitUntil([&] { return clock.lastTimerIn() == Clock::Duration(3000); }));
    // This is 2,999 of the 3,000 ms. The event loop then runs once, so that a limit firing too
    // early would have its chance to fill in result before the check.
    clock.advance(Clock::Duration(2999));
    QCoreApplication::processEvents();
    EXPECT_FALSE(result);
    clock.advance(Clock::Duration(1));
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->isOk());
    EXPECT_EQ(result->error().kind, HttpErrorKind::receiveTimeout);
    EXPECT_EQ(classifyHttpClientError(result->error()).userMessage, appMessages().netReceiveTimeout());
}

// Checks two layers for each failure: the kind the client reports and the type the classifier
// derives from the error. A refused connection and one cut before the head share connectionError
// but get different types, so the classifier has to look at more than the kind.
TEST(HttpClientTest, QtFailuresMapOntoTheCanonicalTexts) {
    ManualClock clock;
    HttpClient client(directOptions(clock));
    RawHttpServer closer([](const RawRequest &) { return RawAction::close(); });
    RawHttpServer huge(
        [](const RawRequest &) { return RawAction::respond(200, QByteArray(2048, 'a'), "text/plain"); });
    // The server sends 2,048 bytes against this cap of 1,024, so the request fails as badResponse
    // although its status is 200.
    HttpClientOptions small = directOptions(clock);
    small.maxBodyBytes = 1024;
    HttpClient smallClient(small);

    struct Case {
        const char *name;
        HttpClient *client;
        QString url;
        HttpErrorKind kind;
        NetworkErrorType type;
    };
    // The table keeps raw pointers to the clients and the addresses of running servers, so all of
    // these are declared before it and stay alive through the loop.
    const Case cases[] = {
        {"refused", &client, QStringLiteral("http://127.0.0.1:%1/").arg(test::closedPort()),
         HttpErrorKind::connectionError, NetworkErrorType::gfwBlocked},
        {"closed before the head", &client, closer.base() + QStringLiteral("/"),
         HttpErrorKind::connectionError, NetworkErrorType::gfwInterference},
        {"body too large", &smallClient, huge.base() + QStringLiteral("/"), HttpErrorKind::badResponse,
         NetworkErrorType::unknown},
        {"not an address", &client, QStringLiteral("ftp://127.0.0.1/x"), HttpErrorKind::unknown,
         NetworkErrorType::unknown},
    };
    for (const Case &c : cases) {
        auto result = drive(c.client->get(c.url), clock);
        ASSERT_TRUE(result) << c.name;
        ASSERT_FALSE(result->isOk()) << c.name;
        EXPECT_EQ(result->error().kind, c.kind) << c.name << " " << result->error().toString().toStdString();
        EXPECT_EQ(classifyHttpClientError(result->error()).kind, c.type) << c.name;
    }
}

// Asks the same TLS server twice, first with its CA unknown and then with it named, so the changed
// trust is what turns the failure into a success.
TEST(HttpClientTest, CertificatesAreVerifiedAndOnlyTheNamedCaIsTrusted) {
    test::TestCa ca;
    ASSERT_TRUE(ca.ok) << "openssl could not make the test CA";
    RawHttpServer server([](const RawRequest &) { return RawAction::respond(200, R"({"data":1})"); }, true,
                         ca.certFile, ca.keyFile);
    ManualClock clock;
    // The trust settings are one instance for the process. Clearing them keeps a CA left by
    // another test from making the first request succeed.
    TlsTrust::instance().clear();
    {
        HttpClient client = createPanelHttpClient({}, &clock);
        auto result = drive(client.get(server.base() + QStringLiteral("/api")), clock);
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->isOk());
        EXPECT_EQ(result->error().kind, HttpErrorKind::badCertificate);
        EXPECT_EQ(classifyHttpClientError(result->error()).kind, NetworkErrorType::gfwBlocked);
    }
    {
        // The CA is set before the client is created, and the client is a new one, so nothing from
        // the refused connection is reused.
        ASSERT_TRUE(TlsTrust::instance().setExtraCaFile(ca.caFile));
        HttpClient client = createPanelHttpClient({}, &clock);
        auto result = drive(client.get(server.base() + QStringLiteral("/api")), clock);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->isOk()) << result->error().toString().toStdString();
    }
    // A CA file that does not exist is reported through the return value.
    EXPECT_FALSE(TlsTrust::instance().setExtraCaFile(ca.dir.filePath(QStringLiteral("missing.pem"))));
}

TEST(AppProxyTest, ResolvesThroughTheMixedPortOnlyWhileRunning) {
    AppRunInfo info;
    // The lambda captures info by reference, so each later assignment to info is seen by the next
    // call without installing the source again.
    setAppRunInfoSource([&] { return info; });
    info.running = true;
    info.mixedPort = 7890;
    EXPECT_EQ(resolveAppProxy(QUrl(QStringLiteral("http://127.0.0.1:47890/ping"))), QStringLiteral("DIRECT"));
    EXPECT_EQ(resolveAppProxy(QUrl(QStringLiteral("http://localhost:47890/ping"))),
              QStringLiteral("PROXY localhost:7890"));
    info.mixedPort = 7999;
    EXPECT_EQ(resolveAppProxy(QUrl(QStringLiteral("https://example.org/"))),
              QStringLiteral("PROXY localhost:7999"));
    // The mixed port is still 7999 here, so the running flag alone switches the proxy off.
    info.running = false;
    EXPECT_EQ(resolveAppProxy(QUrl(QStringLiteral("https://example.org/"))), QStringLiteral("DIRECT"));
    info.version = QStringLiteral("1.2.3");
    EXPECT_EQ(productUserAgent(), QStringLiteral("Kerravo/1.2.3 clash-verge Platform/windows"));
    // A globalUa replaces the whole product string; the version set above no longer shows.
    info.globalUa = QStringLiteral("custom");
    EXPECT_EQ(productUserAgent(), QStringLiteral("custom"));
    // The source refers to the local info, so it has to be removed before info goes out of scope.
    setAppRunInfoSource({});
}

TEST(AppProxyTest, OverrideClientsGoThroughTheResolverAndPanelClientsStayDirect) {
    // A proxy on loopback that answers every request itself: a client that
    // goes through it sees its answer.
    RawHttpServer proxy([](const RawRequest &) { return RawAction::respond(200, R"({"via":"proxy"})"); });
    RawHttpServer origin([](const RawRequest &) { return RawAction::respond(200, R"({"via":"origin"})"); });
    AppRunInfo info{true, proxy.port(), {}, {}};
    setAppRunInfoSource([&] { return info; });
    AppHttpOverrides::install(resolveAppProxy);
    ManualClock clock;
    // Unlike directOptions(), this leaves proxyResolver unset, so the client falls back to the
    // override installed above.
    HttpClientOptions plain;
    plain.clock = &clock;
    HttpClient overridden(plain);
    HttpClient panel = createPanelHttpClient({}, &clock);
    const QString viaName = QStringLiteral("http://localhost:%1/x").arg(origin.port());
    auto a = drive(overridden.get(viaName), clock);
    auto b = drive(panel.get(viaName), clock);
    // Both settings are undone before the assertions. A failed ASSERT leaves the test at once, and
    // later tests would otherwise run with a source that reads the dead local info.
    AppHttpOverrides::uninstall();
    setAppRunInfoSource({});
    ASSERT_TRUE(a && a->isOk() && b && b->isOk());
    EXPECT_EQ(a->response().data["via"], "proxy");
    EXPECT_EQ(b->response().data["via"], "origin");
}

namespace {

// `bytes` compressed in the gzip (windowBits 31), zlib (15) or raw deflate (-15) form.
QByteArray compressed(const QByteArray &bytes, int windowBits) {
    // The zeroed struct leaves the allocator hooks null, which tells zlib to use its own
    // allocator.
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the output can take for these settings, so the single
    // deflate call with Z_FINISH below can complete without a loop.
    QByteArray out(qsizetype(deflateBound(&z, uLong(bytes.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case; total_out is what was really written.
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Writes the answer by hand so that the encoding label and the body can disagree. Content-Length
// counts the bytes as sent, so a truncated gzip body still arrives as a complete HTTP message and
// the fault has to be found by the inflater.
RawAction encodedAnswer(const QByteArray &encoding, const QByteArray &body) {
    return {RawAction::Kind::respond,
            "HTTP/1.1 200 X\r\nContent-Type: application/json\r\nContent-Encoding: " + encoding +
                "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                body};
}

// The process's peak resident size since the last reset, in bytes.
qint64 peakResidentBytes() {
    // The kernel reports the value in kB. A line "VmHWM:   2048 kB" loses its 6-character label,
    // leaves "2048" as the first word and gives 2,097,152. If the file cannot be opened or has no
    // such line the result is -1, which the caller takes as not measurable.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
bool resetPeakResident() {
    // Writing 5 to this file makes Linux lower the recorded peak to the current resident size. The
    // QFile is closed on return, so the byte is out before the caller takes its next reading.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

// The client asks for gzip and deflate itself and inflates as the body comes,
// so a panel answer is held to its cap after decompression: a kilobyte on the
// wire can no longer expand to hundreds of megabytes.
TEST(HttpClientTest, CompressedAnswersAreInflatedWithinTheCap) {
    const QByteArray json = R"({"data":[{"id":1},{"id":2}]})";
    // 3 MiB of list: past a panel answer's 2 MiB, a few kilobytes compressed.
    QByteArray longList = "{\"data\":[";
    // Each pass adds 3 bytes until the text reaches 3,145,728. The last element is added without a
    // comma, so the list stays valid JSON and its size is the one reason to refuse it.
    while (longList.size() < 3 * 1024 * 1024)
        longList += "{},";
    longList += "{}]}";
    struct Case {
        const char *name;
        RawAction answer;
        bool ok;
        const char *errorPart;
    };
    // The failing cases each break one thing. The cut body keeps 12 bytes, the 10-byte gzip head
    // and 2 of the compressed data, so the stream starts well and then stops. The br case carries
    // plain JSON, so the refusal has to come from the label and not from decoding.
    const Case cases[] = {
        {"gzip", encodedAnswer("gzip", compressed(json, 31)), true, ""},
        {"deflate (zlib)", encodedAnswer("deflate", compressed(json, 15)), true, ""},
        {"deflate (raw)", encodedAnswer("deflate", compressed(json, -15)), true, ""},
        {"identity", encodedAnswer("identity", json), true, ""},
        {"a list past the cap", encodedAnswer("gzip", compressed(longList, 31)), false, "larger than"},
        {"cut short", encodedAnswer("gzip", compressed(json, 31).left(12)), false, "ends before"},
        // A gzip head, then a block of the reserved type.
        {"damaged", encodedAnswer("gzip", compressed(json, 31).left(10) + "\xff\xff\xff\xff"), false,
         "damaged"},
        {"not asked for", encodedAnswer("br", json), false, "not one the request accepts"},
    };
    ManualClock clock;
    HttpClient client = createPanelHttpClient({}, &clock);
    for (const Case &c : cases) {
        // A new server for each case makes its first recorded request the one this case sent.
        RawHttpServer server([&](const RawRequest &) { return c.answer; });
        auto result = drive(client.get(server.base() + QStringLiteral("/api")), clock);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(server.requests().value(0).header("Accept-Encoding"), "gzip, deflate") << c.name;
        ASSERT_EQ(result->isOk(), c.ok) << c.name << " " << result->error().toString().toStdString();
        if (c.ok) {
            EXPECT_EQ(result->response().body, json) << c.name;
            // The body check shows that the inflated bytes are right; this one shows that they
            // were also parsed as JSON after inflating.
            EXPECT_EQ(result->response().data["data"][1]["id"], 2) << c.name;
        } else {
            EXPECT_EQ(result->error().kind, HttpErrorKind::badResponse) << c.name;
            EXPECT_TRUE(result->error().message.contains(QLatin1String(c.errorPart)))
                << c.name << ": " << result->error().message.toStdString();
        }
    }

    // A gzip bomb: 256 MiB of spaces, a quarter megabyte on the wire. Its reading
    // stops at the cap; the process never holds the inflated whole.
    QByteArray bomb;
    {
        // The inner scope frees this 64 MiB block before memory is measured, so that it is not
        // part of the baseline.
        QByteArray block(64 * 1024 * 1024, ' ');
        z_stream z{};
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        QByteArray out(1 << 20, Qt::Uninitialized);
        // The same block is fed four times, 4 x 64 MiB = 256 MiB, without ever holding the whole.
        // Only the last round passes Z_FINISH, so all four end up in one gzip stream.
        for (int i = 0; i < 4; ++i) {
            z.next_in = reinterpret_cast<Bytef *>(block.data());
            z.avail_in = uInt(block.size());
            // A completely filled output buffer means that more output may be pending, so deflate
            // is called again until it leaves room. By then the input of this round has been taken
            // in.
            do {
                z.next_out = reinterpret_cast<Bytef *>(out.data());
                z.avail_out = uInt(out.size());
                deflate(&z, i == 3 ? Z_FINISH : Z_NO_FLUSH);
                bomb.append(out.constData(), out.size() - qsizetype(z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    // The compressed form must itself stay below the 2 MiB cap; otherwise the refusal could come
    // from the bytes on the wire and would say nothing about inflating.
    ASSERT_LT(bomb.size(), 2 * 1024 * 1024);
    RawHttpServer server([&](const RawRequest &) { return encodedAnswer("gzip", bomb); });
    // The reset has to come before the baseline reading, or an earlier, higher peak would hide
    // what this request adds.
    const bool measured = resetPeakResident();
    const qint64 before = peakResidentBytes();
    auto result = drive(client.get(server.base() + QStringLiteral("/bomb")), clock);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->isOk());
    EXPECT_TRUE(result->error().message.contains(QLatin1String("larger than")))
        << result->error().message.toStdString();
    // Where the peak cannot be reset or read, the memory check is skipped and the error text alone
    // decides. The 64 MiB margin leaves room for ordinary buffers and is still a quarter of the
    // inflated size.
    if (measured && before > 0) {
        EXPECT_LT(peakResidentBytes() - before, 64LL * 1024 * 1024) << "the bomb was inflated whole";
    }
}

// The two arguments set the connect and receive limits. The send limit is not a parameter and
// stays at 5,000 ms even when both others are shorter.
TEST(HttpClientTest, ShortTimeoutClientKeepsItsFiveSecondSendLimit) {
    HttpClient client = createShortTimeoutHttpClient(Clock::Duration(2000), Clock::Duration(2000));
    EXPECT_EQ(client.options().connectTimeout, Clock::Duration(2000));
    EXPECT_EQ(client.options().receiveTimeout, Clock::Duration(2000));
    EXPECT_EQ(client.options().sendTimeout, Clock::Duration(5000));
}

namespace {
// The empty body with its explicit zero length completes the answer at the head, so the client can
// act on Location at once.
RawAction redirectTo(int status, const QString &location) {
    return {RawAction::Kind::respond, "HTTP/1.1 " + QByteArray::number(status) +
                                          " X\r\nLocation: " + location.toUtf8() +
                                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
}
} // namespace

TEST(HttpClientTest, RedirectsAreFollowedOnlyWithinTheOriginAndNothingReachesAnother) {
    ManualClock clock;
    HttpClient client(directOptions(clock));
    // This second server stands for a foreign origin. It would answer 200 to whatever reached it,
    // so a redirect wrongly followed shows up both as a success and in its request count.
    RawHttpServer other([](const RawRequest &) { return RawAction::respond(200, "{}"); });
    RawHttpServer panel([&other](const RawRequest &r) {
        if (r.path == "/login")
            return redirectTo(307, other.base() + QStringLiteral("/login"));
        if (r.path == "/info")
            return redirectTo(302, other.base() + QStringLiteral("/info"));
        // This Location is a bare path, which the client has to resolve against the address it
        // asked.
        if (r.path == "/moved")
            return redirectTo(308, QStringLiteral("/final"));
        return RawAction::respond(200, R"({"ok":true})");
    });
    const HttpHeaders token{{"Authorization", "secret-token"}};

    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        std::optional<QByteArray> body;
        int status; // of the answer that ended the request
    };
    // Both cases carry the token and the first also a form body. A 307 asks for the same method
    // and body to be sent again, so following it would hand the password to the other server.
    const Case cases[] = {
        {"a login re-posted elsewhere", "POST", QStringLiteral("/login"), QByteArray("email=a&password=b"),
         307},
        {"a token sent elsewhere", "GET", QStringLiteral("/info"), std::nullopt, 302},
    };
    for (const Case &c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.url = panel.base() + c.path;
        request.headers = token;
        request.body = c.body;
        auto result = drive(client.send(request), clock);
        ASSERT_TRUE(result) << c.name;
        ASSERT_FALSE(result->isOk()) << c.name;
        EXPECT_EQ(result->error().kind, HttpErrorKind::badResponse) << c.name;
        // The redirect itself becomes the response in the error: the caller sees 307 or 302, not
        // an answer from the target.
        ASSERT_TRUE(result->error().response) << c.name;
        EXPECT_EQ(result->error().response->status, c.status) << c.name;
    }
    // Checked after both cases, so it covers the POST and the GET together.
    EXPECT_EQ(other.requestCount(), 0);

    // Within the origin the redirect is followed, body and token included.
    HttpRequest moved;
    moved.method = "POST";
    moved.url = panel.base() + QStringLiteral("/moved");
    moved.headers = token;
    moved.body = QByteArray("x=1");
    // A 308 keeps the method and the body, so the panel receives two requests, /moved and then
    // /final, and the last recorded one shows what was sent again.
    auto result = drive(client.send(moved), clock);
    ASSERT_TRUE(result && result->isOk()) << (result ? result->error().toString().toStdString() : "");
    const RawRequest &last = panel.requests().back();
    EXPECT_EQ(last.path, "/final");
    EXPECT_EQ(last.header("Authorization"), "secret-token");
    EXPECT_EQ(last.body, "x=1");
}
