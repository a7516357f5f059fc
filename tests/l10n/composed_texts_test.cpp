// Texts the pages build from a template and its values, in every language:
// each is one catalogue row, with the count's plural form, and never a word
// glued to another.

#include <gtest/gtest.h>

#include <QDateTime>

#include "l10n/app_messages.h"
#include "l10n/message_registry.h"
#include "models/external_provider.h"
#include "models/json_values.h"
#include "state/profiles/profile_import.h"
#include "ui/pages/dashboard/dashboard_switch.h"
#include "ui/pages/proxies/providers_model.h"
#include "ui/pages/settings/settings_rules.h"
#include "ui/pages/store/plan_rules.h"
#include "ui/pages/wallet/wallet_rules.h"

using namespace kerravo;
using namespace kerravo::settings;
using namespace kerravo::wallet;

namespace {

// Loads one language after another into the process-wide message registry, calls the page
// functions that compose a line from values, and compares each result with one expected string per
// language. The helpers below feed those functions small fixed inputs and hand back the single
// text under test, or an empty string if it wasn't produced. The composed text follows whichever
// locale is loaded, so load has to run before a helper is called. TearDown resets the registry
// because it is shared by the whole process and a language left in it would leak into the next
// test.
class ComposedTexts : public ::testing::Test {
protected:
    void TearDown() override { MessageRegistry::instance().reset(); }
    // Dereferences the parsed locale without a check, so pass only names that parseLocale can
    // split, such as "en" or "zh_CN".
    static void load(const char *locale) { AppMessages::load(*parseLocale(QString::fromUtf8(locale))); }
};

// Takes the value of the first reward row and ignores later ones. With no rows it gives an empty
// string, so a lost reward shows up as a failed comparison and not as a crash.
QString giftLine(const char *result) {
    const QVariantList rows = giftRewardRows(json::parse(result));
    return rows.isEmpty() ? QString() : rows.first().toMap().value(QStringLiteral("value")).toString();
}

// The update time and the reference time are the same instant, so the age part of the line doesn't
// depend on when the test runs.
QString entriesLine(qint64 count) {
    // Both times are in microseconds, hence the factor of 1000 on the millisecond clock.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    ExternalProvider p;
    p.name = QStringLiteral("p");
    p.count = count;
    p.updateAt.microsSinceEpoch = now;
    const QString line = providerDetailLine(p, now);
    // Drops everything before the first separator and keeps the rest, which leaves the entry count
    // to compare.
    return line.section(QStringLiteral("  ·  "), 1);
}

// The title the importer asks with for a subscription link: "add" for a new
// address, "update" for one a profile already has.
QString importTitle(bool known) {
    const QString url = QStringLiteral("https://sub.example/s");
    QList<Profile> profiles;
    // The stored profile has the same address as the link, which is what turns the question from
    // "add" into "update".
    if (known) {
        Profile p;
        p.id = QStringLiteral("1");
        p.url = url;
        profiles << p;
    }
    QString asked;
    ProfileImporterHooks h;
    h.profiles = [profiles] { return profiles; };
    // Records the title and then declines. The title is read as soon as onInstallConfigLink
    // returns, so the importer has to reach this question without waiting on anything first.
    h.confirm = [&asked](QString title, QString) -> QCoro::Task<bool> {
        asked = title;
        co_return false;
    };
    ProfileImporter importer(ProfileImporterOptions{h, nullptr});
    importer.onInstallConfigLink(url);
    return asked;
}

// Looks the row up by its id, so reordering the settings doesn't matter. The snapshot is
// default-constructed, so the expected 30 seconds is the default interval; a missing row gives an
// empty string.
QString keepAliveSubtitle() {
    for (const SettingRow &row : generalRows(SettingsSnapshot{}))
        if (row.id == QStringLiteral("keepAliveInterval"))
            return row.subtitle;
    return QString();
}

} // namespace

