// The application-wide look-up: getters, fallbacks, filling, run-time names.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "l10n/app_messages.h"
#include "l10n/currency_sign.h"
#include "l10n/message.h"
#include "l10n/message_lookup.h"
#include "l10n/message_registry.h"

using namespace kerravo;

namespace {

// Exercises the look-up the whole application shares: a load picks a catalogue in the process-wide
// registry, and the getters, the untyped localizedMessage and the QML-facing MessageLookup all
// read from it. A key the current locale lacks falls back to the default given in code, and
// arguments and plural forms are filled into the text that was found. The registry is reset before
// and after each test, because the tests depend on starting with nothing loaded. Expected strings
// are exact, so changing a catalogue row means changing it here too.
class MessageLookupTest : public ::testing::Test {
protected:
    void SetUp() override { MessageRegistry::instance().reset(); }
    void TearDown() override { MessageRegistry::instance().reset(); }

    // Takes a name in its stored form; it must be one that parseLocale can split, since the result
    // is dereferenced.
    static void load(const char *stored) { AppMessages::load(*parseLocale(QString::fromUtf8(stored))); }
    static const AppMessages &m() { return appMessages(); }
};

} // namespace

TEST_F(MessageLookupTest, BeforeAnyLoadEveryLookUpGivesItsDefault) {
    EXPECT_EQ(localizedMessage("Cancel", "cancel"), "Cancel");
    EXPECT_EQ(AppMessages::current(), nullptr);
    EXPECT_EQ(currentLocaleName(), std::nullopt);
    EXPECT_EQ(m().cancel(), "Cancel");
    EXPECT_EQ(m().paymentPayNow("12.50"), "Pay Now CN¥12.50");
    // This text and "Reply sent" differ from the English catalogue's rows, so they show that the
    // default in code was used and not the en catalogue.
    EXPECT_EQ(m().giftCardRedeemDesc(), "Redeem for traffic rewards or subscription");
    EXPECT_EQ(m().ticketReplySent(), "Reply sent");
}

TEST_F(MessageLookupTest, LoadSwitchesTheCatalogueOfEveryInstance) {
    // Holding the reference over several loads is the point: pages may keep it, and the texts must
    // still change.
    const AppMessages &messages = m(); // fixed at first read, follows every later load
    load("zh_CN");
    EXPECT_EQ(localizedMessage("Cancel", "cancel"), "取消");
    EXPECT_EQ(messages.cancel(), "取消");
    ASSERT_NE(AppMessages::current(), nullptr);

    AppMessages::load(LocaleId{QStringLiteral("en"), std::nullopt, QStringLiteral("US")});
    // The current name keeps the country although the texts come from the plain en catalogue.
    EXPECT_EQ(currentLocaleName(), QStringLiteral("en_US"));
    EXPECT_EQ(messages.cancel(), "Cancel");
    EXPECT_EQ(messages.ticketReplySent(), "Reply sent successfully"); // en row, not the default

    load("ja");
    EXPECT_EQ(messages.cancel(), "キャンセル");
    EXPECT_EQ(messages.contactSupport(), "サポートに連絡");
    load("ru");
    EXPECT_EQ(messages.cancel(), "Отмена");
}

TEST_F(MessageLookupTest, LocaleWithoutCatalogueShowsDefaultsEvenWithOthersRegistered) {
    load("fr_FR");
    EXPECT_EQ(currentLocaleName(), QStringLiteral("fr_FR"));
    // A locale without texts still counts as loaded, unlike the state before a first load, where
    // current() is null.
    EXPECT_NE(AppMessages::current(), nullptr);
    EXPECT_FALSE(MessageRegistry::instance().hasRegisteredCatalogues());
    EXPECT_EQ(m().cancel(), "Cancel");

    load("zh_CN");
    EXPECT_EQ(m().cancel(), "取消");
    // Going back to a locale without a catalogue must not leave the Chinese texts in place, even
    // though zh_CN stays registered.
    load("fr_FR");
    EXPECT_EQ(m().cancel(), "Cancel");
    EXPECT_EQ(m().giftCardRedeemDesc(), "Redeem for traffic rewards or subscription");
    // Defaults are templates as well and take their arguments, 3 and 9 here, in the same way as
    // catalogue rows.
    EXPECT_EQ(m().showingRecentOrders(3, 9), "Showing 3 orders from the last 6 months (total 9)");
    EXPECT_EQ(m().accountBalance("1.00", "0.50"), "Balance CN¥1.00 / Commission CN¥0.50");
    // Loading fr_FR twice registered nothing; only the load that found a catalogue left a name.
    EXPECT_EQ(MessageRegistry::instance().registeredNames(), QStringList{"zh_CN"});
}

