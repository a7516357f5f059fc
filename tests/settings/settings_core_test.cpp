// The General page and the ports dialog on the real core: the mixed port
// moves, allow-LAN moves the bound address, the log level filters the
// core's lines, the delay test fetches the set address, hosts change what the
// core resolves, the external controller answers with this install's secret.

#include "settings_core.h"

using namespace kerravo;
using namespace kerravo::test;

TEST_F(SettingsCore, TheCoreActsOnTheSettings) {
    GeneralSettingsPageState general;
    general.setUp();
    general.change("logLevel", "info");

    // The mixed port follows the ports dialog.
    const quint16 first = movePortTo(0);
    apply();
    ASSERT_TRUE(sawLine(QStringLiteral("mixed port listening at 127.0.0.1:%1").arg(first)))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(accepts(first));
    const quint16 second = movePortTo(1);
    apply();
    ASSERT_TRUE(sawLine(QStringLiteral("mixed port listening at 127.0.0.1:%1").arg(second)));
    EXPECT_TRUE(accepts(second));
    EXPECT_FALSE(accepts(first));

    // Allow-LAN moves the bound address off loopback (traffic stays on loopback).
    general.change("allowLan", true);
    apply();
    EXPECT_TRUE(sawLine(QStringLiteral("mixed port listening at *:%1").arg(second)))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(accepts(second));
    general.change("allowLan", false);

    // The log level filters the core's lines: at "error" the info line of a
    // moved port never comes, though the port listens.
    general.change("logLevel", "error");
    const quint16 quiet = movePortTo(2);
    apply();
    EXPECT_TRUE(waitUntil([&] { return accepts(quiet); }, 5000));
    EXPECT_FALSE(sawLine(QStringLiteral("mixed port listening at 127.0.0.1:%1").arg(quiet), 1500));
    general.change("logLevel", "info");
    const quint16 loud = movePortTo(3);
    apply();
    EXPECT_TRUE(sawLine(QStringLiteral("mixed port listening at 127.0.0.1:%1").arg(loud)));

    // The delay test fetches the address set on the General page.
    Origin origin;
    general.change("testUrl", QStringLiteral("http://127.0.0.1:%1/settings-check").arg(origin.port()));
    apply();
    const Delay delay =
        runTask(controller->asyncTestDelay(world->providers->appSettingProvider().state().testUrl, "DIRECT"),
                20000)
            .value_or(Delay{});
    EXPECT_TRUE(waitUntil([&] { return !origin.requests.isEmpty(); }, 5000));
    ASSERT_FALSE(origin.requests.isEmpty());
    EXPECT_EQ(origin.requests.first(), "GET /settings-check HTTP/1.1");
    (void)delay;

    // A hosts entry changes what the core resolves.
    SettingsEditorPageState hosts;
    hosts.setField("hosts");
    hosts.setUp();
    hosts.changeEntries({QVariantMap{{"key", "settings-e2e.test"}, {"value", "127.0.0.1"}}});
    apply();
    origin.requests.clear();
    const auto [code, body] =
        curlThrough(loud, QStringLiteral("http://settings-e2e.test:%1/by-name").arg(origin.port()));
    EXPECT_EQ(code, 0) << body.toStdString();
    EXPECT_TRUE(origin.requests.contains("GET /by-name HTTP/1.1")) << origin.requests.join('|').toStdString();

    // The external controller answers on its port with this install's secret only.
    general.change("externalController", true);
    apply();
    const bool listening = waitUntil(
        [&] {
            return lines.contains(QStringLiteral("external controller listening at 127.0.0.1:9090")) ||
                   std::any_of(lines.begin(), lines.end(), [](const QString &l) {
                       return l.startsWith("external controller 127.0.0.1:9090 cannot listen");
                   });
        },
        5000);
    ASSERT_TRUE(listening) << lines.join('\n').toStdString();
    if (!lines.contains(QStringLiteral("external controller listening at 127.0.0.1:9090"))) {
        // The controller's port is fixed; another program on this machine holds it.
        GTEST_SKIP() << "127.0.0.1:9090 is taken";
    }
    const QString secret = secrets.value(QString::fromLatin1(controllerSecretKey));
    ASSERT_EQ(secret.size(), 64);
    QNetworkAccessManager net;
    const auto get = [&](const QByteArray &auth) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:9090/version")));
        if (!auth.isEmpty())
            request.setRawHeader("Authorization", auth);
        QNetworkReply *reply = net.get(request);
        waitUntil([&] { return reply->isFinished(); }, 5000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    };
    EXPECT_EQ(get("Bearer " + secret.toUtf8()), 200);
    EXPECT_EQ(get(QByteArray()), 401);
    EXPECT_EQ(get("Bearer wrong"), 401);
    // The secret reaches no log line.
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}
