/*
 * Loads the real account pages into a QML engine, with a fake panel and a manual clock behind
 * them, and checks what they show and that QML reported no problems. Installed puts the fakes in
 * place and must exist before a page is opened; declared ahead of the QmlUi, it is also destroyed
 * after it. Pages that wait on the manual clock move on only when a case advances it, after which
 * processEvents or renderFrames lets the change reach the items.
 */
#include "account_fakes.h"
#include "support/markup_canary.h"
#include "support/panel_address.h"

#include "l10n/message_lookup.h"
#include "support/qml_smoke.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Links in the statically built plugin; without it the engine would not find the pages' module in
// a static build.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::FakeAccount;
using kerravo::test::processEvents;

namespace {

// The pages' application: the fake panel and the manual clock.
struct Installed {
    // Declared before the override, which holds a pointer to its services.
    FakeAccount f;
    // The session goes into the services before they are installed, so a page does not meet them
    // half filled.
    Installed() {
        MessageLookup().load(QStringLiteral("en"));
        Clock::setInstance(&f.clock);
        f.services.session = *f.session;
        installed.emplace(&f.services);
    }
    // Optional so that it can be created at the end of the constructor's body and dropped first in
    // the destructor, instead of living exactly as long as the object.
    std::optional<AccountPageServices::Override> installed;
    // Takes the globals down in reverse order while the fake account still exists; otherwise they
    // would point to a destroyed clock and destroyed services.
    ~Installed() {
        installed.reset();
        Clock::setInstance(nullptr);
    }
};

} // namespace