TEST_F(MessageLookupTest, MissingKeyGivesTheDefaultFilledWithTheSameArguments) {
    // The rows that once lacked in ja and ru, or in every language, now have their texts.
    load("ru");
    EXPECT_EQ(m().logCleared(), "Журнал очищен");
    EXPECT_EQ(m().logShareSimple(), "Поделиться кратким журналом");
    load("ja");
    EXPECT_EQ(m().logCopyFullContent(), "ログの全内容をコピー");
    EXPECT_EQ(m().logCopyToClipboard(), "クリップボードにコピー");
    EXPECT_EQ(m().nodeList(), "ノード一覧");
    EXPECT_EQ(m().walletBonusLabel(), "ボーナス");
    // The untyped look-up of a key no catalogue holds gives its default, unfilled.
    const MessageArg args[] = {MessageArg("x{n}y")};
    EXPECT_EQ(localizedMessage("Value {n}", "noSuchKey", args), "Value {n}");
    load("zh_CN");
    EXPECT_EQ(m().logCleared(), "日志已清理");
    EXPECT_EQ(m().walletActualAmount(), "实际到账");
}

// When a catalogue lists a key twice, the later text replaces the earlier one. Moving such entries
// around in the catalogue would therefore change what is shown.
TEST_F(MessageLookupTest, LaterEntryOfKeysEnteredTwiceCounts) {
    load("zh_CN");
    EXPECT_EQ(m().giftCardRedeemDesc(), "兑换获得流量或时长奖励");
    EXPECT_EQ(m().inviteCodeManageDesc(), "立刻邀请朋友 获取丰厚奖励!");
    load("en");
    EXPECT_EQ(m().giftCardRedeemDesc(), "Redeem for data or time bonus");
    EXPECT_EQ(m().inviteCodeManageDesc(), "Invite friends and earn rewards!");
}

// An empty string in a catalogue is a translation that shows nothing, and it doesn't bring back
// the default. Fallback is for keys that are absent.
TEST_F(MessageLookupTest, EmptyTextCountsAsPresent) {
    load("zh_CN");
    EXPECT_TRUE(m().config().isEmpty());
    EXPECT_TRUE(m().profiles().isEmpty());
    load("en");
    EXPECT_EQ(m().config(), "Config");
    load("ja");
    EXPECT_EQ(m().config(), "設定");
    load("ru");
    EXPECT_EQ(m().config(), "Конфигурация");
}

// Numbers and strings are both accepted as arguments and are inserted as they come, with no
// grouping or rounding.
TEST_F(MessageLookupTest, ParametrisedMessagesFillEachPlaceOnceInTemplateOrder) {
    load("ja");
    EXPECT_EQ(m().showingRecentOrders(12, 30), "過去6ヶ月の12件を表示中（全30件）");
    EXPECT_EQ(m().devices(3), "3台");
    EXPECT_EQ(m().logLineCount(1), "行数: 1");
    EXPECT_EQ(m().previewTrafficUsage("10.5", "100"), "10.5/100GB");
    load("ru");
    // The inner getter is resolved first, in the same language, and its result is passed on as an
    // ordinary argument.
    EXPECT_EQ(m().details(m().connection()), "Подробности: Соединение");
    EXPECT_EQ(m().moduleHidden(m().subscriptionCard()), "Модуль скрыт: Карточка подписки");
    load("zh_CN");
    EXPECT_EQ(m().accountBalance("1.00", "2.50"), "账户余额  ¥1.00 / 佣金 ¥2.50");
    EXPECT_EQ(m().portTip(m().mixedPort()), "混合端口 必须在 1024 到 49151 之间");
    EXPECT_EQ(m().emptyTip(m().mixedPort()), "混合端口不能为空");
    EXPECT_EQ(m().registerCreateAccount("Kerravo"), "创建您的 Kerravo 账户");
    load("en");
    EXPECT_EQ(m().versionNewerThanServer("2.0.0", "1.9.0"),
              "Current version 2.0.0 is newer than server version 1.9.0, no update needed.");
    EXPECT_EQ(m().previewLoad(45), "Load 45%");
    EXPECT_EQ(m().forgotPasswordRetryIn(-7), "Retry in -7s"); // plain digits, nothing formatted
}

