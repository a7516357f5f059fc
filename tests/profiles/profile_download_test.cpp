// Subscription downloads against a local HTTP server: the headers, HTML
// refusal, redirects, retries, time and size limits, and the panel-address
// rewrite with its fall-backs.

#include "l10n/app_messages.h"
#include "real_core.h"
#include "state/profiles/profile_download.h"
#include "state/profiles/profile_error.h"
#include "support/manual_clock.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace kerravo;
using Status = QHttpServerResponder::StatusCode;

namespace {

// The names refer to each other: the rule sends to group P and P contains proxy a. The updater's
// store has a real core check what it saves, so a document with a dangling name would not do for
// the tests that expect success.
const QByteArray document = "proxies:\n  - {name: a, type: http, server: 127.0.0.1, port: 1}\n"
                            "proxy-groups:\n  - {name: P, type: select, proxies: [a]}\nrules:\n  - MATCH,P\n";

QHttpServerResponse yaml(const QByteArray &body = document, Status status = Status::Ok) {
    return QHttpServerResponse("text/yaml", body, status);
}

// One local subscription server: fixed routes, every request recorded.
struct Server {
    QHttpServer http;
    quint16 port = 0;
    QStringList requests; // path and query
    // Filled together with requests, one entry for each recorded request. A request without the
    // header adds an empty entry, so the indexes of both lists match.
    QList<QByteArray> authorizations;
    // How many requests to "/flaky" are still to be refused; the handler counts it down.
    int flakyFailures = 2;
    QString awayTarget; // where "/away" sends its callers

    Server() {
        // The handlers keep a pointer to this object, directly or through their copy of record, so
        // a Server has to stay where it was built.
        auto record = [this](const QHttpServerRequest &request) {
            // The query is kept so that tests can see whether a token travelled along:
            // "/sub?token=t1" is recorded whole, a bare "/sub" without a question mark.
            requests << request.url().path() +
                            (request.url().hasQuery() ? u'?' + request.url().query() : QString());
            authorizations << request.value("Authorization");
        };
        http.route("/sub", [record](const QHttpServerRequest &r) {
            record(r);
            QHttpServerResponse response = yaml();
            response.setHeader("Subscription-Userinfo", "upload=1; download=2; total=30; expire=1767225600");
            // The percent-encoded name decodes as UTF-8 to 配置.yaml, the label the update test
            // expects for a profile that has none.
            response.setHeader("content-disposition", "attachment; filename*=UTF-8''%E9%85%8D%E7%BD%AE.yaml");
            response.setHeader("profile-update-interval", "24");
            return response;
        });
        http.route("/plain", [record](const QHttpServerRequest &r) {
            record(r);
            return yaml();
        });
        // The port is read through this when a request comes in. The routes are registered before
        // listen() has returned it, so a copy taken here would be 0.
        http.route("/redirect", [this, record](const QHttpServerRequest &r) {
            record(r);
            QHttpServerResponse response(Status::Found);
            response.setHeader("Location", QStringLiteral("http://127.0.0.1:%1/plain").arg(port).toUtf8());
            return response;
        });
        // How the panels answer for a user whose plan serves nothing.
        http.route("/unavailable-403", [record](const QHttpServerRequest &r) {
            record(r);
            return QHttpServerResponse("text/html", QByteArray(), Status::Forbidden);
        });
        http.route("/unavailable-200", [record](const QHttpServerRequest &r) {
            record(r);
            return QHttpServerResponse("text/html", QByteArray("\n"), Status::Ok);
        });
        http.route("/away", [this, record](const QHttpServerRequest &r) {
            record(r);
            QHttpServerResponse response(Status::Found);
            // Also read per request, which lets a test set the target after it has built the
            // server.
            response.setHeader("Location", awayTarget.toUtf8());
            return response;
        });
        // Asks for credentials, and takes any.
        http.route("/guarded", [record](const QHttpServerRequest &r) {
            record(r);
            // A client that holds its credentials back until asked makes two requests here: the
            // first is recorded with an empty authorization and answered 401, the second carries
            // the header and gets the document.
            if (!r.value("Authorization").isEmpty())
                return yaml();
            QHttpServerResponse response(Status::Unauthorized);
            response.setHeader("WWW-Authenticate", "Basic realm=\"sub\"");
            return response;
        });
        http.route("/html", [record](const QHttpServerRequest &r) {
            record(r);
            // The page begins with a line break before its doctype, so recognising HTML has to
            // skip leading white space.
            return QHttpServerResponse("text/html", "\n<!DOCTYPE html><html>checking your browser</html>");
        });
        http.route("/dup", [record](const QHttpServerRequest &r) {
            record(r);
            QHttpServerResponse response = yaml();
            // addHeader appends where setHeader would replace, so two lines with the same name go
            // out.
            response.addHeader("subscription-userinfo", "upload=1");
            response.addHeader("subscription-userinfo", "upload=2");
            return response;
        });
        http.route("/flaky", [this, record](const QHttpServerRequest &r) {
            record(r);
            // The count starts at 2: the first two requests see 2 and 1 and are refused, the third
            // sees 0 and is served. Later ones see negative numbers and are served too.
            if (flakyFailures-- > 0)
                return yaml("slow down", Status::TooManyRequests);
            return yaml();
        });
        http.route("/down", [record](const QHttpServerRequest &r) {
            record(r);
            return yaml("", Status::ServiceUnavailable);
        });
        http.route("/missing", [record](const QHttpServerRequest &r) {
            record(r);
            return yaml("", Status::NotFound);
        });
        http.route("/big", [record](const QHttpServerRequest &r) {
            record(r);
            // 65536 bytes, four times the 16384 that the size test allows.
            return yaml(QByteArray(64 * 1024, '#'));
        });
        // Port 0 lets the system choose a free port, so several servers can run side by side in
        // one test.
        port = http.listen(QHostAddress::LocalHost, 0);
    }

