// The chat and website pages with the real web engine under an X server: a
// local https page loads in the view and a navigation to another host is
// refused. Skips itself without an X server.

#include "help_world.h"
#include "support/qml_smoke.h"
#include "support/run_task.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QQuickItem>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs each support page in a QML window against a throwaway TLS server and reads the results back
// from the view's properties and from what SupportWorld recorded. A test builds WebWorld, then
// SupportWorld, then QmlUi, and opens a page only once the server's address and content are set.
// The web engine loads and navigates asynchronously, so the tests poll through waitFor for a log
// line or a property before they compare urls.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

QByteArray pageDocument(const QString &page, const QString &properties) {
    return QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport Kerravo.Ui\n"
                          "ApplicationWindow { width: 900; height: 700; visible: true; "
                          "StackView { id: stack; anchors.fill: parent } "
                          "Component.onCompleted: stack.push(\"qrc:/Kerravo/Ui/pages/support/%1.qml\", %2) }")
        .arg(page, properties)
        .toUtf8();
}

template <typename Pred> bool waitFor(Pred done, int limitMs = 30000) {
    QDeadlineTimer deadline(limitMs);
    test::EventWait wait;
    while (!done() && !deadline.hasExpired())
        wait.next();
    // Asked once more after the loop, so a condition met during the last wait still counts even
    // though the deadline has passed.
    return done();
}

QString viewUrl(test::QmlUi &ui) {
    QQuickItem *view = ui.item(QStringLiteral("supportWebView"));
    return view ? view->property("url").toUrl().toString() : QString();
}

// The website page showing `site`.
QQuickWindow *openWebsite(test::QmlUi &ui, const QString &site) {
    return ui.openDocument(
        pageDocument(QStringLiteral("WebsiteViewPage"), QStringLiteral("{ url: \"%1\" }").arg(site)));
}

// The script runs inside the loaded page, so the navigation comes from web content, unlike setting
// the view's url from QML. A missing view ends only this function; the calling test carries on.
void navigate(test::QmlUi &ui, const QString &to) {
    QQuickItem *view = ui.item(QStringLiteral("supportWebView"));
    ASSERT_NE(view, nullptr);
    QMetaObject::invokeMethod(view, "runJavaScript",
                              Q_ARG(QString, QStringLiteral("location.href = '%1';").arg(to)));
}

// A local https server that answers every request with a small page; its
// certificate is made for the test (the web engine is told to take it).
struct WebWorld {
    QTemporaryDir dir;
    QSslServer server;
    // Stays empty when a step of the constructor fails, so a test asserts on it before using the
    // server.
    QString authority; // 127.0.0.1:port
    WebWorld() {
        // The environment is set before a page is opened because the web engine reads these
        // variables when it starts; later changes would have no effect on it.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--ignore-certificate-errors");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        if (QProcess::execute(QStringLiteral("openssl"),
                              {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                               "/CN=127.0.0.1", "-keyout", key, "-out", cert}) != 0)
            return;
        QFile certFile(cert), keyFile(key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
        tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(tls);
        // QSslServer queues a socket once its TLS handshake is done, so the sockets taken here are
        // ready for plain reads and writes.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this] {
            // Several connections may be queued by the time this runs, so the queue is drained
            // until it gives null.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // `page` is read at reply time, so a test may replace it after construction,
                    // as long as it does so before the load. The length is taken from the same
                    // bytes.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(page.size()) + "\r\n\r\n" + page);
                    // Closes only after the pending bytes are written, which matches the
                    // "Connection: close" header.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        if (server.listen(QHostAddress::LocalHost, 0))
            authority = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    }
    quint16 port() const { return server.serverPort(); }
    // What every request is answered with.
    QByteArray page = "<html><head><title>local</title></head><body>local page</body></html>";
};

} // namespace

