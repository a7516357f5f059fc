// The mixed port as an HTTP/1.1 proxy that clients keep connections to:
// Python's http.client and headless Chromium send plain requests for several
// origins over one connection to the real core, and each request reaches its
// own origin (directly, through an http node or a socks node, as the rules
// say), with only its own headers.

#include "core_driver.h"
#include "support/run_task.h"
#include "test_servers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

using namespace kerravo::test;
using json = nlohmann::json;

namespace {
// Wraps an object as a JSON string holding its own dump, so {"version":10} travels as
// "{\"version\":10}". The initClash and setupConfig calls below pass their data in this form.
json text(const json &object) {
    return json(object.dump());
}

// Three HTTP/1.1 origins that keep their connections and answer with their
// own name; each request they get is one JSON line on stdout. Port lines
// first, then requests, until stdin closes.
constexpr char originsScript[] = R"PY(
import http.server, json, sys, threading
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def answer(self, with_body):
        if self.path.startswith("/ws"):
            self.switch(); return
        sent = b""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline(); break
                sent += self.rfile.read(size); self.rfile.readline()
        else:
            length = int(self.headers.get("Content-Length") or 0)
            sent = self.rfile.read(length) if length else b""
        name = self.server.name
        print(json.dumps({"origin": name, "method": self.command, "path": self.path,
                          "headers": [[k, v] for k, v in self.headers.items()], "body": len(sent)}), flush=True)
        if self.path.startswith("/empty"):
            self.send_response(204); self.end_headers(); return
        if self.path.startswith("/page"):
            body = self.server.page.encode()
            kind = "text/html"
        elif self.path.startswith("/big"):
            body = b"z" * (4 * 1024 * 1024)
            kind = "application/octet-stream"
        else:
            body = ("%s %s %s %d" % (name, self.command, self.path, len(sent))).encode()
            kind = "text/plain"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Access-Control-Allow-Origin", "*")
        if name == "C" and not self.path.startswith("/big"):
            self.send_header("Transfer-Encoding", "chunked"); self.end_headers()
            if with_body:
                for i in range(0, len(body), 7):
                    piece = body[i:i + 7]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(body))); self.end_headers()
        if with_body: self.wfile.write(body)
    def switch(self):
        print(json.dumps({"origin": self.server.name, "method": self.command, "path": self.path,
                          "headers": [[k, v] for k, v in self.headers.items()], "body": 0}), flush=True)
        self.send_response(101)
        self.send_header("Upgrade", "websocket"); self.send_header("Connection", "Upgrade")
        self.end_headers(); self.wfile.flush()
        line = self.rfile.readline()
        self.wfile.write(b"echo:" + line); self.wfile.flush()
        self.close_connection = True
    def do_GET(self): self.answer(True)
    def do_POST(self): self.answer(True)
    def do_HEAD(self): self.answer(False)
servers = []
for name in ("A", "B", "C"):
    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    s.name = name
    servers.append(s)
ports = [s.server_address[1] for s in servers]
for s in servers:
    s.page = sys.argv[1].replace("PORT_A", str(ports[0])).replace("PORT_B", str(ports[1])).replace("PORT_C", str(ports[2]))
    threading.Thread(target=s.serve_forever, daemon=True).start()
print(json.dumps({"ports": ports}), flush=True)
sys.stdin.read()
)PY";

