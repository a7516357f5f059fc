/*
 * Turns panel JSON, form input and version strings into the plain values that the account pages
 * show. JSON objects are searched by key, with several spellings tried in a fixed order, and a
 * document that is not an object is mostly read as an empty one. The functions keep nothing
 * between calls except constant tables; the date, the time and the log sink come in as arguments.
 * Settings feed the register form checks, a subscription's status feeds the user card, and the
 * card's usage share picks the tone names. Wording comes from the message catalogue at the moment
 * of the call.
 */
#include "ui/pages/account/account_rules.h"
#include "models/json_values.h"
#include "ui/widgets/card_values.h"
#include "ui/widgets/web_address.h"

#include "l10n/app_messages.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kerravo::account {

namespace {

// An empty `log` is allowed and drops the line, so the functions below can log without testing it
// themselves.
void say(const LogLine &log, const QString &line) {
    if (log)
        log(line);
}

// The first key of the chain whose value is present and not null.
const json *firstPresent(const json &map, std::initializer_list<const char *> keys) {
    if (!map.is_object())
        return nullptr;
    // The order of the keys is their priority, and a null does not end the search: {"tos_url":
    // null, "tosUrl": "x"} gives "x". The pointer returned aims into `map`, so it is good only
    // while `map` lives unchanged.
    for (const char *key : keys) {
        const auto it = map.find(key);
        if (it != map.end() && !it->is_null())
            return &*it;
    }
    return nullptr;
}

// 1 and "1" count as true, besides true itself.
bool truthyOne(const json *value) {
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    // Compared as a double, so 1 and 1.0 both count while 2 does not.
    if (value->is_number())
        return value->get<double>() == 1;
    // An exact match: "true" and " 1" are both false here.
    if (value->is_string())
        return value->get<std::string>() == "1";
    return false;
}

QString jsonTypeName(const json &value) {
    switch (value.type()) {
    case json::value_t::null:
        return QStringLiteral("Null");
    case json::value_t::boolean:
        return QStringLiteral("bool");
    // The JSON parser stores 5 as unsigned and -5 as signed; both get the same name.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return QStringLiteral("int");
    case json::value_t::number_float:
        return QStringLiteral("double");
    case json::value_t::string:
        return QStringLiteral("String");
    case json::value_t::array:
        return QStringLiteral("List");
    case json::value_t::object:
        return QStringLiteral("Map");
    default:
        return QStringLiteral("unknown");
    }
}

// The object is static, so a caller can bind a reference to it in place of an argument that is not
// an object, without a copy and without a dangling reference.
const json &emptyObject() {
    static const json value = json::object();
    return value;
}

QString twoDecimals(double value) {
    return QString::number(value, 'f', 2);
}

} // namespace

// ---- E-mail and password checks ------------------------------------------

bool isPlausibleEmail(const QString &text) {
    // One "@", a local part without blanks, and a host of dot-separated labels
    // whose last label has at least two characters.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[^\s@]+@([A-Za-z0-9_-]+\.)+[A-Za-z0-9_-]{2,}$)"));
    return pattern.match(text).hasMatch();
}

bool classifyPanelMessage(const QString &text) {
    // not a catalogue text: words the panels' own messages are read by
    static const QStringList failureWords{
        QStringLiteral("失败"),      QStringLiteral("错误"),    QStringLiteral("异常"),
        QStringLiteral("无效"),      QStringLiteral("不正确"),  QStringLiteral("不存在"),
        QStringLiteral("已存在"),    QStringLiteral("已注册"),  QStringLiteral("未找到"),
        QStringLiteral("超时"),      QStringLiteral("禁止"),    QStringLiteral("failed"),
        QStringLiteral("error"),     QStringLiteral("invalid"), QStringLiteral("incorrect"),
        QStringLiteral("not found"), QStringLiteral("timeout"), QStringLiteral("forbidden")};
    // not a catalogue text: words the panels' own messages are read by
    static const QStringList successWords{
        QStringLiteral("成功"),     QStringLiteral("已发送"),   QStringLiteral("发送成功"),
        QStringLiteral("操作成功"), QStringLiteral("重置成功"), QStringLiteral("修改成功"),
        QStringLiteral("更新成功"), QStringLiteral("success"),  QStringLiteral("successful"),
        QStringLiteral("sent"),     QStringLiteral("completed")};
    // Text and words are both lowered, so "Success" and "SUCCESS" match alike.
    const QString lower = text.toLower();
    const auto in = [&](const QString &word) { return lower.contains(word.toLower()); };
    // Failure words are tried first because one message can hold both kinds: "failed, code already
    // sent" contains "sent" but must count as a failure. A text with no known word ends as false
    // too.
    if (std::ranges::any_of(failureWords, in))
        return false;
    return std::ranges::any_of(successWords, in);
}

