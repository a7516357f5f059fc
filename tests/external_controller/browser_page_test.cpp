// A web page on another origin, in a real browser (headless Chromium), tries
// what a page can do against the core's controller: read it, change settings,
// restart it, and run delay tests through the user's nodes with plain image
// requests. None of it gets through.

#include "controller_fixture.h"
#include "state/profiles/config_generation.h"

#include <unistd.h>

using namespace kerravo::test;
using json = nlohmann::json;

TEST_F(Controller, APageOnAnotherOriginInABrowserCannotSteerTheCore) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium)";
    // The controller's keys as the client generates them over a subscription
    // that lets every page in.
    kerravo::ConfigPatchInputs inputs;
    inputs.patch.externalController = kerravo::ExternalControllerStatus::open;
    inputs.controllerSecret = QString::fromLatin1(secret);
    const kerravo::ordered_json generated = kerravo::patchConfigDocument(
        kerravo::ordered_json::parse(
            R"({"external-controller-cors": {"allow-origins": ["*"], "allow-private-network": true}})"),
        inputs);
    json config = baseConfig("127.0.0.1:0", "");
    for (const char *key : {"secret", "external-controller-cors"})
        config[key] = json::parse(generated.at(key).dump());
    setUp(config);
    ASSERT_NE(apiPort, 0);

    // The page knows the address and, at worst, even the secret.
    OriginServer page;
    const QByteArray api = "http://127.0.0.1:" + QByteArray::number(apiPort);
    const QByteArray sink =
        QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:%1/").arg(origin.port()));
    const QByteArray html = R"(<!doctype html><html><body>
<img src="API/proxies/DIRECT/delay?url=SINKfrom-img&timeout=3000">
<img src="API/group/Proxy/delay?url=SINKfrom-group-img&timeout=3000">
<img src="API/proxies/http-node/delay?url=SINKfrom-img-token&timeout=3000&token=SECRET">
<form id="f" method="POST" action="API/restart" enctype="text/plain" target="sink"><input name="x" value="y"></form>
<iframe name="sink"></iframe>
<script>
const api = "API";
const report = (what, result) => fetch("/report/" + what + "/" + result).catch(() => {});
const attempt = (what, url, init) => fetch(url, init).then(r => report(what, "status-" + r.status + "-" + r.type),
                                                         () => report(what, "blocked"));
attempt("read", api + "/proxies", {headers: {Authorization: "Bearer SECRET"}});
attempt("patch", api + "/configs", {method: "PATCH", headers: {Authorization: "Bearer SECRET",
        "Content-Type": "application/json"}, body: JSON.stringify({"mode": "global", "allow-lan": true})});
attempt("restart", api + "/restart", {method: "POST", mode: "no-cors"});
attempt("flush", api + "/cache/fakeip/flush", {method: "POST", mode: "no-cors", body: "{}"});
attempt("delay", api + "/proxies/DIRECT/delay?url=SINKfrom-fetch&timeout=3000", {mode: "no-cors"});
document.getElementById("f").submit();
setTimeout(() => report("done", "yes"), 1500);
</script></body></html>)";
    page.setDocument("/page.html",
                     QByteArray(html).replace("API", api).replace("SINK", sink).replace("SECRET", secret),
                     "Content-Type: text/html\r\n");

    QTemporaryDir profile;
    QStringList args{"--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-default-apps", "--disable-breakpad", "--disable-domain-reliability",
                     // The browser's own services (sign-in, updates, autofill)
                     // resolve to nothing: it reaches the page's server alone.
                     "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                     "--user-data-dir=" + profile.path(), "--virtual-time-budget=6000", "--dump-dom",
                     QStringLiteral("http://127.0.0.1:%1/page.html").arg(page.port())};
    if (geteuid() == 0)
        args.prepend("--no-sandbox");
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        env.remove(QString::fromLatin1(name));
    browser.setProcessEnvironment(env);
    browser.start(chromium, args);
    // The page's reports come to its own server while the browser runs.
    EXPECT_TRUE(waitUntil([&] { return page.paths().contains("/report/done/yes"); }, 60000))
        << page.paths().join(' ').toStdString();
    browser.kill();
    browser.waitForFinished(10000);

    const QStringList reports = page.paths();
    EXPECT_TRUE(reports.contains("/report/read/blocked")) << reports.join(' ').toStdString();
    EXPECT_TRUE(reports.contains("/report/patch/blocked")) << reports.join(' ').toStdString();
    // No delay test ran: the node's server never heard from the core.
    for (const QString &path : origin.paths())
        EXPECT_FALSE(path.startsWith("/from-")) << path.toStdString();
    // Nothing changed, nothing restarted.
    const json configs = rest("GET", "/configs").data();
    EXPECT_EQ(configs["mode"], "rule");
    EXPECT_EQ(configs["allow-lan"], false);
    EXPECT_TRUE(logLines().filter("configuration reloaded").isEmpty()) << logLines().join('\n').toStdString();
    EXPECT_TRUE(linkProxies()["http-node"]["history"].empty());
}
