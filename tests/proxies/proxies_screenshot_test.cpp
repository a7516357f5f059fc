// Grabs the proxies page to PNG files for looking at by eye: the tab and list
// layouts and the providers sheet, light and dark, and in Japanese and
// Russian. Needs a real X server (run under xvfb-run); skips itself without one.

#include "proxies_world.h"
#include "support/cut_texts.h"
#include "support/qml_smoke.h"

#include <gtest/gtest.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

void visibleTexts(QQuickItem *item, QStringList &out) {
    if (!item || !item->isVisible() || item->opacity() <= 0)
        return;
    if (item->inherits("QQuickText"))
        out << item->property("text").toString();
    for (QQuickItem *child : item->childItems())
        visibleTexts(child, out);
}

} // namespace

TEST(ProxiesScreenshots, LayoutsAndProvidersSheetInLightAndDark) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const bool dark : {false, true}) {
        for (const ProxiesType type : {ProxiesType::tab, ProxiesType::list}) {
            test::ThemeScope theme(dark);
            test::Installed app(type);
            test::QmlUi ui;
            ASSERT_NE(ui.openPage(QStringLiteral("pages/proxies/ProxiesView.qml"), {900, 700}), nullptr)
                << ui.report();
            test::renderFrames(800, &app.clock);
            const QString layout = type == ProxiesType::tab ? QStringLiteral("tab") : QStringLiteral("list");
            EXPECT_TRUE(
                ui.saveScreenshot(QStringLiteral("proxies-%1-%2").arg(layout, test::themeName(dark))));
            // Both failed tests (a time-out and a name that did not resolve)
            // read "Timeout" on their cards, whatever their kind.
            QStringList texts;
            visibleTexts(ui.window->contentItem(), texts);
            if (type == ProxiesType::tab) // the list's groups may be folded
                EXPECT_GE(texts.count(QStringLiteral("Timeout")), 2) << layout.toStdString();
            EXPECT_FALSE(texts.contains(QStringLiteral("Host not found")));
            EXPECT_FALSE(texts.contains(QStringLiteral("Failed")));
            EXPECT_TRUE(ui.problems().isEmpty()) << layout.toStdString() << ": " << ui.report();
        }
        test::ThemeScope theme(dark);
        test::Installed app(ProxiesType::tab);
        test::QmlUi ui;
        ASSERT_NE(ui.openPage(QStringLiteral("pages/proxies/ProvidersView.qml"), {420, 700}), nullptr)
            << ui.report();
        test::renderFrames(800, &app.clock);
        EXPECT_TRUE(ui.saveScreenshot(QStringLiteral("proxies-providers-%1").arg(test::themeName(dark))));
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
    }
}

// The other languages' longer and wider words, light, desktop and narrow; the
// texts that do not fit are listed beside the pictures.
TEST(ProxiesScreenshots, JapaneseAndRussianInBothWidths) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const char *language : {"ja", "ru"}) {
        for (const ProxiesType type : {ProxiesType::tab, ProxiesType::list}) {
            for (const auto &[width, form] : {std::pair{1280, "desktop"}, std::pair{420, "narrow"}}) {
                test::Installed app(type);
                test::LanguageScope scope{QString::fromLatin1(language)};
                test::QmlUi ui;
                ASSERT_NE(ui.openPage(QStringLiteral("pages/proxies/ProxiesView.qml"), {width, 760}), nullptr)
                    << ui.report();
                test::renderFrames(800, &app.clock);
                const QString name =
                    QStringLiteral("proxies-%1-%2-%3")
                        .arg(QLatin1String(language),
                             type == ProxiesType::tab ? QStringLiteral("tab") : QStringLiteral("list"),
                             QString::fromLatin1(form));
                EXPECT_TRUE(ui.saveScreenshot(name));
                for (const QString &cut : test::cutTexts(ui.window))
                    std::cout << name.toStdString() << ": " << cut.toStdString() << '\n';
                EXPECT_TRUE(ui.problems().isEmpty()) << name.toStdString() << ": " << ui.report();
            }
        }
    }
}