// Gives the message of the first check that fails, or nullopt when the text may be sent. The text
// is judged as typed: a leading blank is not trimmed and fails the pattern.
std::optional<QString> validateLoginEmail(const QString &text) {
    if (text.isEmpty())
        return appMessages().loginEmailRequired();
    if (!isPlausibleEmail(text))
        return appMessages().loginEmailInvalid();
    return std::nullopt;
}

std::optional<QString> validateLoginPassword(const QString &text) {
    if (text.isEmpty())
        return appMessages().loginPasswordRequired();
    // The length is counted in UTF-16 units: 7 is refused, 8 is accepted.
    if (text.size() < 8)
        return appMessages().loginPasswordTooShort();
    return std::nullopt;
}

// Expects text that is already trimmed, since a blank at either end fails the pattern. Empty text
// fails as well, which is why the register check asks about emptiness first to give the better
// message.
bool isValidLocalPart(const QString &trimmed) {
    // Letters, digits, '.', '_' and '-': what the page's own message promises.
    static const QRegularExpression pattern(QStringLiteral(R"(^[a-zA-Z0-9._-]+$)"));
    return pattern.match(trimmed).hasMatch();
}

// Unlike the login checks, this one does not stop at the first problem: each field gets its own
// error, so the form can show them together. Within a field, the earlier test wins.
RegisterFieldErrors validateRegisterForm(const RegisterForm &form) {
    const AppMessages &m = appMessages();
    RegisterFieldErrors errors;
    // Trimmed for the check alone; the form keeps what was typed.
    const QString local = form.localPart.trimmed();
    if (local.isEmpty())
        errors.localPart = m.registerEmailRequired();
    else if (!isValidLocalPart(local))
        errors.localPart = m.registerEmailInvalid();
    if (form.suffix.isEmpty())
        errors.suffix = m.registerSelectEmailSuffix();
    if (form.password.isEmpty())
        errors.password = m.registerPasswordRequired();
    else if (form.password.size() < 8)
        errors.password = m.registerPasswordTooShort();
    // Compared even when the password itself was refused: "abc" repeated as "abd" sets both the
    // too-short and the mismatch error.
    if (form.confirmPassword.isEmpty())
        errors.confirmPassword = m.registerConfirmPasswordRequired();
    else if (form.confirmPassword != form.password)
        errors.confirmPassword = m.registerPasswordMismatch();
    // An invite code made of blanks counts as missing, but only when the form demands one.
    if (form.inviteCodeRequired && form.inviteCode.trimmed().isEmpty())
        errors.inviteCode = m.registerInviteCodeHint();
    if (form.emailCodeRequired && form.emailCode.isEmpty())
        errors.emailCode = m.registerEmailCodeRequired();
    return errors;
}

// ---- The panel's registration settings -----------------------------------

const QStringList &defaultEmailSuffixes() {
    static const QStringList suffixes{
        QStringLiteral("gmail.com"), QStringLiteral("qq.com"),      QStringLiteral("163.com"),
        QStringLiteral("126.com"),   QStringLiteral("outlook.com"), QStringLiteral("hotmail.com"),
        QStringLiteral("yahoo.com"), QStringLiteral("icloud.com"),  QStringLiteral("foxmail.com"),
        QStringLiteral("sina.com"),  QStringLiteral("139.com"),     QStringLiteral("proton.me")};
    return suffixes;
}

