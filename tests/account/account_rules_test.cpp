/*
 * Checks the plain functions that turn typed text, JSON records of the panel, error kinds and
 * dates into what the account pages show; no page is opened. Most cases are tables run through one
 * EXPECT_EQ, with the input streamed after it, because the line number alone would not tell which
 * row failed. Expected texts come from appMessages() or from English literals, and the literals
 * hold only because the fixture loads English first. Dates and the current time are passed in as
 * fixed values, so the day of the run does not matter.
 */
#include "ui/pages/account/account_rules.h"

#include "account_fakes.h"
#include "l10n/app_messages.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::account;

namespace {

class AccountRules : public ::testing::Test {
protected:
    // Runs before each case, so a language loaded elsewhere in the same process cannot change the
    // English literals expected below.
    void SetUp() override { AppMessages::load(*parseLocale(QStringLiteral("en"))); }
};

} // namespace

TEST_F(AccountRules, EmailChecksAcceptLongTopLevelDomains) {
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"demo@kerravo.test", true},
        {"a.b-c_d@mail.example.co", true},
        {"someone@example.travel", true}, // five letters and more: left to the panel
        {"someone@example.photography", true},
        {"a@b.c", false},
        {"someone@localhost", false},
        {" someone@example.com", false},
        {"someone@example.com ", false},
        {"some one@example.com", false},
        {"a@@example.com", false},
        {"@example.com", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPlausibleEmail(QString::fromUtf8(c.text)), c.ok) << c.text;
    // Empty input gets the "required" message and malformed input the "invalid" one, so the two
    // must be told apart before the format is checked.
    EXPECT_EQ(validateLoginEmail(QString()), appMessages().loginEmailRequired());
    EXPECT_EQ(validateLoginEmail(QStringLiteral("x@y")), appMessages().loginEmailInvalid());
    // The limit lies between 7 and 8 characters: seven are too short, eight give std::nullopt,
    // which means no error.
    EXPECT_EQ(validateLoginPassword(QStringLiteral("1234567")), appMessages().loginPasswordTooShort());
    EXPECT_EQ(validateLoginPassword(QStringLiteral("12345678")), std::nullopt);
    EXPECT_EQ(validateLoginPassword(QString()), appMessages().loginPasswordRequired());
}

TEST_F(AccountRules, RegisterFormValidators) {
    // The blanks around the local part are deliberate: the form is still valid, so they are
    // trimmed before the characters are checked. The later cases copy this form and spoil one
    // thing at a time.
    RegisterForm ok{QStringLiteral("  alice.b_c-d "), QStringLiteral("gmail.com"), QStringLiteral("12345678"),
                    QStringLiteral("12345678")};
    EXPECT_TRUE(validateRegisterForm(ok).valid());

    // Letters, digits, '.', '_' and '-' only, as the page's message says.
    RegisterForm f = ok;
    for (const char *valid : {"alice", "a.b_c-d", "Bob.99"}) {
        f.localPart = QString::fromLatin1(valid);
        EXPECT_TRUE(validateRegisterForm(f).valid()) << valid;
    }
    // A whole address is refused as well, because the part after '@' comes from the separate
    // suffix field. These go through fromUtf8, since the last one cannot be written in Latin-1.
    for (const char *invalid : {"al+ice", "o'neil", "al@ice", "alice@example.org", "名前"}) {
        f.localPart = QString::fromUtf8(invalid);
        EXPECT_EQ(validateRegisterForm(f).localPart, appMessages().registerEmailInvalid()) << invalid;
    }
    f = ok;
    // A blank inside the name survives trimming and is an invalid character, while a name of
    // blanks only becomes empty and so counts as missing.
    f.localPart = QStringLiteral("al ice");
    EXPECT_EQ(validateRegisterForm(f).localPart, appMessages().registerEmailInvalid());
    f.localPart = QStringLiteral("   ");
    EXPECT_EQ(validateRegisterForm(f).localPart, appMessages().registerEmailRequired());

    // Three faults at once: validation does not stop at the first, and each field carries its own
    // message. The confirmation has eight characters against the password's seven, so it is
    // reported as a mismatch beside the length error.
    f = ok;
    f.suffix.clear();
    f.password = QStringLiteral("1234567");
    f.confirmPassword = QStringLiteral("12345678");
    const RegisterFieldErrors e = validateRegisterForm(f);
    EXPECT_EQ(e.suffix, appMessages().registerSelectEmailSuffix());
    EXPECT_EQ(e.password, appMessages().registerPasswordTooShort());
    EXPECT_EQ(e.confirmPassword, appMessages().registerPasswordMismatch());

    // Passwords are compared as typed, blanks included.
    f = ok;
    f.confirmPassword = QStringLiteral("12345678 ");
    EXPECT_EQ(validateRegisterForm(f).confirmPassword, appMessages().registerPasswordMismatch());

    // The codes only count while required.
    f = ok;
    // A blank code passes while the flag is off and counts as missing once it is on, so the flags
    // have to be set from the panel's configuration before validating.
    f.inviteCode = QStringLiteral("  ");
    EXPECT_TRUE(validateRegisterForm(f).valid());
    f.inviteCodeRequired = true;
    f.emailCodeRequired = true;
    EXPECT_EQ(validateRegisterForm(f).inviteCode, appMessages().registerInviteCodeHint());
    EXPECT_EQ(validateRegisterForm(f).emailCode, appMessages().registerEmailCodeRequired());
}