    QString url(const char *path, const char *host = "127.0.0.1") const {
        return QStringLiteral("http://%1:%2%3").arg(QLatin1String(host)).arg(port).arg(QLatin1String(path));
    }
    // There is no slash at the end, because a path such as "/plain" is appended directly.
    QString base(const char *host = "127.0.0.1") const {
        return QStringLiteral("http://%1:%2").arg(QLatin1String(host)).arg(port);
    }
};

// A server that accepts connections and never answers.
struct SilentServer {
    QTcpServer tcp;
    // Must stay declared after tcp. Members are destroyed in reverse order, so the sockets go
    // first and leave their parent; otherwise the QTcpServer would delete its child sockets and
    // the unique_ptrs would delete them again.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    SilentServer() {
        tcp.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&tcp, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the loop takes them all.
            // Holding them keeps them open, and the size of held is the number of attempts made.
            while (QTcpSocket *s = tcp.nextPendingConnection())
                held.emplace_back(s);
        });
    }
};

// Everything a download needs, on a manual clock that moves only while no
// request is on the wire (the waits between attempts, the core's limit).
struct Downloads {
    ManualClock clock;
    test::RealCore core;
    // The updater gets raw pointers to the store and the downloader. Being declared after both
    // core and downloader, it is destroyed before them.
    std::unique_ptr<SubscriptionDownloader> downloader;
    std::unique_ptr<ProfileUpdater> updater;
    QStringList log;
    // The panel's current address. While it is empty there is nothing to rewrite a subscription's
    // URL to, and the profile's own URL is used.
    std::optional<QString> current;
    // What urlList hands out as alternatives, in the order in which they are to be tried.
    QStringList addresses;
    // Addresses passed to forceSwitch. An empty list shows that the panel's address was left
    // alone.
    QStringList switched;