TEST_F(MessageLookupTest, ArgumentsAreNotReExpanded) {
    load("en");
    // One pass: the first argument's "{total}" and the second's "{count}" stay as they are.
    EXPECT_EQ(m().showingRecentOrders("{total}", "{count}"),
              "Showing {total} orders from the last 6 months (total {count})");
    // Markup in an argument is inserted unchanged too; the look-up doesn't escape it.
    EXPECT_EQ(m().paymentCouponApplied("<b>{discount}</b>", "5.00"),
              "Coupon \"<b>{discount}</b>\" applied, discount CN¥5.00");
    MessageRegistry::instance().reset();
    EXPECT_EQ(m().existsTip("{name}"), "Current {name} already exists"); // the default fills alike
}

TEST_F(MessageLookupTest, MoneyTextsSayYuanToEveryReader) {
    // A bare "¥" reads as yen in Japanese: ja writes 元 after the amount, en and
    // ru "CN¥" before it, zh_CN keeps "¥"; the page's own sign follows suit.
    struct Case {
        const char *locale, *payNow, *save, *reset, *amount;
    };
    // The sign belongs to each catalogue's template, so callers pass the bare number. yuanAmount
    // has to place the sign in the same way, because pages show both kinds side by side.
    const Case cases[] = {
        {"en", "Pay Now CN¥12.50", "Save CN¥30", "Traffic used 90%, tap to reset (CN¥5.00)", "CN¥7.10"},
        {"zh_CN", "立即支付 ¥12.50", "省30元", "流量已用 90%，点此重置流量 (¥5.00)", "¥7.10"},
        {"ja", "今すぐ支払い 12.50元", "30元お得", "トラフィック使用率 90%、タップしてリセット (5.00元)",
         "7.10元"},
        {"ru", "Оплатить CN¥12.50", "Экономия CN¥30",
         "Использовано трафика 90%, нажмите для сброса (CN¥5.00)", "CN¥7.10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        load(c.locale);
        EXPECT_EQ(m().paymentPayNow("12.50"), c.payNow);
        EXPECT_EQ(m().saveAmount("30"), c.save);
        EXPECT_EQ(m().trafficUsedReset(90, "5.00"), c.reset);
        EXPECT_EQ(yuanAmount("7.10"), c.amount);
    }
    // No money text of any catalogue keeps a yen reading or another currency.
    for (const MessageEntry &entry : messageEntries()) {
        // Goes through each text of the whole catalogue, not just those listed above, so a new row
        // with a wrong currency fails here and is named by its key.
        for (const char *text : entry.texts) {
            // A row may lack a text in some language; it is read as empty and passes.
            const QString t = QString::fromUtf8(text ? text : "");
            EXPECT_FALSE(t.contains(u"JPY") || t.contains(u"₽") || t.contains(u"$")) << entry.key;
        }
        // The column is picked through the enum, so this keeps working if the columns are
        // reordered along with it.
        const QString ja = QString::fromUtf8(entry.texts[static_cast<std::size_t>(CatalogueLocale::Ja)]
                                                 ? entry.texts[static_cast<std::size_t>(CatalogueLocale::Ja)]
                                                 : "");
        EXPECT_FALSE(ja.contains(u"¥")) << entry.key;
    }
}

TEST_F(MessageLookupTest, CountTextsTakeThePluralFormOfTheirCount) {
    struct Case {
        const char *locale;
        int count;
        const char *devices, *orders, *minutesAgo;
    };
    // Russian goes by the last digits: 1 and 21 take the singular, 2 and 22 the second form, 5 and
    // 25 the third. The teens break the pattern, so 11 and 112 take the third form in spite of
    // ending in 1 and 2. English uses the singular for 1 alone, so 0 and 21 are plural there, and
    // Japanese and Chinese have one form.
    const Case cases[] = {
        {"ru", 1, "1 устройство", "Показан 1 заказ", "1 минуту назад"},
        {"ru", 2, "2 устройства", "Показаны все 2 заказа", "2 минуты назад"},
        {"ru", 5, "5 устройств", "Показаны все 5 заказов", "5 минут назад"},
        {"ru", 11, "11 устройств", "Показаны все 11 заказов", "11 минут назад"},
        {"ru", 21, "21 устройство", "Показан 21 заказ", "21 минуту назад"},
        {"ru", 22, "22 устройства", "Показаны все 22 заказа", "22 минуты назад"},
        {"ru", 25, "25 устройств", "Показаны все 25 заказов", "25 минут назад"},
        {"ru", 112, "112 устройств", "Показаны все 112 заказов", "112 минут назад"},
        {"ja", 1, "1台", "全1件を表示中", "1分前"},
        {"ja", 2, "2台", "全2件を表示中", "2分前"},
        {"zh_CN", 1, "1台", "显示全部 1 个订单", "1分钟前"},
        {"zh_CN", 21, "21台", "显示全部 21 个订单", "21分钟前"},
        {"en", 1, "1 device", "Showing 1 order", "1 Minute Ago"},
        {"en", 2, "2 devices", "Showing all 2 orders", "2 Minutes Ago"},
        {"en", 21, "21 devices", "Showing all 21 orders", "21 Minutes Ago"},
        {"en", 0, "0 devices", "Showing all 0 orders", "0 Minutes Ago"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.count));
        load(c.locale);
        EXPECT_EQ(m().devices(c.count), c.devices);
        EXPECT_EQ(m().showingAllOrders(c.count), c.orders);
        EXPECT_EQ(m().minutesAgo(c.count), c.minutesAgo);
    }
    // Only the count chooses: the total of the recent orders does not.
    load("ru");
    // The pair separates the two numbers: 21 takes the singular beside a total of 25, and 3 keeps
    // its own form beside a total of 21.
    EXPECT_EQ(m().showingRecentOrders(21, 25), "Показан 21 заказ за последние 6 месяцев (всего 25)");
    EXPECT_EQ(m().showingRecentOrders(3, 21), "Показано 3 заказа за последние 6 месяцев (всего 21)");
    // A count that is not a whole number, or no number at all, takes "other".
    EXPECT_EQ(m().devices("1.5"), "1.5 устройства");
    EXPECT_EQ(m().devices("n"), "n устройства");
    // Before any load the English default chooses by the English rules.
    MessageRegistry::instance().reset();
    // The default in code carries its plural forms as well, so the choice works with no catalogue
    // loaded.
    EXPECT_EQ(m().devices(1), "1 device");
    EXPECT_EQ(m().devices(3), "3 devices");
    // QML passes numbers as doubles; the look-up chooses alike.
    load("ru");
    MessageLookup lookup;
    // The double 22.0 must be printed as "22" and count as a whole number; otherwise it would take
    // the "other" form.
    EXPECT_EQ(lookup.message("devices", {22.0}), "22 устройства");
}