TEST(AccountSmoke, LoginPageRunsItsStartUpAndShowsTheForm) {
    for (const bool dark : {false, true}) {
        test::ThemeScope theme(dark);
        Installed app;
        test::QmlUi ui;
        auto *page = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/account/LoginPage.qml")));
        ASSERT_NE(page, nullptr) << ui.report();
        // The page was opened without a window of a chosen size, so it gets its size by hand.
        page->setSize({420, 720});
        processEvents();
        QQuickItem *startup = ui.item(QStringLiteral("loginStartup"));
        ASSERT_NE(startup, nullptr);
        EXPECT_TRUE(startup->isVisible());
        // The clock has not moved yet, so the start-up is still at its first step.
        EXPECT_EQ(ui.item(QStringLiteral("startupStatus"))->property("text").toString(),
                  QStringLiteral("Initializing..."));
        // Carries the start-up past its end without real waiting.
        app.f.advance(1300);
        processEvents();
        EXPECT_FALSE(startup->isVisible());
        EXPECT_NE(ui.item(QStringLiteral("loginButton")), nullptr);
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

TEST(AccountSmoke, ALanguageChangeRedrawsTheLoginForm) {
    Installed app;
    test::QmlUi ui;
    auto *page = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/account/LoginPage.qml")));
    ASSERT_NE(page, nullptr) << ui.report();
    page->setSize({420, 720});
    app.f.advance(1300);
    processEvents();
    // Makes sure the English word was there, so that its absence later means a redraw and not a
    // missing form.
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Login")));
    {
        // The language holds for this block only, and leaving it brings English back. The page
        // stays open throughout, so its texts have to follow the change by themselves.
        test::LanguageScope chinese(QStringLiteral("zh_CN"));
        processEvents();
        EXPECT_TRUE(test::showsText(page, QStringLiteral("登录")));
        EXPECT_FALSE(test::showsText(page, QStringLiteral("Login")));
    }
    // The language has just switched back; the page needs another round of events to take it up.
    processEvents();
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Login")));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(AccountSmoke, ALanguageChangeRedrawsThePersonalCentresMenu) {
    Installed app;
    // Signs in before the page is opened, so the personal center starts with a user.
    test::runTask(app.f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
    test::QmlUi ui;
    auto *page = qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/account/MinePage.qml")));
    ASSERT_NE(page, nullptr) << ui.report();
    page->setSize({900, 1600});
    app.f.advance(1000);
    processEvents();
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Tools")));
    {
        test::LanguageScope chinese(QStringLiteral("zh_CN"));
        processEvents();
        // Checks that the English words are gone, without fixing the Chinese ones.
        EXPECT_FALSE(test::showsText(page, QStringLiteral("Tools")));
        EXPECT_FALSE(test::showsText(page, QStringLiteral("Gift Card Redeem")));
    }
    processEvents();
    EXPECT_TRUE(test::showsText(page, QStringLiteral("Tools")));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

TEST(AccountSmoke, OtherPagesLoadWithoutQmlProblems) {
    for (const char *page : {"RegisterPage", "ForgotPasswordPage", "MinePage", "AccountPlaceholderPage"}) {
        // Each page is loaded both signed out and signed in, with fresh fakes for each round.
        for (const bool signedIn : {false, true}) {
            Installed app;
            // Makes both the e-mail code and the invite code required, and must be set before the
            // page is opened and reads the configuration.
            app.f.guestConfig = json{{"email_verify", 1}, {"is_invite_force", 1}};
            if (signedIn)
                test::runTask(
                    app.f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
            test::QmlUi ui;
            auto *item =
                qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/account/%1.qml").arg(page)));
            ASSERT_NE(item, nullptr) << page;
            item->setSize({420, 720});
            app.f.advance(1000);
            processEvents();
            EXPECT_TRUE(ui.problems().isEmpty()) << page << ": " << ui.report();
        }
    }
}

// The application's mark is one picture on every account page: the register
// page's lighter gradient does not turn its shield dark.
TEST(AccountSmoke, TheBrandMarkIsTheSameOnEveryAccountPage) {
    for (const bool dark : {false, true}) {
        test::ThemeScope theme(dark);
        // Collects one color per page within a theme; the themes are not compared with each other.
        QList<QColor> marks;
        for (const char *page : {"LoginPage", "RegisterPage", "ForgotPasswordPage"}) {
            Installed app;
            test::QmlUi ui;
            auto *item =
                qobject_cast<QQuickItem *>(ui.open(QStringLiteral("pages/account/%1.qml").arg(page)));
            ASSERT_NE(item, nullptr) << page;
            item->setSize({420, 720});
            // Long enough for the login page to get past its start-up.
            app.f.advance(1300);
            processEvents();
            QQuickItem *mark = ui.item(QStringLiteral("brandMark"));
            ASSERT_NE(mark, nullptr) << page;
            marks << mark->property("color").value<QColor>();
        }
        EXPECT_EQ(marks.at(0), QColor(Qt::white)) << "dark " << dark;
        // The first color occurs as often as there are pages, so they are all equal to it, and by
        // the line above all white.
        EXPECT_EQ(marks.count(marks.at(0)), marks.size()) << "dark " << dark;
    }
}

// Texts from the panel are shown as their text: markup in them loads no
// file of this machine and fetches nothing from anywhere.
TEST(AccountSmoke, PanelTextsWithImageMarkupAreShownAsText) {
    test::MarkupCanary canary;
    ASSERT_TRUE(canary.ready());
    const QString markup = canary.markup();

    Installed app;
    // Two ways in for the same markup: the slogan is shown on the login page, the plan's name on
    // the personal center. Both are set before the sign-in and before a page is opened.
    app.f.slogan = markup;
    app.f.subscription["plan"]["name"] = markup.toStdString();
    test::runTask(app.f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
    for (const char *page : {"LoginPage", "MinePage"}) {
        test::QmlUi ui;
        // Opened in a window so that the frames below are really drawn.
        auto *item = qobject_cast<QQuickItem *>(ui.openInWindow(
            QStringLiteral("pages/account/%1.qml").arg(QLatin1String(page)), QSize(420, 720)));
        ASSERT_NE(item, nullptr) << page << ui.report();
        app.f.advance(1300);
        test::renderFrames(300, &app.f.clock);
        const QString name =
            page == std::string("LoginPage") ? QStringLiteral("brandSlogan") : QStringLiteral("minePlan");
        QQuickItem *text = ui.item(name);
        ASSERT_NE(text, nullptr) << page;
        // The slogan arrives from the panel when it does: a loaded machine may need more frames.
        EXPECT_TRUE(test::waitAdvancing(app.f.clock, [&] {
            // The property can hold the raw string however it is drawn, so this only proves that
            // the text arrived. The height below and the canary's count tell whether it was
            // treated as markup.
            return text->property("text").toString().contains(markup);
        })) << page;
        // Drawn as a line of text, far narrower than the picture.
        EXPECT_LT(text->implicitHeight(), 200) << page;
        EXPECT_TRUE(ui.problems().isEmpty()) << page << ": " << ui.report();
    }
    // Counted over both pages, after each has been drawn.
    EXPECT_EQ(canary.fetches, 0);
}

// The avatar comes from the random-avatar service through the application's
// picture loader, cut to a circle; a service that answers no picture leaves
// the initial on the accent.
TEST(AccountSmoke, TheAvatarIsTheServicesPictureInACircleElseTheInitial) {
    // One flat color lets a single pixel tell the picture from the card behind it, and the picture
    // is wider than high, so it does not fit the circle by its own shape.
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(QColor(0, 160, 0));
    QByteArray png;
    {
        // The buffer lives in its own block, so it is closed before the bytes are served.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    QTcpServer service;
    // No port is given, so the system picks a free one; the address below asks the server for it.
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost));
    // The avatar service stands on loopback beside a panel there.
    test::usePanelOnLoopback();
    QStringList asked;
    QObject::connect(&service, &QTcpServer::newConnection, &service, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket *socket = service.nextPendingConnection()) {
            // The socket is captured by value, because the loop's variable is gone by the time
            // data arrives.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                // The request line reads "GET /good/acg/pp/ HTTP/1.1", so the second word is the
                // path.
                const QByteArray path = socket->readAll().split(' ').value(1);
                asked << QString::fromLatin1(path);
                const bool good = path.startsWith("/good/");
                const QByteArray type = good ? "image/png" : "text/html";
                // The bad service also answers with status 200, so the failure has to come from
                // the body being no picture.
                const QByteArray body = good ? png : QByteArray("<html>busy</html>");
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                // Closes only after the bytes already written have been sent.
                socket->disconnectFromHost();
            });
        }
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(service.serverPort());
    for (const bool good : {true, false}) {
        Installed app;
        // One base ends with a slash and the other does not, yet both must lead to a single slash
        // before "acg". The entry has to be there before the page is opened.
        app.f.strings.insert(account::avatarServiceKey, base + (good ? "/good/" : "/bad"));
        test::runTask(app.f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
        test::QmlUi ui;
        auto *page = qobject_cast<QQuickItem *>(
            ui.openInWindow(QStringLiteral("pages/account/MinePage.qml"), QSize(420, 720)));
        ASSERT_NE(page, nullptr) << ui.report();
        QQuickItem *avatar = ui.item(QStringLiteral("mineAvatar"));
        ASSERT_NE(avatar, nullptr);
        // Loading ends in either state, so the wait covers both rounds and the pixels decide which
        // one it was.
        const auto settled = [&] {
            const int status = avatar->property("status").toInt();
            return status == 1 /* Ready */ || status == 3 /* Error */;
        };
        ASSERT_TRUE(test::waitUntil(settled, 5000)) << good;
        // A picture from anywhere else would also be ready, so the service must have been asked.
        ASSERT_FALSE(asked.isEmpty()) << "the picture came from no download";
        EXPECT_EQ(asked.last(), good ? QStringLiteral("/good/acg/pp/") : QStringLiteral("/bad/acg/pp/"));
        test::renderFrames(300, &app.f.clock);
        const QImage shown = ui.window->grabWindow();
        // The grabbed image is in device pixels and the item's coordinates are not, so the points
        // are scaled.
        const qreal ratio = shown.devicePixelRatio();
        const QPointF centre = avatar->mapToScene(QPointF(28, 28)) * ratio;
        // Taking (28, 28) as the centre and 28 as the radius, (3, 3) lies about 35 away, inside
        // the square but outside the circle.
        const QPointF corner = avatar->mapToScene(QPointF(3, 3)) * ratio;
        const QColor middle = shown.pixelColor(centre.toPoint());
        // Works for both rounds: green is expected with the good service and must be absent with
        // the bad one.
        EXPECT_EQ(middle == QColor(0, 160, 0), good) << middle.name().toStdString();
        // Outside the circle the card shows, never the picture.
        EXPECT_NE(shown.pixelColor(corner.toPoint()), QColor(0, 160, 0));
        if (!good) {
            // The first letter of the signed-in address, in upper case.
            EXPECT_TRUE(test::showsText(page, QStringLiteral("D")));
        }
        // The failed picture is the one line the view writes of it.
        QStringList problems = ui.problems();
        // The line is dropped only in the bad round; with the good service the same message still
        // fails the case.
        problems.removeIf([&](const QString &line) {
            return !good && line.endsWith(QLatin1String("QQuickImage: no image"));
        });
        EXPECT_TRUE(problems.isEmpty()) << ui.report();
    }
}