    explicit Downloads(DownloadOptions options = {}) {
        // The core checks what is stored; the downloads run on the manual clock.
        EXPECT_TRUE(core.start());
        ProfileStoreOptions s;
        s.paths = &core.paths;
        s.core = core.controller.get();
        s.clock = &clock;
        s.console = [this](const QString &line) { log << line; };
        // Replaces the store of the RealCore with one on the manual clock. Tests read documents
        // back through core.store, so they see what the updater wrote.
        core.store = std::make_unique<ProfileStore>(s);
        // The caller's clock is overwritten; options is there for the limits and certificates a
        // test wants to change.
        options.clock = &clock;
        downloader = std::make_unique<SubscriptionDownloader>(options);
        ProfileUpdaterOptions u{
            .panel = {
                .current = [this] { return current; },
                .getBaseUrl = []() -> QCoro::Task<QString> {
                    throw ProfileError(QStringLiteral("no address"));
                    // Cannot be reached, but it makes the lambda a coroutine. The exception is
                    // then kept in the task and comes out when it is awaited; without this line it
                    // would be thrown by the call itself.
                    co_return QString();
                },
                .urlList = [this](std::optional<QString> leftOut) -> QCoro::Task<QStringList> {
                    // Works on a copy so that addresses stays as the test set it. If leaving out
                    // the given address empties the list, the full one is returned: with only A
                    // known and A left out, the answer is still A. It is empty only when no
                    // address is known.
                    QStringList list = addresses;
                    list.removeAll(leftOut.value_or(QString()));
                    co_return list.isEmpty() ? addresses : list;
                },
                .forceSwitch = [this](const QString &address) { switched << address; },
                // The panel's hosts are the loopback address; "localhost"
                // stands for another issuer.
                .isPanelHost = [](const QString &host) { return host == QLatin1String("127.0.0.1"); },
            }};
        u.store = core.store.get();
        u.downloader = downloader.get();
        u.clock = &clock;
        u.console = [this](const QString &line) { log << line; };
        updater = std::make_unique<ProfileUpdater>(u);
    }

    // Runs again and again while a test waits. Half a second passes per call, but only between
    // requests, so the pauses before a retry end quickly in real time and a local server that is
    // merely slow does not run into the header or total limits.
    void tick() {
        if (!downloader->inFlight())
            clock.advance(std::chrono::milliseconds(500));
    }

    // Goes straight to the downloader: no panel rewrite, no fall-back addresses and nothing
    // stored. Tests of retries and limits use it to count the requests for one URL alone.
    test::Outcome<HttpAnswer> download(const QString &url) {
        return test::runCatching(downloader->download(QUrl(url)), 20000, [this] { tick(); });
    }
    // Takes the whole way through the updater: choice of address, download, reading of the headers
    // and storing. The returned profile carries what the answer changed.
    test::Outcome<Profile> update(Profile profile) {
        return test::runCatching(updater->update(std::move(profile)), 20000, [this] { tick(); });
    }
};

// Each call a profile of its own, so no stored document is in the way.
Profile subscription(const QString &url) {
    // Static, so ids go on counting across the tests of one process. The label stays empty, which
    // leaves room for the name from the answer's header.
    static qint64 next = 1765800000020;
    Profile p;
    p.id = QString::number(next++);
    p.url = url;
    return p;
}

} // namespace