TEST_F(AccountRules, RegisterConfigKeyChains) {
    const auto read = [](const char *text) {
        return readRegisterConfig(json::parse(text), PanelType::xboard);
    };
    // The e-mail code switch: the first non-null key decides.
    const struct {
        const char *config;
        bool code;
    } codes[] = {
        {R"({})", false},
        {R"({"email_verify": "1"})", true},
        {R"({"email_verify": 1})", true},
        {R"({"email_verify": true})", true},
        {R"({"email_verify": "true"})", false},
        {R"({"email_verify": 2})", false},
        {R"({"emailCodeRequired": 1})", true},
        {R"({"email_verify": null, "emailCodeRequired": 1})", true},
        {R"({"email_verify": 0, "emailCodeRequired": 1})", false},
        {R"({"requireEmailCode": "1"})", true},
    };
    // Only 1, "1" and true switch it on; "true" as a string and the number 2 do not. Zero is not
    // null, so {"email_verify": 0, "emailCodeRequired": 1} stops at the first key and gives false,
    // while a null there passes the decision on to the next key.
    for (const auto &c : codes)
        EXPECT_EQ(read(c.config).emailCodeRequired, c.code) << c.config;

    EXPECT_TRUE(read(R"({"is_invite_force": true})").inviteCodeRequired);
    EXPECT_TRUE(read(R"({"invite_force": "1"})").inviteCodeRequired);
    // The same rule as for the e-mail code: the 0 under the first key decides, and the 1 behind it
    // is not looked at.
    EXPECT_FALSE(read(R"({"is_invite_force": 0, "invite_force": 1})").inviteCodeRequired);
    EXPECT_TRUE(read(R"({"email_whitelist_enable": 1})").emailWhitelist);

    // Terms: an empty first key leaves the address unset.
    EXPECT_EQ(read(R"({"tos_url": "", "tosUrl": "https://x.test/tos"})").termsUrl, std::nullopt);
    // With the first key absent, rather than empty, the second one is used.
    EXPECT_EQ(read(R"({"tosUrl": "https://x.test/tos"})").termsUrl, QStringLiteral("https://x.test/tos"));

    // Suffixes.
    EXPECT_EQ(read(R"({})").suffixes, defaultEmailSuffixes());
    // Pins the length of the built-in list, so adding or removing a suffix there has to be matched
    // here.
    EXPECT_EQ(defaultEmailSuffixes().size(), 12);
    // Null and empty entries are dropped; when nothing is left the built-in list steps in.
    EXPECT_EQ(read(R"({"email_whitelist_suffix": [null, ""]})").suffixes, defaultEmailSuffixes());
    // One usable entry among the dropped ones is enough to replace the built-in list entirely.
    EXPECT_EQ(read(R"({"email_whitelist_suffix": [null, "", "corp.test"]})").suffixes,
              QStringList{QStringLiteral("corp.test")});
    // An empty array is still a non-null value and ends the search, so "a.test" under the later
    // key is not used and the built-in list is returned.
    EXPECT_EQ(read(R"({"email_whitelist_suffix": [], "email_suffix": ["a.test"]})").suffixes,
              defaultEmailSuffixes());
    // A bare string is not taken as a list of one.
    EXPECT_EQ(read(R"({"email_suffix": "a.test"})").suffixes, defaultEmailSuffixes());
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(read(R"({"emailSuffix": ["a.test", "b.test"]})").suffixes,
              (QStringList{QStringLiteral("a.test"), QStringLiteral("b.test")}));
    // Whatever the panel sends, the result holds a list to choose from.
    EXPECT_FALSE(readRegisterConfig(json::parse("[1, 2]"), PanelType::v2board).suffixes.isEmpty());
}

TEST_F(AccountRules, PrivacyAddressReplacesOnlyInThePath) {
    const struct {
        const char *terms;
        const char *privacy;
    } cases[] = {
        {"https://panel.test/tos", "https://panel.test/privacy"},
        {"https://panel.test/legal/tos.html", "https://panel.test/legal/privacy.html"},
        {"https://panel.test/terms", "https://panel.test/privacy"},
        // A host beginning with "tos" after the scheme's "//" stays whole.
        {"https://tos.panel.test/terms", "https://tos.panel.test/privacy"},
        {"https://tos.panel.test/tos", "https://tos.panel.test/privacy"},
        {"not an address", "not an address"},
    };
    // Only the matching word in the path changes: "/legal/tos.html" keeps its folder and its
    // ending. Text with nothing to replace comes back unchanged, not empty.
    for (const auto &c : cases)
        EXPECT_EQ(privacyPolicyUrl(QString::fromUtf8(c.terms)), QString::fromUtf8(c.privacy)) << c.terms;
}

TEST_F(AccountRules, AGenericSuccessOfThePanelReadsInTheUsersLanguage) {
    const struct {
        const char *text;
        bool success;
        const char *shown;
    } cases[] = {
        {"操作成功", true, "Done"},
        {" success ", true, "Done"},
        {"", true, "Done"},
        {"验证码已发送至邮箱", true, "验证码已发送至邮箱"}, // says more than "success"
        {"操作成功", false, "操作成功"},                    // a refusal keeps the panel's words
        {"邮箱已存在", false, "邮箱已存在"},
    };
    // Blanks around the text are ignored when it is compared with the generic words, and an empty
    // success also reads "Done". The success flag matters as much as the text: the same words with
    // success false are passed through untouched.
    for (const auto &c : cases)
        EXPECT_EQ(shownPanelMessage(QString::fromUtf8(c.text), c.success), QString::fromUtf8(c.shown))
            << c.text;
}

TEST_F(AccountRules, StartupErrorsByKind) {
    // The message inside the error becomes the first line of the detail, and the localized advice
    // follows after a line break. That is why a Chinese line stands above English ones here.
    const StartupError blocked =
        startupErrorFor({NetworkErrorType::gfwBlocked, QStringLiteral("网络连接被阻断"), {}});
    EXPECT_EQ(blocked.title, QStringLiteral("Network blocked"));
    EXPECT_TRUE(blocked.detail.startsWith(
        QStringLiteral("网络连接被阻断\nAccess may be restricted on your current network. Try:\n")));
    EXPECT_TRUE(blocked.detail.endsWith(QStringLiteral("3. Contact support for help")));
    EXPECT_TRUE(blocked.blocked);
    // Both kinds of blocking share one title; the errors below each lead to a different one or to
    // the general "Service error".
    EXPECT_EQ(startupErrorFor({NetworkErrorType::dnsPollution}).title, QStringLiteral("Network blocked"));
    // Compares the whole structure, so the members not given here, such as the blocked flag, must
    // also keep their defaults. No message is passed in, and the detail is then the localized text
    // alone.
    EXPECT_EQ(startupErrorFor({NetworkErrorType::timeout}),
              (StartupError{QStringLiteral("Connection timeout"),
                            QStringLiteral("Server response timeout, please retry later")}));
    EXPECT_EQ(startupErrorFor({NetworkErrorType::noConnection}).title,
              QStringLiteral("Network connection failed"));
    EXPECT_EQ(startupErrorFor({NetworkErrorType::unknown}),
              (StartupError{QStringLiteral("Service error"),
                            QStringLiteral("Cannot connect to server, please retry later")}));
    EXPECT_EQ(startupErrorFor({NetworkErrorType::serverUnavailable}).title, QStringLiteral("Service error"));
}

TEST_F(AccountRules, CardSizes) {
    const struct {
        // A double, since the larger sizes do not fit in 32 bits: 85899345920 is 80 times
        // 1073741824.
        double bytes;
        const char *text;
    } sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {85899345920.0, "80.0 GB"},
        {2199023255552.0, "2048.0 GB"}, // no TB step
    };
    // Units step at 1024, not 1000: 1023 stays in whole bytes and 1024 becomes "1.0 KB", with one
    // decimal from there on. GB is the last unit, so 2199023255552 / 1073741824 gives 2048.0 GB.
    for (const auto &s : sizes)
        EXPECT_EQ(formatCardBytes(s.bytes), QString::fromUtf8(s.text)) << s.bytes;
}

// The avatar's address: the service's "/acg/pp/", only for a web address.
TEST_F(AccountRules, AvatarAddressOfTheStoredService) {
    const struct {
        // An unset value and an empty one are separate rows, though both give no address.
        std::optional<QString> stored;
        const char *address;
    } cases[] = {
        {std::nullopt, ""},
        {QStringLiteral(""), ""},
        {QStringLiteral("https://avatars.test"), "https://avatars.test/acg/pp/"},
        {QStringLiteral(" http://127.0.0.1:8080/base// "), "http://127.0.0.1:8080/base/acg/pp/"},
        {QStringLiteral("file:///etc/passwd"), ""},
        {QStringLiteral("https://"), ""},
        {QStringLiteral("https://avatars.test/?size=64"), ""},
    };
    // The stored value is trimmed and its trailing slashes are removed before the path is added,
    // so "/base//" yields "/base/acg/pp/". An address with a query is refused, because a path
    // appended after "?size=64" would end up inside the query. In the failure output "-" marks the
    // unset value.
    for (const auto &c : cases)
        EXPECT_EQ(avatarImageAddress(c.stored), QString::fromUtf8(c.address))
            << c.stored.value_or("-").toStdString();
}

TEST_F(AccountRules, UserCardFigures) {
    // No session at all.
    const UserCard none = readUserCard(false, json(), json(), SubscriptionStatus::none);
    EXPECT_EQ(none.accountText, QStringLiteral("Not Logged In"));
    EXPECT_EQ(none.initial, QStringLiteral("N"));
    EXPECT_EQ(none.planLine(), QStringLiteral("No Package")) << "the word once";
    EXPECT_EQ(none.balanceLine(), QStringLiteral("Balance CN¥0.00 / Commission CN¥0.00"));
    EXPECT_EQ(none.trafficLine(), QStringLiteral("Traffic Usage 0 B / 0 B"));
    // With a total of zero the fraction is 0 and not the result of a division by zero.
    EXPECT_EQ(none.usageFraction(), 0);
    EXPECT_FALSE(none.showResetButton);

    // Balances are in hundredths of the currency: 12345 shows as 123.45. The commission is given
    // as a string to check that "50" is read as a number too, giving 0.50.
    const json user = {{"email", "alice@example.com"}, {"balance", 12345}, {"commission_balance", "50"}};
    // Upload and download are 40 GB each of 100 GB. The price has a fraction so that the cut to
    // 1500 shows, and the token and address are there for the log check at the end.
    json sub = {{"plan_id", 7},
                {"transfer_enable", 107374182400LL},
                {"u", 42949672960LL},
                {"d", 42949672960LL},
                {"plan", {{"reset_price", 1500.9}}},
                {"token", "secret-token"},
                {"subscribe_url", "https://s/x"}};
    const UserCard card = readUserCard(true, user, sub, SubscriptionStatus::active);
    EXPECT_EQ(card.accountText, QStringLiteral("alice@example.com"));
    EXPECT_EQ(card.initial, QStringLiteral("A"));
    EXPECT_EQ(card.balanceLine(), QStringLiteral("Balance CN¥123.45 / Commission CN¥0.50"));
    // The record has an id but no plan name, so the id itself is shown.
    EXPECT_EQ(card.planLine(), QStringLiteral("Package: #7"));
    // The share is a percentage: (40 + 40) / 100 of the quota gives 80, not 0.8.
    EXPECT_DOUBLE_EQ(card.usageShare, 80);
    EXPECT_EQ(card.resetPrice, 1500);
    EXPECT_TRUE(card.showResetButton);
    EXPECT_EQ(card.trafficLine(), QStringLiteral("Traffic Usage 80.0 GB / 100.0 GB"));
    // Expired plans, a zero price or no plan id hide the reset.
    EXPECT_FALSE(readUserCard(true, user, sub, SubscriptionStatus::expired).showResetButton);
    // A price that is no number counts as zero, which hides the button although the plan is
    // active. The card read earlier is a separate value and keeps its 1500.
    sub["plan"]["reset_price"] = "abc";
    EXPECT_FALSE(readUserCard(true, user, sub, SubscriptionStatus::active).showResetButton);

    // The plan name's fall-backs.
    EXPECT_EQ(readUserCard(true, user, json{{"plan_id", 0}}, SubscriptionStatus::none).planName,
              QStringLiteral("No Package"));
    // Without a nested plan the flat "plan_name" is used.
    EXPECT_EQ(readUserCard(true, user, json{{"plan_id", 3}, {"plan_name", "Pro"}}, SubscriptionStatus::active)
                  .planName,
              QStringLiteral("Pro"));
    // The name inside the nested plan wins over the record's own "name".
    EXPECT_EQ(readUserCard(true, user, json{{"plan_id", 3}, {"plan", {{"name", "Max"}}}, {"name", "x"}},
                           SubscriptionStatus::active)
                  .planName,
              QStringLiteral("Max"));
    // Nothing stands before the '@', so the initial falls back to the same "N" as without a
    // session.
    EXPECT_EQ(readUserCard(true, json{{"email", "@x.test"}}, json(), SubscriptionStatus::none).initial,
              QStringLiteral("N"));

    // The log lines never carry the records whole.
    const QString lines = userCardLogLines(card, sub).join(QLatin1Char('\n'));
    EXPECT_FALSE(lines.contains(QLatin1String("secret-token")));
    EXPECT_FALSE(lines.contains(QLatin1String("https://s/x")));
    EXPECT_FALSE(lines.contains(QLatin1String("alice@example.com")));
    // The plan id must appear, which also shows that the checks above did not pass merely because
    // the output was empty.
    EXPECT_TRUE(lines.contains(QStringLiteral("[MINE_PAGE] 套餐ID: 7")));
}

TEST_F(AccountRules, SubscriptionStatusOfRecord) {
    // A fixed present in seconds, handed to the function, so expiry is judged against it and not
    // against the machine's clock.
    const qint64 now = 1'800'000'000;
    EXPECT_EQ(subscriptionStatusOf(json(), now), SubscriptionStatus::none);
    // A plan id of 0 means no plan, just like a null record.
    EXPECT_EQ(subscriptionStatusOf(json{{"plan_id", 0}}, now), SubscriptionStatus::none);
    // One second past the expiry is enough.
    EXPECT_EQ(subscriptionStatusOf(json{{"plan_id", 1}, {"expired_at", now - 1}}, now),
              SubscriptionStatus::expired);
    // Reaching the quota exactly already counts as used up: 4 + 6 = 10.
    EXPECT_EQ(subscriptionStatusOf(json{{"plan_id", 1}, {"transfer_enable", 10}, {"u", 4}, {"d", 6}}, now),
              SubscriptionStatus::exhausted);
    // A null expiry means the plan does not run out, and missing "u" and "d" count as nothing
    // used.
    EXPECT_EQ(
        subscriptionStatusOf(json{{"plan_id", 1}, {"expired_at", nullptr}, {"transfer_enable", 10}}, now),
        SubscriptionStatus::active);
}

TEST_F(AccountRules, TrafficDaysAreCalendarDays) {
    // Early March of a year that is not a leap year crosses into February.
    const QList<TrafficDay> march = trafficDays(QDate(2026, 3, 3));
    // Stops the case here on a wrong size, because first() and last() need a list that is not
    // empty. The list ends with the given day, so seven days back from 3 March begin on 25
    // February.
    ASSERT_EQ(march.size(), 7);
    EXPECT_EQ(march.first().label, QStringLiteral("2/25"));
    EXPECT_EQ(march.last().label, QStringLiteral("3/3"));
    // Midnight of the date at UTC+8.
    EXPECT_EQ(march.last().key,
              QDateTime(QDate(2026, 3, 3), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() - 28800);

    // Across a clock change every date comes once, one after another.
    for (const QDate today : {QDate(2026, 3, 31), QDate(2026, 11, 3), QDate(2026, 10, 27)}) {
        // Each of the three weeks holds a Sunday on which clocks change in Europe or North
        // America: 29 March, 1 November and 25 October. In such a zone, stepping by 24 hours of
        // local time could repeat or skip a date.
        const QList<TrafficDay> days = trafficDays(today);
        for (int i = 1; i < days.size(); ++i) {
            EXPECT_EQ(days[i - 1].date.addDays(1), days[i].date);
            // The keys belong to a fixed offset, so they stay 86400 seconds apart even in these
            // weeks.
            EXPECT_EQ(days[i].key - days[i - 1].key, 86400);
        }
        EXPECT_EQ(days.last().date, today);
    }
}

TEST_F(AccountRules, DailyTrafficPointsAndTexts) {
    const QDate today(2026, 12, 16);
    // Supplies the keys for the records below, so they match the days by construction.
    const QList<TrafficDay> days = trafficDays(today);

    // No log at all.
    const DailyTraffic none = dailyTraffic(std::nullopt, today);
    EXPECT_TRUE(none.points.isEmpty());
    // A missing log reads "0KB" and has no points, whereas the empty log below reads "0B" and has
    // seven.
    EXPECT_EQ(none.maxText(), QStringLiteral("max: 0KB"));
    EXPECT_EQ(none.minText(), QStringLiteral("min: 0KB"));

    // An empty log: seven zero days.
    const DailyTraffic empty = dailyTraffic(TrafficLog(), today);
    ASSERT_EQ(empty.points.size(), 7);
    EXPECT_EQ(empty.maxText(), QStringLiteral("max: 0B"));
    EXPECT_EQ(empty.minText(), QStringLiteral("min: 0B"));

    // Lies 28800 seconds after today's key, which begins the day at UTC+8. Records are matched by
    // the exact key, so this one belongs to no day, although it falls within today.
    const qint64 utcMidnight = QDateTime(today, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    const json records = json::array({
        {{"record_at", days[0].key}, {"u", 1000}, {"d", 536}}, // two servers on one day
        {{"record_at", days[0].key}, {"u", 0}, {"d", 1000}},
        {{"record_at", days[6].key}, {"u", 1000}},             // "d" missing
        {{"record_at", utcMidnight}, {"u", 999999}, {"d", 1}}, // UTC midnight: no day
        {{"u", 5}, {"d", 5}},                                  // no "record_at": key 0
    });
    QStringList log;
    // Read as the user-info service reads the panel's log.
    const DailyTraffic t =
        dailyTraffic(readTrafficLog(records), today, [&](const QString &line) { log << line; });
    ASSERT_EQ(t.points.size(), 7);
    // Records with the same key are added up: 1000 + 536 + 0 + 1000 = 2536.
    EXPECT_EQ(t.points[0], (DailyTrafficPoint{days[0].label, 2536}));
    // A missing "d" counts as 0. The million bytes recorded at UTC midnight would show up here if
    // keys were matched by date.
    EXPECT_EQ(t.points[6].value, 1000);
    EXPECT_EQ(t.points[3].value, 0);
    // 2536 / 1024 = 2.476, rounded to two decimals.
    EXPECT_EQ(t.maxText(), QStringLiteral("max: 2.48KB"));
    EXPECT_EQ(t.minText(), QStringLiteral("min: 1000B")); // zero days never count
    EXPECT_TRUE(log.join('\n').contains(QStringLiteral("流量: 1000B")));

    // Unlike formatCardBytes, this writes two decimals and no blank before the unit; both step at
    // 1024.
    EXPECT_EQ(formatTrafficBytes(1536), QStringLiteral("1.50KB"));
    EXPECT_EQ(formatTrafficBytes(1000), QStringLiteral("1000B"));
    EXPECT_EQ(formatTrafficBytes(3.0 * 1073741824), QStringLiteral("3.00GB"));
}

TEST_F(AccountRules, VersionComparison) {
    const struct {
        const char *current;
        const char *server;
        // Says how the server's version stands to the current one: newer means the server has a
        // higher one.
        VersionCompare result;
    } cases[] = {
        {"1.0.2", "v1.0.3", VersionCompare::newer}, {"1.0.2", "1.0.2", VersionCompare::same},
        {"1.0.2", "1.0.1", VersionCompare::older},  {"1.0.2", "1.0", VersionCompare::older},
        {"1.0.2", "1.0.2.1", VersionCompare::same}, {"1.0.2", "1.x.3", VersionCompare::newer},
        {"v2.0.0", "1.9.9", VersionCompare::older}, {"", "0.0.1", VersionCompare::newer},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.current), QString::fromUtf8(c.server)), c.result)
            << c.current << " vs " << c.server;
}

TEST_F(AccountRules, ReleaseNotesNameTheCheckDay) {
    // Noon in local time, well away from midnight on either side of the day.
    const qint64 checked = QDateTime(QDate(2025, 3, 7), QTime(12, 0)).toMSecsSinceEpoch();
    const QString notes =
        formatReleaseNotes({QStringLiteral("1.0.3"), QStringLiteral("检测到新版本"), {}, checked});
    // The notes are passed through as the server wrote them; only the headings around them are
    // localized.
    EXPECT_EQ(notes, QStringLiteral("Version: 1.0.3\nChecked on: 2025-03-07\n\nWhat's new:\n检测到新版本\n"));
    // The date is that of the check, so it must not be labelled as a release time.
    EXPECT_FALSE(notes.contains(QStringLiteral("发布时间")));
    EXPECT_EQ(formatDateYmd(QDate(2025, 3, 7)), QStringLiteral("2025-03-07"));
}

TEST_F(AccountRules, TheCardsTonesComeFromTheStatusAndTheShareUsed) {
    EXPECT_EQ(statusTone(SubscriptionStatus::active), "accent");
    EXPECT_EQ(statusTone(SubscriptionStatus::expired), "danger");
    EXPECT_EQ(statusTone(SubscriptionStatus::exhausted), "warning");
    EXPECT_EQ(statusTone(SubscriptionStatus::none), "muted");
    const struct {
        double share;
        const char *traffic;
        const char *usage;
    } shares[] = {{0, "normal", "accent"},      {79.9, "normal", "accent"}, {80, "warning", "warning"},
                  {89.9, "warning", "warning"}, {90, "warning", "danger"},  {120, "warning", "danger"}};
    // The two scales differ at the top: from 90 the usage tone turns to "danger", while the
    // traffic tone stays at "warning". Both leave their normal tone at exactly 80, and a share
    // above 100 is accepted.
    for (const auto &c : shares) {
        EXPECT_EQ(trafficTone(c.share), c.traffic) << c.share;
        EXPECT_EQ(usageTone(c.share), c.usage) << c.share;
    }
}