// Reads each setting on its own, so a missing one leaves the others intact. The suffix list must
// stay last, because finding a usable one returns from the function.
RegisterConfig readRegisterConfig(const json &config, PanelType panelType, const LogLine &log) {
    RegisterConfig out;
    // A config that is not an object is read as an empty one: the switches keep their defaults and
    // the default suffixes are used.
    const json &c = config.is_object() ? config : emptyObject();
    say(log, QStringLiteral("[REGISTER] 获取到的配置: %1 项").arg(c.size()));

    out.emailWhitelist = truthyOne(firstPresent(c, {"email_whitelist_enable", "emailWhitelistEnable"}));
    if (out.emailWhitelist)
        say(log, QStringLiteral("[REGISTER] 邮箱白名单已开启"));

    const QString panelName = panelType == PanelType::xboard    ? QStringLiteral("XBoard")
                              : panelType == PanelType::v2board ? QStringLiteral("V2Board")
                                                                : QStringLiteral("xiaoV2Board");
    // The first spelling that is not null decides alone: with {"email_verify": 0, "emailVerify":
    // 1} the code stays off. The panel type changes the log text, not the lookup.
    const json *code = firstPresent(c, {"email_verify", "emailVerify", "is_email_verify", "isEmailVerify",
                                        "email_code_required", "emailCodeRequired", "email_verification",
                                        "emailVerification", "require_email_code", "requireEmailCode"});
    say(log, QStringLiteral("[REGISTER] 面板类型: %1").arg(panelName));
    // Both values go into one arg() call, which fills the places in a single pass; with chained
    // calls, a "%2" inside the raw value would be taken for a place to fill.
    say(log, QStringLiteral("[REGISTER] 邮箱验证码配置原始值: %1 (类型: %2)")
                 .arg(code ? jsonText(*code) : QStringLiteral("null"),
                      code ? jsonTypeName(*code) : QStringLiteral("Null")));
    const bool codeOn = code && ((code->is_boolean() && code->get<bool>()) || truthyOne(code));
    if (codeOn) {
        say(log, QStringLiteral("[REGISTER] %1: 验证码已启用 (配置值为1或true)").arg(panelName));
        out.emailCodeRequired = true;
        say(log, QStringLiteral("[REGISTER] ✓ 已启用邮箱验证码，验证码输入框将自动显示"));
    } else {
        // Serves the log alone. A value such as 2 or "yes" is neither on nor off here, yet it
        // leaves the code not required, like a plain 0.
        const bool codeOff = code && ((code->is_boolean() && !code->get<bool>()) ||
                                      (code->is_number() && code->get<double>() == 0) ||
                                      (code->is_string() && code->get<std::string>() == "0"));
        if (codeOff)
            say(log, QStringLiteral("[REGISTER] %1: 验证码已禁用 (配置值为0或false)").arg(panelName));
        else if (!code)
            say(log, QStringLiteral("[REGISTER] 未配置邮箱验证码，默认不需要"));
        say(log, QStringLiteral("[REGISTER] ✗ 邮箱验证码未启用，隐藏验证码输入框"));
    }

    if (truthyOne(firstPresent(c, {"is_invite_force", "isInviteForce", "invite_force"}))) {
        out.inviteCodeRequired = true;
        say(log, QStringLiteral("[REGISTER] 邀请码为必填项"));
    }

    // An empty address counts as none, so `termsUrl` keeps its default.
    if (const json *tos = firstPresent(c, {"tos_url", "tosUrl"})) {
        const QString text = jsonText(*tos);
        if (!text.isEmpty()) {
            out.termsUrl = text;
            say(log, QStringLiteral("[REGISTER] 获取到服务条款URL: %1").arg(text));
        }
    }

    // Read whether or not the whitelist is switched on. The first spelling that is not null is
    // taken even if it is no array; then the defaults apply and later spellings are not tried.
    const json *list =
        firstPresent(c, {"email_whitelist_suffix", "emailWhitelistSuffix", "email_suffix", "emailSuffix"});
    if (list && list->is_array()) {
        QStringList suffixes;
        for (const json &entry : *list) {
            if (entry.is_null())
                continue;
            const QString text = jsonText(entry);
            if (!text.isEmpty())
                suffixes << text;
        }
        // A list of nothing but nulls and empty texts falls through to the defaults, so the caller
        // gets at least one suffix to offer.
        if (!suffixes.isEmpty()) {
            out.suffixes = suffixes;
            say(log, QStringLiteral("[REGISTER] 从API获取到邮箱后缀: [%1]")
                         .arg(suffixes.join(QStringLiteral(", "))));
            return out;
        }
    }
    say(log, QStringLiteral("[REGISTER] 使用默认邮箱后缀列表"));
    out.suffixes = defaultEmailSuffixes();
    return out;
}