// One http.client connection to the proxy, no tunnel: requests to the three
// origins in turn. Prints one JSON document: each answer, and the local port
// the connection had for it.
constexpr char clientScript[] = R"PY(
import http.client, json, sys
proxy, a, b, c = (int(x) for x in sys.argv[1:5])
conn = http.client.HTTPConnection("127.0.0.1", proxy, timeout=20)
steps = [
    ("GET", a, "/one", {"Cookie": "who=a", "Proxy-Connection": "keep-alive"}, None),
    ("GET", b, "/two", {"Cookie": "who=b", "Authorization": "Basic Yjpi", "Proxy-Connection": "keep-alive"}, None),
    ("POST", a, "/three?x=1", {"Cookie": "who=a", "Content-Type": "text/plain"}, b"p" * 200000),
    ("GET", c, "/four", {"Cookie": "who=c"}, None),
    ("HEAD", a, "/five", {"Cookie": "who=a"}, None),
    ("GET", b, "/empty", {"Cookie": "who=b"}, None),
    ("GET", a, "/big", {"Cookie": "who=a"}, None),
    ("GET", c, "/six", {"Cookie": "who=c", "Connection": "keep-alive"}, None),
    ("GET", a, "/seven", {"Cookie": "who=a"}, None),
    ("GET", a, "/eight", {"Cookie": "who=a"}, None),
    ("POST", b, "/chunked", {"Cookie": "who=b"}, [b"abc", b"defgh", b"x" * 70000]),
    ("POST", a, "/expect", {"Cookie": "who=a", "Expect": "100-continue"}, b"e" * 5000),
]
out = []
for method, port, path, headers, body in steps:
    url = "http://127.0.0.1:%d%s" % (port, path)
    try:
        if isinstance(body, list):
            conn.request(method, url, body=iter(body), headers=headers, encode_chunked=True)
        else:
            conn.request(method, url, body=body, headers=headers)
        response = conn.getresponse()
        data = response.read()
        local = conn.sock.getsockname()[1] if conn.sock else 0
        out.append({"path": path, "status": response.status, "length": len(data),
                    "text": data[:64].decode("latin-1"), "local": local})
    except Exception as e:
        out.append({"path": path, "error": repr(e)})
        conn.close()
# A WebSocket upgrade through the proxy: the origin's 101, then its echo.
import socket
ws = socket.create_connection(("127.0.0.1", proxy), timeout=20)
ws.sendall(b"GET http://127.0.0.1:%d/ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: Upgrade\r\n"
           b"Upgrade: websocket\r\nCookie: who=c\r\nProxy-Connection: keep-alive\r\n\r\n" % (c, c))
got = b""
while b"\r\n\r\n" not in got:
    piece = ws.recv(4096)
    if not piece: break
    got += piece
head, _, rest = got.partition(b"\r\n\r\n")
ws.sendall(b"ping\n")
while b"\n" not in rest:
    piece = ws.recv(4096)
    if not piece: break
    rest += piece
out.append({"path": "/ws", "head": head.decode("latin-1"), "echo": rest.decode("latin-1")})
print(json.dumps(out), flush=True)
)PY";