TEST(ProfileHeaders, ContentDispositionNamesTheFile) {
    // The extended form wins if it has the charset and quotes before the value; without them
    // ("filename*=a.yaml") it is passed over for the plain filename. Parameter names match in any
    // letter case, blanks around the equals sign are skipped and a backslash escapes a quote. In
    // "UTF-8''a''b" the value ends at the next quote, giving "a".
    const struct {
        const char *value;
        std::optional<QString> name;
    } cases[] = {
        {"attachment; filename*=UTF-8''%E9%85%8D%E7%BD%AE.yaml", QStringLiteral("配置.yaml")},
        {"attachment; filename=\"a.yaml\"", QStringLiteral("a.yaml")},
        {"attachment; filename*=a.yaml; filename=b.yaml", QStringLiteral("b.yaml")},
        {"attachment;\tFILENAME = \"x\\\"y.yaml\" ", QStringLiteral("x\"y.yaml")},
        {"attachment; filename", std::nullopt},
        {"attachment", std::nullopt},
        {"inline; name=x", std::nullopt},
        {"attachment; filename*=UTF-8''a''b", QStringLiteral("a")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dispositionFileName(QString::fromUtf8(c.value)), c.name) << c.value;
    // An absent header is no error; it names no file, like a header without the parameter.
    EXPECT_EQ(dispositionFileName(std::nullopt), std::nullopt);
    // In order: a quote left open, text after the closing quote, a percent sequence cut short, one
    // that is not hexadecimal, and the byte FF, which cannot occur in UTF-8. These throw instead
    // of counting as no name.
    for (const char *broken :
         {"attachment; filename=\"open", "attachment; filename=\"a\" b", "attachment; filename*=UTF-8''%E9%8",
          "attachment; filename*=UTF-8''%zz", "attachment; filename*=UTF-8''%FF"})
        EXPECT_THROW(dispositionFileName(QString::fromUtf8(broken)), ProfileError) << broken;

    HttpAnswer answer;
    answer.headers = {{"Subscription-Userinfo", "upload=1"}, {"other", "x"}};
    EXPECT_EQ(singleHeader(answer, "subscription-userinfo"), QStringLiteral("upload=1"));
    EXPECT_EQ(singleHeader(answer, "content-disposition"), std::nullopt);
    // Spelled in capitals, so that repeats have to be found regardless of case.
    answer.headers.append(qMakePair(QByteArray("SUBSCRIPTION-USERINFO"), QByteArray("upload=2")));
    EXPECT_THROW(singleHeader(answer, "subscription-userinfo"), ProfileError);
    // The form the HTTP client gives a repeated header: one value joined by ", ".
    answer.headers = {{"subscription-userinfo", "upload=1, upload=2"},
                      {"content-disposition", "attachment; filename=a.yaml, attachment; filename=b.yaml"}};
    EXPECT_THROW(singleHeader(answer, "subscription-userinfo"), ProfileError);
    EXPECT_THROW(singleHeader(answer, "content-disposition"), ProfileError);
    // This comma stands inside a quoted name and does not separate two values, so the header
    // passes unchanged. Splitting at each comma would refuse a valid file name.
    answer.headers = {{"content-disposition", "attachment; filename=\"a, b.yaml\""}};
    EXPECT_EQ(singleHeader(answer, "content-disposition"),
              QStringLiteral("attachment; filename=\"a, b.yaml\""));
}

TEST(ProfileDownload, TheAnswersHeadersGiveLabelAndFiguresAndHtmlIsRefused) {
    Server server;
    Downloads d;
    const auto updated = d.update(subscription(server.url("/sub")));
    ASSERT_TRUE(updated.value) << updated.error.toStdString();
    EXPECT_EQ(updated.value->label, QStringLiteral("配置.yaml"));
    EXPECT_EQ(updated.value->subscriptionInfo, (SubscriptionInfo{1, 2, 30, 1767225600}));
    // Can be compared exactly, because the manual clock stands still once the update has returned.
    EXPECT_EQ(updated.value->lastUpdateDate, DateTime::localFromMicros(d.clock.nowUs()));
    EXPECT_EQ(*d.core.store->readFile(*updated.value), document);

    // The route behind the redirect sends neither a file name nor figures: the label stays "Mine"
    // and the figures take their default values.
    Profile named = subscription(server.url("/redirect"));
    named.label = QStringLiteral("Mine");
    const auto redirected = d.update(named);
    ASSERT_TRUE(redirected.value) << redirected.error.toStdString();
    EXPECT_EQ(redirected.value->label, QStringLiteral("Mine"));
    EXPECT_EQ(redirected.value->subscriptionInfo, SubscriptionInfo{});
    // The first entry is the "/sub" request of the update before.
    EXPECT_EQ(server.requests.mid(1), (QStringList{"/redirect", "/plain"}));

    // The profiles below are copies of named and share its id, so they would write to this same
    // document if their answers were accepted.
    const QByteArray before = *d.core.store->readFile(named);
    // Refused answers leave the stored document as it was.
    Profile html = named;
    html.url = server.url("/html");
    EXPECT_EQ(d.update(html).error,
              QStringLiteral("Invalid config: received HTML content instead of YAML configuration"));
    Profile duplicated = named;
    duplicated.url = server.url("/dup");
    EXPECT_EQ(d.update(duplicated).error,
              QStringLiteral("the header subscription-userinfo occurs more than once"));
    EXPECT_EQ(*d.core.store->readFile(named), before);
    EXPECT_TRUE(d.log.contains(QStringLiteral("[Profile] ❌ 检测到HTML内容（可能是CDN挑战页），拒绝保存")));
}

TEST(ProfileDownload, CredentialsInTheAddressStayWithItsHostAcrossRedirects) {
    Server origin, elsewhere;
    Downloads d;
    const auto withUser = [](const QString &url) {
        QUrl out(url);
        out.setUserInfo(QStringLiteral("user:pass"));
        return out.toString();
    };
    // On its own host the address's credentials answer the server's request for them.
    ASSERT_TRUE(d.update(subscription(withUser(origin.url("/guarded")))).value);
    // The expected value is the Basic form of the user:pass set above. contains() is enough, since
    // the first request may come without it and be recorded as empty.
    EXPECT_TRUE(origin.authorizations.contains("Basic dXNlcjpwYXNz"));
    // Sent on to another host (a name for the same loopback), they stay behind.
    origin.awayTarget = elsewhere.url("/guarded", "localhost");
    // The update fails because "/guarded" answers 401 to a request without credentials. The
    // failure alone would not tell why, hence the look at what the other server recorded.
    EXPECT_FALSE(d.update(subscription(withUser(origin.url("/away")))).value);
    // Makes sure the redirect was followed; with no request recorded, the loop below would pass
    // without checking anything.
    ASSERT_FALSE(elsewhere.requests.isEmpty());
    for (const QByteArray &authorization : elsewhere.authorizations)
        EXPECT_TRUE(authorization.isEmpty()) << authorization.constData();
}

TEST(ProfileDownload, BusyAndFailingServersAreRetriedAsTheClientPromises) {
    Server server;
    Downloads d;
    // Two 429 answers, then the document: retried within the first request.
    const auto flaky = d.download(server.url("/flaky"));
    ASSERT_TRUE(flaky.value) << flaky.error.toStdString();
    EXPECT_EQ(flaky.value->body, document);
    EXPECT_EQ(server.requests.count("/flaky"), 3);

    // Always 503: three attempts, then the whole request once more: six.
    const auto down = d.download(server.url("/down"));
    // The message keeps scheme, host and port but puts *** for the rest, so a token in the path or
    // query does not end up in an error text.
    EXPECT_EQ(down.error, QStringLiteral("http://127.0.0.1:%1/***: HTTP 503").arg(server.port));
    EXPECT_EQ(server.requests.count("/down"), 6);

    // A connection dropped before any answer is retried the same way: six.
    QTcpServer dropping;
    ASSERT_TRUE(dropping.listen(QHostAddress::LocalHost, 0));
    int dropped = 0;
    QObject::connect(&dropping, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = dropping.nextPendingConnection()) {
            ++dropped;
            // Resets the connection at once, before anything is read or sent. The deletion is left
            // to the event loop, since the socket is still in use by the server's signal.
            socket->abort();
            socket->deleteLater();
        }
    });
    EXPECT_FALSE(d.download(QStringLiteral("http://127.0.0.1:%1/sub").arg(dropping.serverPort())).value);
    // (The network layer may reopen a dropped connection once on its own.)
    EXPECT_GE(dropped, 6);

    // A 404 is final.
    EXPECT_EQ(d.download(server.url("/missing")).error,
              QStringLiteral("http://127.0.0.1:%1/***: HTTP 404").arg(server.port));
    // One request in all: neither the attempts within a request nor the second round apply to this
    // status.
    EXPECT_EQ(server.requests.count("/missing"), 1);

    // Nothing but http and https.
    for (const char *url :
         {"file:///etc/passwd", "ftp://127.0.0.1/x", "http:///nohost", "javascript:alert(1)"})
        EXPECT_EQ(d.download(QString::fromUtf8(url)).error,
                  QStringLiteral("only http and https subscriptions can be downloaded"))
            << url;
}

