// Grabs the account pages to PNG files for looking at by eye: login,
// registration, password reset and the personal center, light and dark.
// Needs a real X server (run under xvfb-run); skips itself without one.

#include "../ui/qml_smoke.h"
#include "account_fakes.h"

#include "l10n/message_lookup.h"
#include "support/run_task.h"
#include "ui/shell/theme/theme.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::FakeAccount;

namespace {

void settle(FakeAccount &f, int ms) {
    QDeadlineTimer frames(ms);
    while (!frames.hasExpired()) {
        f.clock.advance(Clock::Duration(20));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

QString screenshotDir() {
    const QString dir = QStringLiteral(KERRAVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(AccountScreenshots, PagesInLightAndDark) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    MessageLookup().load(QStringLiteral("en"));
    for (const char *page : {"LoginPage", "RegisterPage", "ForgotPasswordPage", "MinePage"}) {
        for (const bool dark : {false, true}) {
            FakeAccount f;
            f.dark = dark;
            f.guestConfig = json{{"email_verify", 1}, {"tos_url", "https://panel.test/tos"}};
            const QDate today = QDateTime::fromMSecsSinceEpoch(f.clock.nowMs()).date();
            json log = json::array();
            qint64 bytes = 300LL << 20;
            for (const account::TrafficDay &day : account::trafficDays(today)) {
                log.push_back({{"record_at", day.key}, {"u", bytes / 8}, {"d", bytes}});
                bytes = bytes * 7 / 5 % (900LL << 20) + (120LL << 20);
            }
            f.trafficLog = log;
            f.subscription = {{"plan_id", 1},
                              {"transfer_enable", 107374182400LL},
                              {"u", 6442450944LL},
                              {"d", 81604378624LL},
                              {"plan", {{"name", "Standard"}, {"reset_price", 1000}}}};
            Clock::setInstance(&f.clock);
            AccountServices::setApplicationForTest(&f.services);
            AccountSession::setApplicationForTest(f.session.get());
            if (QLatin1String(page) == QLatin1String("MinePage"))
                test::runTask(
                    f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
            Theme::instance()->setDark(dark);

            QQmlApplicationEngine engine;
            kerravo::test::QmlProblemWatch watch(engine);
            kerravo::test::prepareEngine(engine);
            engine.loadData(
                QStringLiteral(
                    "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\nimport "
                    "Kerravo.Ui\n"
                    "ApplicationWindow { width: 1000; height: 720; visible: true; "
                    "color: Theme.surface; Material.theme: Theme.dark ? Material.Dark : Material.Light; "
                    "Material.accent: Theme.primary; StackView { id: stack; anchors.fill: parent; "
                    "initialItem: \"qrc:/Kerravo/Ui/pages/account/%1.qml\" } }")
                    .arg(QString::fromLatin1(page))
                    .toUtf8());
            ASSERT_FALSE(engine.rootObjects().isEmpty()) << page;
            auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
            ASSERT_NE(window, nullptr);
            settle(f, 1500);
            const QImage image = window->grabWindow();
            ASSERT_FALSE(image.isNull());
            const QString file =
                screenshotDir() + QStringLiteral("/account-%1-%2.png")
                                      .arg(QString::fromLatin1(page).toLower(),
                                           dark ? QStringLiteral("dark") : QStringLiteral("light"));
            EXPECT_TRUE(image.save(file)) << file.toStdString();
            const kerravo::test::QmlLoadResult none;
            EXPECT_TRUE(watch.problems(none).isEmpty())
                << page << ": " << watch.problems(none).join('\n').toStdString();
            AccountSession::setApplicationForTest(nullptr);
            AccountServices::setApplicationForTest(nullptr);
            Clock::setInstance(nullptr);
        }
    }
    Theme::instance()->setDark(false);
}