// Takes the system's interpreter when it exists, whatever PATH would find first, and otherwise
// leaves the lookup to PATH.
QString python() {
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

// The fixture for all tests here. startAll() brings up the proxy nodes, the origins and then the
// core; a test that needs no origins calls startCore() alone. The helpers are void because the
// ASSERT_ macros return without a value.
struct HttpProxy : ::testing::Test {
    QTemporaryDir work;
    ProxyNodes nodes;
    CoreDriver core;
    QProcess origins;
    // All are 0 until known: the origins' first output line gives the first three, and the core's
    // log gives mixedPort.
    quint16 portA = 0, portB = 0, portC = 0, mixedPort = 0;
    // What the origins printed after their port line. It only grows, so originRequests() can be
    // called again and again without losing a request.
    QByteArray originOutput;

    // When runTask comes back with nothing, the result is nullopt. That equals no JSON value, not
    // even null, so the ASSERT_EQ lines on a call fail instead of passing by chance.
    std::optional<json> call(const char *method, json data = nullptr) {
        auto answer = runTask(core.call(method, std::move(data)), 11000);
        return answer ? *answer : std::nullopt;
    }

    // Starts the origins (with `page` as the document "/page") and the core:
    // A directly, B through the http node, C through the socks node.
    void startAll(const QByteArray &page = {}) {
        // The user and password here must stay the same as those of "http-node" in the
        // configuration below; "socks-node" is configured without any.
        const QString failed = nodes.start({"node-user", "node-pass"}, {});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        // The page is passed as sys.argv[1] with the placeholders PORT_A, PORT_B and PORT_C. Only
        // the script can fill them in, since the ports are chosen when its servers bind to port 0.
        origins.start(python(), {"-c", QString::fromLatin1(originsScript), QString::fromUtf8(page)});
        ASSERT_TRUE(origins.waitForStarted(10000));
        ASSERT_TRUE(waitUntil(
            [&] {
                // Waits briefly for the pipe and adds whatever came. A read may end in the middle
                // of the line, so the wait is over only when the newline is there and the JSON
                // before it is whole.
                origins.waitForReadyRead(50);
                originOutput += origins.readAllStandardOutput();
                return originOutput.contains('\n');
            },
            20000));
        const json ports = json::parse(originOutput.left(originOutput.indexOf('\n')).toStdString())["ports"];
        // The port line is cut off so that originRequests() sees request lines only; left in, it
        // would count as one request too many and has no "origin" field.
        originOutput.remove(0, originOutput.indexOf('\n') + 1);
        portA = ports[0];
        portB = ports[1];
        portC = ports[2];

        const json config{{"mixed-port", 0},
                          {"mode", "rule"},
                          {"log-level", "info"},
                          {"allow-lan", false},
                          {"ipv6", false},
                          {"proxies",
                           {{{"name", "http-node"},
                             {"type", "http"},
                             {"server", "127.0.0.1"},
                             {"port", nodes.httpPort},
                             {"username", "node-user"},
                             {"password", "node-pass"}},
                            {{"name", "socks-node"},
                             {"type", "socks5"},
                             {"server", "127.0.0.1"},
                             {"port", nodes.socksPort}}}},
                          {"rules",
                           {"DST-PORT," + std::to_string(portB) + ",http-node",
                            "DST-PORT," + std::to_string(portC) + ",socks-node", "MATCH,DIRECT"}}};
        startCore(config);
    }

    // The real core with `config`, its mixed port open.
    void startCore(const json &config) {
        ASSERT_TRUE(core.start(binDir() + "/KerravoCore"));
        const QString home = work.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_EQ(call("initClash", text({{"home-dir", home.toStdString()}, {"version", 10}})), json(true));
        // Asked for before the listener opens, because the line that names the mixed port is read
        // from the log.
        call("startLog");
        QFile file(home + "/config.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
        // Closing flushes the file. The core is another process and reads it during setupConfig,
        // so the whole document must be on disk by then.
        file.close();
        ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
        ASSERT_EQ(call("startListener"), json(true));
        // With "mixed-port" 0 the system picks the port, so it is taken from the log. 0 means the
        // line has not come yet; the assignment inside the condition leaves the port that was
        // found in mixedPort.
        ASSERT_TRUE(waitUntil(
            [&] { return (mixedPort = core.portFromLog(QStringLiteral("mixed port listening at "))) != 0; }));
    }

    // The document's configuration as the core reads it again, while it runs.
    void setUpAgain(const json &config) {
        // Overwrites the same config.json in the home that startCore() made, so it can only follow
        // that call. Truncating matters when the new document is shorter than the last. The
        // listener is not started again, and mixedPort is not read again.
        QFile file(work.filePath("home") + "/config.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
    }

    // The origins script blocks in sys.stdin.read(), so closing its stdin lets it end by itself,
    // its server threads being daemons. It is killed only if it is still there after 3 seconds.
    // Tests that never started the origins skip all this.
    void TearDown() override {
        if (origins.state() != QProcess::NotRunning) {
            origins.closeWriteChannel();
            if (!origins.waitForFinished(3000))
                origins.kill();
            origins.waitForFinished(3000);
        }
    }

    // Every request the origins got so far.
    std::vector<json> originRequests() {
        // Waits up to 100 ms for more output, then parses everything collected so far, in the
        // order it was printed. Callers poll it until enough requests are there.
        origins.waitForReadyRead(100);
        originOutput += origins.readAllStandardOutput();
        std::vector<json> all;
        for (const QByteArray &line : originOutput.split('\n'))
            if (!line.trimmed().isEmpty())
                all.push_back(json::parse(line.toStdString()));
        return all;
    }

    // The "request" rows of the connections the core has ended, by destination port.
    std::multimap<int, json> endedRows() {
        // A multimap, since several connections may go to one port. The core gives destinationPort
        // as a string, hence the stoi.
        std::multimap<int, json> rows;
        for (const auto &[type, data] : core.events)
            if (type == "request")
                rows.emplace(std::stoi(data["metadata"]["destinationPort"].get<std::string>()), data);
        return rows;
    }

    // The value of the first field with that name, compared without regard to case as HTTP
    // requires. A field that is absent and one with an empty value both come back empty, so
    // isEmpty() does not tell them apart.
    static QString header(const json &request, const char *name) {
        for (const json &field : request["headers"])
            if (QString::fromStdString(field[0]).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QString::fromStdString(field[1]);
        return {};
    }
};
} // namespace

// The client script sends twelve requests through one http.client connection, changing origin
// between them, then a WebSocket upgrade on a raw socket. The test looks at the same traffic from
// three sides: the answers the client got, the requests the origins saw, and the connections the
// core listed.
TEST_F(HttpProxy, OneHttpClientConnectionReachesEachRequestsOwnOrigin) {
    startAll();
    QProcess client;
    client.start(python(), {"-c", QString::fromLatin1(clientScript), QString::number(mixedPort),
                            QString::number(portA), QString::number(portB), QString::number(portC)});
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }, 60000));
    const QByteArray printed = client.readAllStandardOutput();
    // The client prints its one document at the very end, so no output means it died on the way;
    // its traceback on stderr is then the useful part.
    ASSERT_FALSE(printed.trimmed().isEmpty()) << client.readAllStandardError().toStdString();
    const json answers = json::parse(printed.toStdString());

    // Each answer came from the origin its request named, whole, on one connection.
    const std::vector<std::tuple<std::string, int, std::string, int>> expected{
        {"/one", 200, "A GET /one 0", -1},
        {"/two", 200, "B GET /two 0", -1},
        {"/three?x=1", 200, "A POST /three?x=1 200000", -1},
        {"/four", 200, "C GET /four 0", -1},
        {"/five", 200, "", 0},
        {"/empty", 204, "", 0},
        {"/big", 200, std::string(64, 'z'), 4 * 1024 * 1024},
        {"/six", 200, "C GET /six 0", -1},
        {"/seven", 200, "A GET /seven 0", -1},
        {"/eight", 200, "A GET /eight 0", -1},
        {"/chunked", 200, "B POST /chunked 70008", -1},
        {"/expect", 200, "A POST /expect 5000", -1},
    };
    // The WebSocket upgrade came last, on a connection of its own.
    ASSERT_EQ(answers.size(), expected.size() + 1) << answers.dump();
    const json upgraded = answers.back();
    EXPECT_TRUE(upgraded["head"].get<std::string>().starts_with("HTTP/1.1 101")) << upgraded.dump();
    EXPECT_NE(upgraded["head"].get<std::string>().find("Upgrade: websocket"), std::string::npos)
        << upgraded.dump();
    // The client sends "ping" only after it has the 101 and the origin replies with "echo:" and
    // that line, so this shows bytes passing both ways after the upgrade.
    EXPECT_EQ(upgraded["echo"], "echo:ping\n");
    // The client's local port for each answer. One value for all twelve means the connection was
    // kept; a reconnect brings another port, and an answer after which http.client dropped its
    // socket is recorded as 0.
    std::set<int> locals;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &[path, status, body, length] = expected[i];
        const json &answer = answers[i];
        // Must stop the test here: a failed step has only "path" and "error", and reading a
        // missing key from a const json is undefined.
        ASSERT_FALSE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(answer["path"], path);
        EXPECT_EQ(answer["status"], status) << answer.dump();
        // The origin puts the number of body bytes it received at the end of its text, so this
        // also checks uploads: the chunked one sent pieces of 3, 5 and 70000 bytes, which makes
        // 70008.
        EXPECT_EQ(answer["text"], body) << answer.dump();
        // -1 leaves the length unchecked, as those texts are short enough to be compared whole.
        // The client keeps only the first 64 bytes, so for /big the length is what proves that all
        // 4 MiB came. HEAD and 204 answers must have no body at all.
        if (length >= 0) {
            EXPECT_EQ(answer["length"], length) << answer.dump();
        }
        locals.insert(answer["local"].get<int>());
    }
    EXPECT_EQ(locals.size(), 1u) << "the client had to open new connections: " << answers.dump();

    // Each origin got its own requests only, with its own Host and cookies,
    // in origin form, and nothing meant for the proxy.
    std::vector<json> seen;
    waitUntil([&] { return (seen = originRequests()).size() >= expected.size() + 1; }, 10000);
    // Twelve steps and the upgrade make 13. The exact count also catches a request that reached an
    // origin twice.
    ASSERT_EQ(seen.size(), expected.size() + 1);
    const std::map<std::string, std::pair<quint16, std::string>> origin{
        {"A", {portA, "who=a"}}, {"B", {portB, "who=b"}}, {"C", {portC, "who=c"}}};
    for (const json &request : seen) {
        // The client sends each origin the same cookie every time, so a header left over from an
        // earlier request on the shared connection would show up as another origin's value.
        const auto &[port, cookie] = origin.at(request["origin"]);
        EXPECT_EQ(header(request, "Host"), QStringLiteral("127.0.0.1:%1").arg(port)) << request.dump();
        EXPECT_EQ(header(request, "Cookie").toStdString(), cookie) << request.dump();
        EXPECT_TRUE(request["path"].get<std::string>().starts_with("/")) << request.dump();
        // The client sends Proxy-Connection with /one, /two and /ws. Proxy-Authorization matters
        // for B, which is reached through the node that takes a user and password: those must end
        // at the node.
        for (const char *hop : {"Proxy-Connection", "Proxy-Authorization", "Keep-Alive"})
            EXPECT_TRUE(header(request, hop).isEmpty()) << hop << " reached " << request.dump();
        // Authorization is meant for the origin, so it has to pass, but with /two only. Comparing
        // two booleans checks both directions: present there, absent everywhere else.
        EXPECT_EQ(!header(request, "Authorization").isEmpty(), request["path"] == "/two") << request.dump();
        // Only a WebSocket upgrade passes Upgrade (and says so in Connection).
        EXPECT_EQ(header(request, "Upgrade") == "websocket", request["path"] == "/ws") << request.dump();
    }
    // Index 2 is /three, since the client sends a request only after it has read the previous
    // answer, and an origin prints its line before it answers.
    EXPECT_EQ(seen[2]["body"], 200000);

    // Listed as one connection per origin it reached, each with its route.
    client.close();
    // A row arrives only when the core has ended a connection, which can be a little after the
    // client is gone.
    waitUntil([&] { return endedRows().count(portA) >= 1 && endedRows().count(portC) >= 1; }, 5000);
    const std::multimap<int, json> rows = endedRows();
    ASSERT_TRUE(rows.count(portB) >= 1 && rows.count(portC) >= 1) << core.events.size();
    // The chain names the node the DST-PORT rule chose, so this ties the route to the port and not
    // just to an answer that came back.
    EXPECT_EQ(rows.find(portB)->second["chains"], json::array({"http-node"}));
    EXPECT_EQ(rows.find(portC)->second["chains"], json::array({"socks-node"}));
    EXPECT_GE(rows.find(portB)->second["download"].get<qint64>(), 1);
}