TEST_F(ComposedTexts, EveryLanguageReadsAsOneSentence) {
    struct Case {
        const char *locale;
        const char *addProfile, *updateProfile, *startFailed, *stopFailed;
        const char *balanceGift, *trafficGift, *fullReward;
        const char *articles1, *articles3, *articles5, *entries1, *entries3, *keepAlive;
    };
    const Case cases[] = {
        {"en", "AddProfile", "UpdateProfile", "Could not start acceleration", "Could not stop acceleration",
         "Got Balance CN¥5.00 (30days valid)", "Got Traffic 5.00GB",
         "Balance CN¥10.00 (1days valid) Traffic 10.00GB Device Limit +2", "1 article", "3 articles",
         "5 articles", "1 entry", "3 entries", "30 Seconds"},
        {"zh_CN", "添加订阅", "更新订阅", "开启加速失败", "关闭加速失败", "获得了 余额 ¥5.00 (30天有效期)",
         "获得了 流量 5.00GB", "余额 ¥10.00 (1天有效期) 流量 10.00GB 设备数 +2", "1 篇文章", "3 篇文章",
         "5 篇文章", "1 个条目", "3 个条目", "30 秒"},
        {"ja", "プロファイルを追加", "プロファイルを更新", "アクセラレーションを開始できませんでした",
         "アクセラレーションを停止できませんでした", "残高 5.00元 (30日間有効)を獲得しました",
         "トラフィック 5.00GBを獲得しました", "残高 10.00元 (1日間有効) トラフィック 10.00GB デバイス数 +2",
         "1件の記事", "3件の記事", "5件の記事", "1件のエントリ", "3件のエントリ", "30 秒"},
        {"ru", "Добавить профиль", "Обновить профиль", "Не удалось включить ускорение",
         "Не удалось выключить ускорение", "Получено Баланс CN¥5.00 (30 дней действия)",
         "Получено Трафик 5.00GB", "Баланс CN¥10.00 (1 день действия) Трафик 10.00GB Лимит устройств +2",
         "1 статья", "3 статьи", "5 статей", "1 запись", "3 записи", "30 секунд"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        load(c.locale);
        const AppMessages &m = appMessages();
        EXPECT_EQ(importTitle(false), QString::fromUtf8(c.addProfile));
        EXPECT_EQ(importTitle(true), QString::fromUtf8(c.updateProfile));
        EXPECT_EQ(accelerationFailedText(true), QString::fromUtf8(c.startFailed));
        EXPECT_EQ(accelerationFailedText(false), QString::fromUtf8(c.stopFailed));
        // The balance is in hundredths of a yuan: 500 reads as 5.00. The zero traffic outside the
        // list and inside it must add nothing to the line.
        EXPECT_EQ(giftLine(R"({"rewards": {"transfer_enable": 0, "random_rewards":
                      [{"transfer_enable": 0, "balance": 500, "expire_days": 30}]}})"),
                  QString::fromUtf8(c.balanceGift));
        // 5368709120 bytes is 5 × 1024³, shown as 5.00GB. Only the first row is compared, so the
        // one-byte random reward doesn't enter the result.
        EXPECT_EQ(
            giftLine(
                R"({"rewards": {"transfer_enable": 5368709120, "random_rewards": [{"transfer_enable": 1}]}})"),
            QString::fromUtf8(c.trafficGift));
        // All three parts together, joined by spaces: 1000 becomes 10.00 yuan, 10 × 1024³ bytes
        // becomes 10.00GB, and one day takes the Russian singular "день".
        EXPECT_EQ(
            describeBlindBoxReward(json::parse(
                R"({"balance": 1000, "expire_days": 1, "transfer_enable": 10737418240, "device_limit": 2})")),
            QString::fromUtf8(c.fullReward));
        // The counts 1, 3 and 5 reach the three Russian forms (статья, статьи, статей); English
        // needs two forms, Chinese and Japanese one.
        EXPECT_EQ(m.knowledgeArticleCount(1), QString::fromUtf8(c.articles1));
        EXPECT_EQ(m.knowledgeArticleCount(3), QString::fromUtf8(c.articles3));
        EXPECT_EQ(m.knowledgeArticleCount(5), QString::fromUtf8(c.articles5));
        EXPECT_EQ(entriesLine(1), QString::fromUtf8(c.entries1));
        EXPECT_EQ(entriesLine(3), QString::fromUtf8(c.entries3));
        EXPECT_EQ(keepAliveSubtitle(), QString::fromUtf8(c.keepAlive));
    }
}

TEST_F(ComposedTexts, OneAmountReadsOneWayOnOneForm) {
    // The withdrawal tips' minimum (the form enforces none, under one yuan
    // passes), and a plan option's monthly price beside its saving: one word
    // and one sign.
    struct Case {
        const char *locale, *panelMinimum, *perMonth, *saving;
    };
    const Case cases[] = {
        {"en", "3. Minimum withdrawal amount is CN¥5", "CN¥7.5/month", "Save CN¥270"},
        {"zh_CN", "3. 提现金额最低¥5起", "¥7.5/月", "省270元"},
        {"ja", "3. 最低引き出し金額は5元です", "7.5元/月", "270元お得"},
        {"ru", "3. Минимальная сумма вывода — CN¥5", "CN¥7.5/месяц", "Экономия CN¥270"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        load(c.locale);
        const AmountCheck small = checkWithdrawAmount(QStringLiteral("0.5"), 10000);
        EXPECT_TRUE(small.ok()) << small.error.toStdString();
        // The minimum is on the third line of the tips, so the first two are cut off. 500
        // hundredths print as 5, without the decimals that gift amounts carry.
        EXPECT_EQ(appMessages().withdrawTipsWithMinimum(formatCurrency(500)).section(u'\n', 2),
                  QString::fromUtf8(c.panelMinimum));
        // 2250 hundredths over 3 months is 7.5 yuan a month; the trailing zero is dropped.
        EXPECT_EQ(store::optionDiscountText(store::PriceOption{QStringLiteral("quarter_price"), 2250, 0, 3}),
                  QString::fromUtf8(c.perMonth));
        // The third value is the saving itself: 27000 hundredths gives 270, and the price of 9000
        // isn't subtracted from it.
        EXPECT_EQ(store::optionSavingText(store::PriceOption{QStringLiteral("year_price"), 9000, 27000, 12}),
                  QString::fromUtf8(c.saving));
    }
}