// Settings hold names such as "rule" or "min" that are known only at run time, so the name itself
// serves as the key and comes back unchanged when no row has it.
TEST_F(MessageLookupTest, RunTimeNamesLookUpTheirTextOrShowUnchanged) {
    struct Case {
        const char *locale;
        QStringList modes, languages, cards, layouts;
        const char *resourcesDesc;
    };
    const Case cases[] = {
        {"zh_CN",
         {"规则", "全局", "直连"},
         {"默认", "英语", "日语", "俄语", "中文简体"},
         {"标准", "紧凑", "最小"},
         {"标签页", "列表"},
         "外部资源相关信息"},
        {"en",
         {"Rule", "Global", "Direct"},
         {"Default", "English", "Japanese", "Russian", "Simplified Chinese"},
         {"Standard", "Shrink", "Min"},
         {"Tab", "List"},
         "External resource related info"},
        {"ja",
         {"ルール", "グローバル", "ダイレクト"},
         {"デフォルト", "英語", "日本語", "ロシア語", "簡体字中国語"},
         {"標準", "縮小", "最小化"},
         {"タブ", "リスト"},
         "外部リソース関連情報"},
        {"ru",
         {"Правило", "Глобальный", "Прямой"},
         {"По умолчанию", "Английский", "Японский", "Русский", "Упрощенный китайский"},
         {"Стандартный", "Сжать", "Мин"},
         {"Вкладка", "Список"},
         "Информация, связанная с внешними ресурсами"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        load(c.locale);
        // The language list starts with the Default entry, which comes from a getter because it
        // isn't a locale name; the loop below adds the rest in the order of the expected lists.
        QStringList modes, languages{m().defaultText()}, cards, layouts;
        for (const char *name : {"rule", "global", "direct"})
            modes << localizedMessage(name);
        for (const char *name : {"en", "ja", "ru", "zh_CN"})
            languages << localizedMessage(name);
        for (const char *name : {"expand", "shrink", "min"})
            cards << localizedMessage(name);
        for (const char *name : {"tab", "list"})
            layouts << localizedMessage(name);
        EXPECT_EQ(modes, c.modes);
        EXPECT_EQ(languages, c.languages);
        EXPECT_EQ(cards, c.cards);
        EXPECT_EQ(layouts, c.layouts);
        EXPECT_EQ(localizedMessage("resourcesDesc"), c.resourcesDesc);
        // The Default subtitle: the Default text looked up once more as a name.
        EXPECT_EQ(localizedMessage(m().defaultText()), m().defaultText());
        EXPECT_EQ(localizedMessage("fr"), "fr");
        // The key is matched exactly as written, so a displayed text like "Default" isn't found as
        // a key and is returned as it is.
        EXPECT_EQ(localizedMessage("Default"), "Default");
        EXPECT_EQ(localizedMessage("zh_CN", QString()), localizedMessage("zh_CN")); // empty key = no key
    }
}

// One argument is too many for "rule" and too few for "showingRecentOrders". Both give a null
// string, which differs from an empty translation and from a missing key, where the default is
// returned.
TEST_F(MessageLookupTest, WrongNumberOfArgumentsIsAnErrorWithoutText) {
    load("en");
    const MessageArg args[] = {MessageArg(1)};
    EXPECT_TRUE(localizedMessage("Rule", "rule", args).isNull());
    EXPECT_TRUE(localizedMessage("x", "showingRecentOrders", args).isNull());
}

TEST_F(MessageLookupTest, QmlLookUpAnswersLikeTheGetters) {
    MessageLookup lookup;
    // The spy is attached before the first load so that each change of locale is counted.
    QSignalSpy changed(&lookup, &MessageLookup::localeChanged);
    EXPECT_EQ(lookup.message("paymentPayNow", {"12.50"}), "Pay Now CN¥12.50");
    lookup.load("ja");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(lookup.localeName(), "ja");
    // QML may mix doubles and integers; 12.0 has to read as 12 for the two results to agree.
    EXPECT_EQ(lookup.message("showingRecentOrders", {12.0, 30}), m().showingRecentOrders(12, 30));
    EXPECT_EQ(lookup.message("logShareFailed"), "共有に失敗しました");
    EXPECT_EQ(lookup.byName("global"), "グローバル");
    // QML passes no default text, so an unknown key is shown as itself.
    EXPECT_EQ(lookup.message("noSuchKey"), "noSuchKey");
    load("zh_CN");
    // This load went through AppMessages and not through the lookup object, and the signal still
    // came. QML texts rely on it to refresh whoever changes the language.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(lookup.message("cancel"), "取消");
}

// Arguments are counted against the parameter names, not the places: "{a}{a}" has one name, so one
// argument fills both places and none at all gives no result.
TEST(Message, ConstantTextKeepsItsBraces) {
    EXPECT_EQ(simpleMessage("a {b} c").apply({}), QString("a {b} c"));
    const Message m("{a}{a}", {"a"}); // filled where named, each place from the one argument
    const MessageArg args[] = {MessageArg("x")};
    EXPECT_EQ(m.apply(args), QString("xx"));
    EXPECT_EQ(m.apply({}), std::nullopt);
}