// The page at A fetches one URL after another, awaiting each, and joins the texts in its <pre>.
// Since the ports differ, the fetches from B and C are cross-origin. The dumped DOM then shows in
// one string which origin answered each of them.
TEST_F(HttpProxy, HeadlessChromiumLoadsAPageFromTwoOriginsThroughTheCore) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium)";
    // The page at A fetches from B, A and C in turn; B and C let it read them.
    startAll(R"(<!doctype html><html><body><pre id="out">waiting</pre><script>
(async () => {
  const parts = [];
  for (const url of ["http://127.0.0.1:PORT_B/b1", "/a2", "http://127.0.0.1:PORT_C/c3",
                     "http://127.0.0.1:PORT_B/b4", "/a5"]) {
    try { parts.push(await (await fetch(url, {cache: "no-store"})).text()); }
    catch (e) { parts.push("failed " + url); }
  }
  document.getElementById("out").textContent = "done:" + parts.join("|");
})();
</script></body></html>)");
    // A profile of its own keeps the run apart from any browser and settings of the user, and goes
    // away with the test.
    QTemporaryDir profile;
    QStringList args{"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--no-default-browser-check", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-default-apps",
                     "--disable-breakpad", "--proxy-server=http://127.0.0.1:" + QString::number(mixedPort),
                     // Loopback goes through the proxy too.
                     "--proxy-bypass-list=<-loopback>", "--user-data-dir=" + profile.path(),
                     "--virtual-time-budget=10000", "--dump-dom",
                     QStringLiteral("http://127.0.0.1:%1/page.html").arg(portA)};
    // Chromium refuses to run as root with its sandbox on. The switch is put in front so that the
    // URL stays the last argument.
    if (geteuid() == 0)
        args.prepend("--no-sandbox");
    QProcess browser;
    browser.start(chromium, args);
    ASSERT_TRUE(browser.waitForStarted(10000));
    EXPECT_TRUE(waitUntil([&] { return browser.state() == QProcess::NotRunning; }, 90000));
    // After a timeout the browser is killed so that what it printed can still be read and shown
    // with the failure.
    if (browser.state() != QProcess::NotRunning)
        browser.kill();
    browser.waitForFinished(5000);
    const QByteArray dom = browser.readAllStandardOutput();
    // Each part is the origin's usual text of name, method, path and body length. A fetch that
    // fails puts "failed" and its URL there instead, and a script that never finished leaves
    // "waiting".
    EXPECT_TRUE(dom.contains("done:B GET /b1 0|A GET /a2 0|C GET /c3 0|B GET /b4 0|A GET /a5 0"))
        << dom.toStdString() << browser.readAllStandardError().right(2000).toStdString();

    // Every request reached the origin it named.
    std::vector<json> seen;
    // The page and its five fetches make six. Chromium may ask for /favicon.ico as well, so more
    // is accepted.
    waitUntil([&] { return (seen = originRequests()).size() >= 6; }, 10000);
    for (const json &request : seen) {
        const std::string path = request["path"];
        const std::string name = request["origin"];
        if (path != "/page.html" && path != "/favicon.ico") {
            // The fetched paths begin with the letter of the origin they are meant for: "/b1" must
            // have been seen by "B". The page and the icon do not follow this and are left out
            // above.
            EXPECT_EQ(path.substr(1, 1), std::string(1, char(std::tolower(name[0])))) << request.dump();
        }
        EXPECT_TRUE(header(request, "Proxy-Connection").isEmpty()) << request.dump();
    }
    browser.close();
    waitUntil([&] { return endedRows().size() >= 3; }, 5000);
    const std::multimap<int, json> rows = endedRows();
    // Chromium keeps one connection per origin it talks to: at least one
    // of A's carried several of its requests (its page, its fetches).
    const auto toA =
        std::count_if(seen.begin(), seen.end(), [](const json &r) { return r["origin"] == "A"; });
    // A gets at least /page.html, /a2 and /a5. With exactly these three, the next check allows two
    // rows at most, so at least one connection must have carried more than one request.
    EXPECT_GE(toA, 3);
    EXPECT_LT(static_cast<long>(rows.count(portA)), toA);
    std::set<std::string> ids;
    // insert() reports false in .second when the id is already in the set, so a connection listed
    // twice fails here.
    for (const auto &[port, row] : rows)
        EXPECT_TRUE(ids.insert(row["id"].get<std::string>()).second) << "one id listed twice: " << row.dump();
}