// Derives the privacy page from the terms page, as the panel settings read above hold an address
// for the terms only.
QString privacyPolicyUrl(const QString &termsUrl) {
    const QUrl url(termsUrl);
    if (url.isValid() && !url.host().isEmpty()) {
        const QString path = url.path();
        // Only the path is rewritten: "/legal/tos" becomes "/legal/privacy", and the query, if
        // there is one, stays.
        if (path.contains(QLatin1String("/tos"))) {
            QUrl replaced = url;
            replaced.setPath(QString(path).replace(QLatin1String("/tos"), QLatin1String("/privacy")));
            return replaced.toString();
        }
        // Without "/tos" in the path there is nothing to swap, so the old path and query are
        // dropped and "/privacy" is put right after the host.
        return QStringLiteral("%1://%2/privacy").arg(url.scheme(), url.host());
    }
    // Text without a host, the empty text included, comes back unchanged.
    return termsUrl;
}

// ---- Messages --------------------------------------------------------------

QString shownPanelMessage(const QString &text, bool success) {
    // A failure text is passed on word for word, since it may be the only hint at the cause.
    if (!success)
        return text;
    // not a catalogue text: the panel's generic success messages, matched
    static const QStringList generic{QStringLiteral("操作成功"), QStringLiteral("成功"),
                                     QStringLiteral("success"), QStringLiteral("ok")};
    // Trimming and lowering serve the comparison alone. The whole text has to match: " OK " is
    // replaced by the catalogue text, while "Success: mail sent" is returned as it came.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || generic.contains(trimmed.toLower()))
        return appMessages().operationSucceeded();
    return text;
}

// ---- Start-up failures -----------------------------------------------------

StartupError startupErrorFor(const NetworkErrorInfo &info) {
    const AppMessages &m = appMessages();
    // The last value of the result is true for the three blocked kinds alone, and only they carry
    // the `userMessage` along.
    switch (info.kind) {
    case NetworkErrorType::gfwBlocked:
    case NetworkErrorType::gfwInterference:
    case NetworkErrorType::dnsPollution:
        return {m.networkBlockedTitle(), m.networkBlockedDetail(info.userMessage), true};
    case NetworkErrorType::timeout:
        return {m.loginTimeout(), m.loginTimeoutError(), false};
    case NetworkErrorType::noConnection:
        return {m.loginNetworkFailed(), m.loginNetworkCheckFailed(), false};
    // Listed by name instead of under a default, so a compiler that warns about unhandled enum
    // values points here when a kind is added.
    case NetworkErrorType::serverUnavailable:
    case NetworkErrorType::unknown:
        break;
    }
    return {m.loginServiceError(), m.loginCannotConnectRetry(), false};
}

// ---- The user card ---------------------------------------------------------