TEST(ProfileDownload, SilentAndOversizedAnswersEndAtTheirLimits) {
    SilentServer silent;
    Downloads d;
    std::size_t answered = 0;
    const QString url = QStringLiteral("http://127.0.0.1:%1/sub?token=secret").arg(silent.tcp.serverPort());
    // Calls the downloader itself because the clock has to move while a request is open, which the
    // tick in download() does not do.
    const auto out = test::runCatching(d.downloader->download(QUrl(url)), 20000, [&] {
        // A new connection means an attempt is now waiting for its headers, so the clock jumps by
        // exactly that limit and the attempt times out. Remembering the count gives each
        // connection one jump; between attempts tick() lets the retry pauses pass.
        if (silent.held.size() > answered) {
            answered = silent.held.size();
            d.clock.advance(DownloadOptions{}.headersLimit);
        } else {
            d.tick();
        }
    });
    EXPECT_EQ(out.error,
              QStringLiteral("http://127.0.0.1:%1/***: the download timed out").arg(silent.tcp.serverPort()));
    EXPECT_FALSE(out.error.contains(QStringLiteral("secret")));
    // Three tries in the client, then the whole download once more.
    EXPECT_EQ(silent.held.size(), 6u);

    Server server;
    DownloadOptions small;
    // 16 * 1024 is the 16384 named in the message. The body of "/big" is 65536 bytes, so the limit
    // is passed on the way.
    small.maxBytes = 16 * 1024;
    Downloads limited(small);
    EXPECT_EQ(
        limited.download(server.url("/big")).error,
        QStringLiteral("http://127.0.0.1:%1/***: the answer is larger than 16384 bytes").arg(server.port));
}