TEST_F(HttpProxy, ADocumentsAuthenticationIsSaidToBeUncheckedWithThePortsTheLanReaches) {
    // Credentials the core does not check, with LAN sharing on: it says so
    // at load, in the log the client shows, naming the open ports.
    json config{{"mixed-port", 0},
                {"mode", "rule"},
                {"log-level", "info"},
                {"allow-lan", true},
                {"ipv6", false},
                {"rules", {"MATCH,DIRECT"}},
                {"authentication", {"alice:s3cret"}}};
    // Only the core is needed, as nothing is sent through it. The expected line below contains the
    // port, so it can be put together only after the start.
    startCore(config);
    const QString lan =
        QStringLiteral("authentication is set, but this core does not check inbound credentials: "
                       "these ports are open to the LAN without any: mixed port *:%1")
            .arg(mixedPort);
    EXPECT_EQ(core.waitForLog(lan), 1);

    // Off the LAN it still says the ports take no credentials.
    config["allow-lan"] = false;
    // Taken before the reload, so that the search covers only what the new load logs and not the
    // lines of the one before.
    std::size_t mark = core.events.size();
    setUpAgain(config);
    EXPECT_EQ(core.waitForLog(QStringLiteral("allow-lan is off, so none is open to the LAN"), 1, mark), 1);

    // A document without credentials hears nothing of them.
    config.erase("authentication");
    mark = core.events.size();
    setUpAgain(config);
    // Waits until the load has finished. Without this, finding no line about authentication could
    // just mean that the log had not arrived yet. The mark matters here too, since the earlier
    // loads did log such a line.
    core.waitForLog(QStringLiteral("configuration set up"), 1, mark);
    EXPECT_EQ(core.logsWith(QStringLiteral("authentication is set"), mark), 0);
}
