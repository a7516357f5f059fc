// Grabs the account pages to PNG files for looking at by eye: login,
// registration, password reset and the personal center, light and dark, and
// the personal center in Japanese and Russian. Needs a real X server (run
// under xvfb-run); skips itself without one.

#include "account_fakes.h"

#include "l10n/message_lookup.h"
#include "support/cut_texts.h"
#include "support/qml_smoke.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;
using kerravo::test::FakeAccount;

namespace {

// A signed-in account with a plan and a month of traffic.
void fill(FakeAccount &f) {
    f.guestConfig = json{{"email_verify", 1}, {"tos_url", "https://panel.test/tos"}};
    const QDate today = QDateTime::fromMSecsSinceEpoch(f.clock.nowMs()).date();
    TrafficLog log;
    qint64 bytes = 300LL << 20;
    for (const account::TrafficDay &day : account::trafficDays(today)) {
        log.push_back({day.key, static_cast<double>(bytes / 8), static_cast<double>(bytes)});
        bytes = bytes * 7 / 5 % (900LL << 20) + (120LL << 20);
    }
    f.trafficLog = log;
    f.subscription = {{"plan_id", 1},
                      {"transfer_enable", 107374182400LL},
                      {"u", 6442450944LL},
                      {"d", 81604378624LL},
                      {"plan", {{"name", "Standard"}, {"reset_price", 1000}}}};
    Clock::setInstance(&f.clock);
    f.services.session = *f.session;
}

} // namespace

TEST(AccountScreenshots, PagesInLightAndDark) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    MessageLookup().load(QStringLiteral("en"));
    for (const char *page : {"LoginPage", "RegisterPage", "ForgotPasswordPage", "MinePage"}) {
        for (const bool dark : {false, true}) {
            FakeAccount f;
            f.dark = dark;
            fill(f);
            const AccountPageServices::Override installed(&f.services);
            if (QLatin1String(page) == QLatin1String("MinePage"))
                test::runTask(
                    f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
            test::ThemeScope theme(dark);

            test::QmlUi ui;
            ASSERT_NE(
                ui.openPage(QStringLiteral("pages/account/%1.qml").arg(QLatin1String(page)), {1000, 720}),
                nullptr)
                << page << ": " << ui.report();
            test::renderFrames(1500, &f.clock);
            EXPECT_TRUE(
                ui.saveScreenshot(QStringLiteral("account-%1-%2")
                                      .arg(QString::fromLatin1(page).toLower(), test::themeName(dark))))
                << page;
            EXPECT_TRUE(ui.problems().isEmpty()) << page << ": " << ui.report();
            Clock::setInstance(nullptr);
        }
    }
}

// The personal center and the login page in the other languages' longer and
// wider words, light, desktop and narrow; the texts that do not fit are
// listed beside the pictures.
TEST(AccountScreenshots, JapaneseAndRussianInBothWidths) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const char *language : {"ja", "ru"}) {
        for (const char *page : {"MinePage", "LoginPage"}) {
            for (const auto &[width, form] : {std::pair{1280, "desktop"}, std::pair{420, "narrow"}}) {
                FakeAccount f;
                const test::LanguageScope scope{QString::fromLatin1(language)};
                fill(f);
                const AccountPageServices::Override installed(&f.services);
                if (QLatin1String(page) == QLatin1String("MinePage"))
                    test::runTask(
                        f.session->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
                test::QmlUi ui;
                ASSERT_NE(ui.openPage(QStringLiteral("pages/account/%1.qml").arg(QLatin1String(page)),
                                      {width, 760}),
                          nullptr)
                    << page << ": " << ui.report();
                test::renderFrames(1500, &f.clock);
                const QString name = QStringLiteral("account-%1-%2-%3")
                                         .arg(QLatin1String(language), QString::fromLatin1(page).toLower(),
                                              QString::fromLatin1(form));
                EXPECT_TRUE(ui.saveScreenshot(name));
                for (const QString &cut : test::cutTexts(ui.window))
                    std::cout << name.toStdString() << ": " << cut.toStdString() << '\n';
                EXPECT_TRUE(ui.problems().isEmpty()) << page << ": " << ui.report();
                Clock::setInstance(nullptr);
            }
        }
    }
}