QString formatCardBytes(double n) {
    // The limits are strict, so 1023 gives "1023 B" and 1024 gives "1.0 KB". Gigabytes are the
    // largest unit: 2048 of them read "2048.0 GB".
    if (n < 1024)
        return QString::number(n, 'g', 15) + QStringLiteral(" B");
    if (n < 1048576)
        return QString::number(n / 1024, 'f', 1) + QStringLiteral(" KB");
    if (n < 1073741824)
        return QString::number(n / 1048576, 'f', 1) + QStringLiteral(" MB");
    return QString::number(n / 1073741824, 'f', 1) + QStringLiteral(" GB");
}

// With `noPlan` set, `planName` already holds the catalogue's full text, which must not be wrapped
// in the package label again.
QString UserCard::planLine() const {
    return noPlan ? planName : appMessages().packageLabel(planName);
}

// The amounts are kept in hundredths: 1200 is shown as "12.00".
QString UserCard::balanceLine() const {
    return appMessages().accountBalance(twoDecimals(balanceCents / 100), twoDecimals(commissionCents / 100));
}

QString UserCard::trafficLine() const {
    return appMessages().trafficUsageLine(formatCardBytes(usedBytes), formatCardBytes(totalBytes));
}

// Held within 0 and 1, unlike `usageShare`, which is a percentage and may pass 100: 150 used of
// 100 gives 1 here and 150 there.
double UserCard::usageFraction() const {
    if (totalBytes <= 0)
        return 0;
    return std::clamp(usedBytes / totalBytes, 0.0, 1.0);
}

QString avatarImageAddress(const std::optional<QString> &service) {
    if (!service || !isOpenableWebUrl(*service))
        return {};
    const QUrl url(service->trimmed(), QUrl::StrictMode);
    // The image path is appended to the end of the text, so after a "?" or "#" it would no longer
    // be part of the path.
    if (url.hasQuery() || url.hasFragment())
        return {};
    QString base = url.toString(QUrl::FullyEncoded);
    // Takes off every trailing slash, so that "/img//" and "/img" both end up as "/img/acg/pp/".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/acg/pp/");
}

// Fills the card from top to bottom, and later fields rest on earlier ones: the usage share, plan
// id, reset price and status must be known before the reset button is decided. The status is not
// worked out here but handed in.
UserCard readUserCard(bool signedIn, const json &userInfo, const json &subscriptionInfo,
                      SubscriptionStatus status) {
    const AppMessages &m = appMessages();
    const json &user = userInfo.is_object() ? userInfo : emptyObject();
    const json &sub = subscriptionInfo.is_object() ? subscriptionInfo : emptyObject();
    UserCard card;
    card.signedIn = signedIn;
    const json *email = member(user, "email");
    card.accountText = email && email->is_string() ? jsonText(*email) : m.notLoggedIn();
    // For an e-mail this is the part before the first "@"; otherwise the initial comes from the
    // not-logged-in text. An empty part, as in "@host", gives "N".
    const QString displayName =
        email && email->is_string() ? card.accountText.section(QLatin1Char('@'), 0, 0) : card.accountText;
    card.initial = displayName.isEmpty() ? QStringLiteral("N") : displayName.left(1).toUpper();
    card.balanceCents = panelNumber(member(user, "balance"));
    card.commissionCents = panelNumber(member(user, "commission_balance"));
    card.totalBytes = panelNumber(member(sub, "transfer_enable"));
    card.usedBytes = panelNumber(member(sub, "u")) + panelNumber(member(sub, "d"));
    // A percentage, not a fraction: 40 of 50 gives 80. A total of 0 gives 0 instead of a division
    // by zero.
    card.usageShare = card.totalBytes > 0 ? card.usedBytes / card.totalBytes * 100 : 0;
    const json *planId = member(sub, "plan_id");
    // An integer id is read directly; any other form goes through panelNumber, and the cast drops
    // a fraction.
    card.planId = planId && (planId->is_number_integer() || planId->is_number_unsigned())
                      ? planId->get<qint64>()
                      : static_cast<qint64>(panelNumber(planId));
    const json *plan = member(sub, "plan");
    // The name is sought in the plan object first, then as "plan_name" and last as "name" of the
    // subscription. A null moves the search on; an empty string is present and ends it.
    const json *name = plan && plan->is_object() ? firstPresent(*plan, {"name"}) : nullptr;
    if (!name)
        name = firstPresent(sub, {"plan_name"});
    if (!name)
        name = firstPresent(sub, {"name"});
    card.planName = name ? jsonText(*name) : QString();
    // Has to be set before the next step fills `planName`, or the name would no longer be empty.
    // Both conditions are needed: id 7 without a name is still a plan and is shown as "#7".
    card.noPlan = card.planName.isEmpty() && card.planId < 1;
    if (card.planName.isEmpty())
        card.planName = card.noPlan ? m.noPackage() : QStringLiteral("#%1").arg(card.planId);
    card.resetPrice = plan && plan->is_object() ? readResetPrice(member(*plan, "reset_price")) : 0;
    card.status = status;
    // All four conditions must hold: 85 percent used, a price of 5, an active status and plan id 3
    // show the button; the same card at 79.9 percent hides it.
    card.showResetButton = card.usageShare >= 80 && card.resetPrice >= 1 &&
                           status != SubscriptionStatus::expired && card.planId > 0;
    return card;
}