TEST(ProfileDownload, ThePanelsOwnSubscriptionIsFetchedFromThePanelAddress) {
    Server panel;
    SilentServer deadPanel;
    Downloads d;
    // The panel's subscription names an address that no longer serves.
    const QString old = QStringLiteral("http://127.0.0.1:%1/sub?token=t1").arg(deadPanel.tcp.serverPort());
    deadPanel.tcp.close();
    d.current = panel.base();
    const auto out = d.update(subscription(old));
    ASSERT_TRUE(out.value) << out.error.toStdString();
    // Path and query are carried over and only the address changes. The single entry also shows
    // that the first try was already the panel's.
    EXPECT_EQ(panel.requests, QStringList{"/sub?token=t1"});
    // The log line gives hosts without ports, so both sides read the same although the ports
    // differ.
    EXPECT_TRUE(d.log.contains(QStringLiteral("[Profile] 🔄 替换订阅下载域名: 127.0.0.1 → 127.0.0.1")));

    // On the panel's own address and port nothing is replaced.
    d.log.clear();
    ASSERT_TRUE(d.update(subscription(panel.url("/plain"))).value);
    EXPECT_FALSE(d.log.join(u'\n').contains(QStringLiteral("替换订阅下载域名")));
}

TEST(ProfileDownload, AnotherIssuersSubscriptionNeverGoesToThePanel) {
    Server panel;
    Server other;
    Downloads d;
    // The panel is both the current address and the only alternative, so a request sent there by
    // either way would be recorded.
    d.current = panel.base();
    d.addresses = {panel.base()};
    Profile p =
        subscription(QStringLiteral("http://user:pw@localhost:%1/plain?token=theirs").arg(other.port));
    ASSERT_TRUE(d.update(p).value);
    EXPECT_EQ(other.requests, QStringList{"/plain?token=theirs"});
    EXPECT_TRUE(panel.requests.isEmpty());

    // Failing, it is not tried on the panel's addresses either.
    p.url = QStringLiteral("http://localhost:%1/missing?token=theirs").arg(other.port);
    EXPECT_FALSE(d.update(p).value);
    EXPECT_TRUE(panel.requests.isEmpty());
    EXPECT_TRUE(d.switched.isEmpty());
}

TEST(ProfileDownload, AnEmptyAnswerKeepsTheStoredProfileAndSaysThePlanIsUnavailable) {
    Server server;
    Server other;
    Downloads d;
    const auto stored = d.update(subscription(server.url("/plain")));
    ASSERT_TRUE(stored.value) << stored.error.toStdString();
    // A working alternative is on offer, so an empty request list at the end means that it was
    // passed over and not that there was none.
    d.addresses = {other.base()};
    for (const char *path : {"/unavailable-403", "/unavailable-200"}) {
        // The copy keeps the id and with it the stored document. The two paths answer 403 with no
        // body and 200 with just a line break; both count as an unavailable plan, although the
        // second one's status is a success.
        Profile again = *stored.value;
        again.url = server.url(path);
        EXPECT_EQ(d.update(again).error, appMessages().planUnavailable()) << path;
        EXPECT_EQ(*d.core.store->readFile(*stored.value), document) << path;
    }
    // The panel answered: no other address is asked.
    EXPECT_TRUE(other.requests.isEmpty());
}