TEST(SupportWeb, TheChatLoadsItsHostAndRefusesAnother) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    WebWorld web;
    ASSERT_FALSE(web.authority.isEmpty());
    test::SupportWorld world;
    world.chatHost = web.authority;
    // Declared last and so destroyed first, while the services and the server its page uses still
    // exist.
    test::QmlUi ui;
    ASSERT_NE(ui.openDocument(pageDocument(QStringLiteral("CustomerSupportPage"), QStringLiteral("{}"))),
              nullptr)
        << ui.report();
    ASSERT_TRUE(waitFor([&] { return world.logged(QStringLiteral("[CustomerSupport] 加载完成: ")); }))
        << world.logs.join('\n').toStdString();
    EXPECT_TRUE(viewUrl(ui).startsWith(QStringLiteral("https://%1/chat/embed/").arg(web.authority)));
    EXPECT_FALSE(world.logged(QStringLiteral("user@example.test")))
        << "the address is logged without its query";
    const QString other = QStringLiteral("https://localhost:%1/elsewhere").arg(web.port());
    navigate(ui, other);
    ASSERT_TRUE(waitFor([&] { return world.logged(QStringLiteral("拒绝导航: ")); }));
    // Lets events run on after the refusal is logged, so that a late change of url would show in
    // the check below.
    test::processEvents(20);
    EXPECT_TRUE(viewUrl(ui).startsWith(QStringLiteral("https://%1/").arg(web.authority)))
        << viewUrl(ui).toStdString();
}

TEST(SupportWeb, TheWebsiteStaysOnItsSite) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    WebWorld web;
    ASSERT_FALSE(web.authority.isEmpty());
    test::SupportWorld world;
    const QString site = QStringLiteral("https://%1/").arg(web.authority);
    test::QmlUi ui;
    ASSERT_NE(openWebsite(ui, site), nullptr) << ui.report();
    // Progress is checked as well because a view that has not begun to load also reports loading
    // as false.
    ASSERT_TRUE(waitFor([&] {
        QQuickItem *view = ui.item(QStringLiteral("supportWebView"));
        return view && !view->property("loading").toBool() && view->property("loadProgress").toInt() == 100;
    }));
    navigate(ui, QStringLiteral("https://127.0.0.2:%1/").arg(web.port()));
    ASSERT_TRUE(waitFor([&] { return world.logged(QStringLiteral("[WebView] 拒绝导航: ")); }));
    test::processEvents(20);
    // Compared whole, so `site` needs its trailing slash: the engine reports a bare host with the
    // path "/".
    EXPECT_EQ(viewUrl(ui), site);
}

// A page that opens windows by itself, with no click: none opens, in the
// view or in the browser.
TEST(SupportWeb, APageOpensNoWindowWithoutAClick) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    WebWorld web;
    ASSERT_FALSE(web.authority.isEmpty());
    // window.open returns null when it is blocked, so `opened` counts only the windows that were
    // granted: three of the twenty would give the title "opened 3".
    web.page = QStringLiteral("<html><head><title>local</title></head><body><script>"
                              "var opened = 0;"
                              "for (var i = 0; i < 20; ++i)"
                              "  if (window.open('https://%1/popup' + i)) ++opened;"
                              "document.title = 'opened ' + opened;"
                              "</script></body></html>")
                   .arg(web.authority)
                   .toUtf8();
    test::SupportWorld world;
    const QString site = QStringLiteral("https://%1/").arg(web.authority);
    test::QmlUi ui;
    ASSERT_NE(openWebsite(ui, site), nullptr) << ui.report();
    QString title;
    ASSERT_TRUE(waitFor([&] {
        QQuickItem *view = ui.item(QStringLiteral("supportWebView"));
        title = view ? view->property("title").toString() : QString();
        // The title starts as "local" and changes after the loop, so this prefix means all the
        // attempts have been made.
        return title.startsWith(QStringLiteral("opened "));
    }));
    EXPECT_EQ(title, QStringLiteral("opened 0"));
    // SupportWorld notes each url passed to openUrl here, so an empty list means no popup was
    // handed to the browser instead.
    EXPECT_EQ(world.opened, QStringList());
}