QStringList userCardLogLines(const UserCard &card, const json &subscriptionInfo) {
    const json *plan = member(subscriptionInfo, "plan");
    // The raw value is looked up again because the card keeps just the price read from it, while
    // the log also tells the JSON type it arrived in.
    const json *raw = plan && plan->is_object() ? member(*plan, "reset_price") : nullptr;
    return {
        QStringLiteral("[MINE_PAGE] 登录状态: %1")
            .arg(card.signedIn ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("[MINE_PAGE] 订阅状态: %1").arg(enumJsonText(card.status)),
        QStringLiteral("[MINE_PAGE] 账户余额(分): %1, 佣金余额(分): %2")
            .arg(QString::number(card.balanceCents, 'g', 15), QString::number(card.commissionCents, 'g', 15)),
        QStringLiteral("[MINE_PAGE] 账户余额(元): %1, 佣金余额(元): %2")
            .arg(twoDecimals(card.balanceCents / 100), twoDecimals(card.commissionCents / 100)),
        QStringLiteral("[MINE_PAGE] 套餐ID: %1").arg(card.planId),
        QStringLiteral("[MINE_PAGE] reset_price类型: %1")
            .arg(raw ? jsonTypeName(*raw) : QStringLiteral("null")),
        QStringLiteral("[MINE_PAGE] 流量重置价格: %1, 显示重置按钮: %2")
            .arg(card.resetPrice)
            .arg(card.showResetButton ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("[MINE_PAGE] 流量使用百分比: %1%, isExpired: %2")
            .arg(QString::number(card.usageShare, 'f', 1), card.status == SubscriptionStatus::expired
                                                               ? QStringLiteral("true")
                                                               : QStringLiteral("false")),
    };
}

// The order of the tests ranks the states: no plan comes before expired, and expired before
// exhausted, so a plan that is both out of time and out of traffic is reported as expired.
SubscriptionStatus subscriptionStatusOf(const json &subscription, qint64 nowSecs) {
    if (!subscription.is_object())
        return SubscriptionStatus::none;
    const double planId = panelNumber(member(subscription, "plan_id"));
    if (planId < 1)
        return SubscriptionStatus::none;
    const double expiredAt = panelNumber(member(subscription, "expired_at"));
    // An expiry of 0 or below counts as no end date. `nowSecs` is in seconds like the field, and
    // the very second of the expiry is not yet expired.
    if (expiredAt > 0 && expiredAt < static_cast<double>(nowSecs))
        return SubscriptionStatus::expired;
    const double total = panelNumber(member(subscription, "transfer_enable"));
    const double used = panelNumber(member(subscription, "u")) + panelNumber(member(subscription, "d"));
    // Using exactly the total already exhausts it; a total of 0 cannot be exhausted.
    if (total > 0 && used >= total)
        return SubscriptionStatus::exhausted;
    return SubscriptionStatus::active;
}

// ---- The daily traffic chart -----------------------------------------------

QString formatTrafficBytes(double x) {
    // The chart's own format, with no space and two decimals: 1536 gives "1.50KB", where the
    // card's gives "1.5 KB". Bytes are cut, not rounded: 1023.9 gives "1023B".
    if (x < 1024)
        return QString::number(static_cast<qint64>(std::trunc(x))) + QStringLiteral("B");
    if (x < 1048576)
        return twoDecimals(x / 1024) + QStringLiteral("KB");
    if (x < 1073741824)
        return twoDecimals(x / 1048576) + QStringLiteral("MB");
    return twoDecimals(x / 1073741824) + QStringLiteral("GB");
}

// Seven days, oldest first, the last being `today`.
QList<TrafficDay> trafficDays(const QDate &today) {
    QList<TrafficDay> days;
    // Calendar days, not 24-hour steps: a day of 23 or 25 hours (a clock
    // change) neither repeats nor skips a date.
    for (int n = 6; n >= 0; --n) {
        const QDate date = today.addDays(-n);
        // The key is midnight UTC of the date less 28800 seconds (8 hours), whatever the
        // computer's time zone: 1970-01-02 gives 86400 - 28800 = 57600. The records are matched by
        // this exact number.
        const qint64 utcMidnight = QDateTime(date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
        days.push_back(
            {date, utcMidnight - 28800, QStringLiteral("%1/%2").arg(date.month()).arg(date.day())});
    }
    return days;
}

DailyTraffic dailyTraffic(const std::optional<TrafficLog> &records, const QDate &today, const LogLine &log) {
    DailyTraffic out;
    // No records at all leaves the chart without points; an empty list goes on and gives seven
    // points of 0.
    if (!records) {
        out.maxValue = QStringLiteral("0KB");
        out.minValue = QStringLiteral("0KB");
        return out;
    }
    say(log, QStringLiteral("[MINE_PAGE] 流量统计原始数据: %1 条记录").arg(records->size()));
    struct Sum {
        double u = 0;
        double d = 0;
    };
    // A list rather than a map, so the log shows the timestamps in the order they arrived. Records
    // with the same timestamp are added up.
    QList<std::pair<qint64, Sum>> groups;
    for (const TrafficRecord &record : *records) {
        const qint64 key = record.recordAt;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == key; });
        if (it == groups.end()) {
            groups.push_back({key, Sum{}});
            // push_back may move the elements, which makes the old iterator invalid, so it is
            // taken anew.
            it = groups.end() - 1;
        }
        it->second.u += record.up;
        it->second.d += record.down;
    }
    say(log, QStringLiteral("[MINE_PAGE] 当前日期: %1-%2-%3")
                 .arg(today.year())
                 .arg(today.month())
                 .arg(today.day()));
    QStringList keys;
    for (const auto &g : groups)
        keys << QString::number(g.first);
    say(log, QStringLiteral("[MINE_PAGE] API数据的时间戳: [%1]").arg(keys.join(QStringLiteral(", "))));

    double max = 0;
    std::optional<double> min;
    for (const TrafficDay &day : trafficDays(today)) {
        say(log, QStringLiteral("[MINE_PAGE] 生成日期: %1 -> 时间戳: %2").arg(day.label).arg(day.key));
        // The timestamps must be equal: a record even one second off a day's key, or older than
        // the seven days, appears in the log line above but not in the chart.
        const auto it =
            std::find_if(groups.cbegin(), groups.cend(), [&](const auto &g) { return g.first == day.key; });
        double value = 0;
        if (it != groups.cend()) {
            value = it->second.u + it->second.d;
            say(log, QStringLiteral("[MINE_PAGE] ✅ 日期: %1 (时间戳: %2), 流量: %3")
                         .arg(day.label)
                         .arg(day.key)
                         .arg(formatTrafficBytes(value)));
        } else {
            say(log, QStringLiteral("[MINE_PAGE] ⚠️ 日期: %1 (时间戳: %2), 无数据")
                         .arg(day.label)
                         .arg(day.key));
        }
        // A day without data still gets its point, so the axis has no gaps.
        out.points.push_back({day.label, value});
        max = std::max(max, value);
        // Days of 0 are left out of the minimum: 0, 300 and 500 give a minimum of 300.
        if (value > 0 && (!min || value < *min))
            min = value;
    }
    out.maxValue = formatTrafficBytes(max);
    // Without any positive day this is formatted from 0 and reads "0B".
    out.minValue = formatTrafficBytes(min.value_or(0));
    return out;
}

QString DailyTraffic::maxText() const {
    return appMessages().chartMax(maxValue);
}

QString DailyTraffic::minText() const {
    return appMessages().chartMin(minValue);
}

// ---- Update check ----------------------------------------------------------

VersionCompare compareVersions(const QString &current, const QString &server, const LogLine &log) {
    // Splits a version into numbers, dropping the first "v". A part that is not a number counts as
    // 0, so "v1.2.x" becomes 1, 2, 0.
    const auto parts = [](QString text) {
        const qsizetype v = text.indexOf(QLatin1Char('v'));
        if (v >= 0)
            text.remove(v, 1);
        QList<qint64> out;
        for (const QString &part : text.split(QLatin1Char('.'))) {
            bool ok = false;
            const qint64 n = part.toLongLong(&ok);
            out << (ok ? n : 0);
        }
        // The comparison below reads three entries without checking the size, so "2" has to become
        // 2, 0, 0.
        while (out.size() < 3)
            out << 0;
        return out;
    };
    try {
        const QList<qint64> a = parts(current);
        const QList<qint64> b = parts(server);
        // The result tells how the server's version stands to the current one. Parts compare as
        // numbers: from 1.2.9 to 1.2.10 is `newer`, though as text it would sort lower. A fourth
        // part is ignored.
        for (int i = 0; i < 3; ++i) {
            if (a[i] < b[i])
                return VersionCompare::newer;
            if (a[i] > b[i])
                return VersionCompare::older;
        }
    } catch (const std::exception &e) {
        say(log, QStringLiteral("[UPDATE] 版本比较失败: %1").arg(QString::fromUtf8(e.what())));
    }
    // Reached for equal versions and also after a failed comparison, so an error does not announce
    // an update.
    return VersionCompare::same;
}

QString formatDateYmd(const QDate &date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString formatReleaseNotes(const UpdateInfo &info) {
    // The moment of the check is turned into a date in the computer's local time zone.
    const QDate checked = QDateTime::fromMSecsSinceEpoch(info.checkedAtMs).date();
    return appMessages().releaseNotesBody(info.version, formatDateYmd(checked), info.title);
}

QString statusTone(SubscriptionStatus status) {
    switch (status) {
    case SubscriptionStatus::active:
        return QStringLiteral("accent");
    case SubscriptionStatus::expired:
        return QStringLiteral("danger");
    case SubscriptionStatus::exhausted:
        return QStringLiteral("warning");
    // Takes in `none`, the status of an account without a plan.
    default:
        return QStringLiteral("muted");
    }
}

// Expects the percentage, not the 0 to 1 fraction. The limit is the same 80 from which the reset
// button may appear.
QString trafficTone(double usageShare) {
    return usageShare >= 80 ? QStringLiteral("warning") : QStringLiteral("normal");
}

// The higher limit is tested first: 92 gives "danger", 85 "warning" and 79 "accent".
QString usageTone(double usageShare) {
    if (usageShare >= 90)
        return QStringLiteral("danger");
    return usageShare >= 80 ? QStringLiteral("warning") : QStringLiteral("accent");
}

} // namespace kerravo::account