TEST(ProfileDownload, FallBacksTryTheOwnUrlThenEveryPanelAddressInOrder) {
    Server first;
    Server second;
    Server good;
    Downloads d;
    SilentServer gone;
    // Read before close(), which would leave the port at 0.
    const QString goneBase = QStringLiteral("http://127.0.0.1:%1").arg(gone.tcp.serverPort());
    gone.tcp.close();

    // The rewritten URL fails and the profile's own URL works: no alternative.
    d.current = goneBase;
    d.addresses = {first.base(), second.base(), good.base()};
    ASSERT_TRUE(d.update(subscription(good.url("/plain"))).value);
    EXPECT_EQ(good.requests, QStringList{"/plain"});
    EXPECT_TRUE(first.requests.isEmpty());
    EXPECT_TRUE(d.switched.isEmpty());
    // Searched in the joined log because the line goes on with an error text that is not fixed
    // here.
    EXPECT_TRUE(d.log.join(u'\n').contains(QStringLiteral("[Profile] ⚠️ 替换URL下载失败: ")));

    // Everything fails: each address once, in order, the last error passed on.
    d.current = first.base();
    first.requests.clear();
    second.requests.clear();
    good.requests.clear();
    const auto failed = d.update(subscription(good.url("/missing")));
    EXPECT_EQ(failed.error, QStringLiteral("http://127.0.0.1:%1/***: HTTP 404").arg(good.port));
    EXPECT_EQ(first.requests, (QStringList{"/missing", "/missing"})); // rewritten, then as an alternative
    EXPECT_EQ(second.requests, QStringList{"/missing"});
    EXPECT_EQ(good.requests, (QStringList{"/missing", "/missing"})); // its own URL, then as an alternative
    EXPECT_TRUE(d.log.contains(QStringLiteral("[Profile] 🔄 尝试备用URL (3/3): 127.0.0.1")));
    EXPECT_TRUE(d.log.contains(QStringLiteral("[Profile] ❌ 所有备用URL均失败")));
    EXPECT_TRUE(d.switched.isEmpty());

    // An alternative that serves becomes the panel's address.
    d.current = goneBase;
    d.addresses = {goneBase, good.base()};
    const auto switched = d.update(subscription(goneBase + QStringLiteral("/plain")));
    ASSERT_TRUE(switched.value) << switched.error.toStdString();
    // Only the address is handed on, without the subscription's path.
    EXPECT_EQ(d.switched, QStringList{good.base()});

    // With no alternative at all, the error says so instead of repeating the failed download's own
    // text.
    d.addresses.clear();
    EXPECT_EQ(d.update(subscription(goneBase + QStringLiteral("/plain"))).error,
              QStringLiteral("No alternative URLs available"));
}

TEST(ProfileDownload, CertificatesAreVerifiedForEverySubscription) {
    QFile certificate(test::sourceDir() + QStringLiteral("/tests/profiles/self_signed.crt"));
    QFile key(test::sourceDir() + QStringLiteral("/tests/profiles/self_signed.key"));
    ASSERT_TRUE(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    QHttpServer https;
    // Counts the requests that reach the handler, which tells a refused handshake from a refused
    // answer.
    int served = 0;
    https.route("/plain", [&] {
        ++served;
        return yaml();
    });
    https.sslSetup(QSslCertificate(certificate.readAll()), QSslKey(key.readAll(), QSsl::Rsa));
    const quint16 port = https.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);

    Downloads d;
    const auto out = d.download(QStringLiteral("https://127.0.0.1:%1/plain").arg(port));
    EXPECT_FALSE(out.value);
    // Only the beginning is compared, since the rest is the TLS layer's own wording.
    EXPECT_TRUE(out.error.startsWith(QStringLiteral("https://127.0.0.1:%1/***: ").arg(port)))
        << out.error.toStdString();
    // The connection ended during the handshake: no request was sent, so no path or token went to
    // a server whose certificate did not verify.
    EXPECT_EQ(served, 0);

    // A CA named explicitly (the one the panel's client trusts) is trusted too.
    DownloadOptions trusting;
    trusting.extraCaCertificates =
        QSslCertificate::fromPath(test::sourceDir() + QStringLiteral("/tests/profiles/self_signed.crt"));
    // fromPath returns an empty list for a file it cannot read. Checking here keeps that from
    // showing up later as a failed download.
    ASSERT_EQ(trusting.extraCaCertificates.size(), 1);
    // A second set, because the downloader takes its options when it is built. The server is the
    // same, so the certificate added here is what makes the difference.
    Downloads t(trusting);
    const auto trusted = t.download(QStringLiteral("https://127.0.0.1:%1/plain").arg(port));
    EXPECT_TRUE(trusted.value) << trusted.error.toStdString();
    EXPECT_EQ(served, 1);
}
