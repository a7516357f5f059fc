/*
 * Puts reply texts into English for requests that don't ask for Chinese. chineseLocale makes that
 * decision from the header value, and translateBody then rewrites an answer in place, passing each
 * text through englishSource. That function looks for the complete message in a fixed table and
 * handles the one message with a variable figure separately. The Chinese text itself is the key,
 * so rewording a message elsewhere without changing its entry here leaves it untranslated.
 */
#include "panel_locale.h"

#include <unordered_map>

namespace kerravo::panel {

// Case, surrounding blanks and the underscore form make no difference: " zh_CN " is reduced to
// "zh-cn" and counts as Chinese. The comparison covers the whole value, so a plain "zh", "zh-TW"
// or a list of several languages selects English.
bool chineseLocale(const QByteArray &contentLanguage) {
    const QByteArray tag = contentLanguage.trimmed().replace('_', '-').toLower();
    return tag.isEmpty() || tag == "zh-cn";
}

namespace {

// The table is built on the first call and shared afterwards. Keys must match the messages byte
// for byte, including full-width punctuation such as the comma in "工单已关闭，无法回复". Success texts
// belong here too, since translateBody doesn't distinguish them from errors.
const std::unordered_map<std::string, std::string> &sources() {
    static const std::unordered_map<std::string, std::string> table = {
        {"邮箱格式不正确", "Email format is incorrect"},
        {"邮箱不能为空", "Email can not be empty"},
        {"订单号不能为空", "Order number can not be empty"},
        {"工单不存在", "Ticket does not exist"},
        {"密码必须大于8个字符", "Password must be greater than 8 digits"},
        {"密码不能为空", "Password can not be empty"},
        {"验证码已发送，请过一会再请求", "Email verification code has been sent, please request again later"},
        {"邮箱验证码有误", "Incorrect email verification code"},
        {"邮箱验证码不能为空", "Email verification code cannot be empty"},
        {"该账户已被停止使用", "Your account has been suspended"},
        {"该订阅不存在", "This subscription does not exist"},
        {"订单不存在或已支付", "Order does not exist or has been paid"},
        {"订单不存在", "Order does not exist"},
        {"消息不能为空", "Message cannot be empty"},
        {"推广佣金余额不足", "Insufficient commission balance"},
        {"工单ID不能为空", "Ticket ID can not be empty"},
        {"参数有误", "Invalid parameter"},
        {"兑换码无效", "Invalid redemption code"},
        {"优惠券无效", "Invalid coupon"},
        {"邮箱或密码错误", "Incorrect email or password"},
        {"邮箱已在系统中存在", "Email already exists"},
        {"邮箱后缀不处于白名单中", "Email suffix is not in the Whitelist"},
        {"邀请码无效", "Invalid invitation code"},
        {"请等待技术支持回复", "Please wait for the technical enginneer to reply"},
        {"该邮箱不存在系统中", "This email is not registered in the system"},
        {"该订阅无法购买重置包", "This subscription cannot purchase a reset package"},
        {"该订阅无法使用此优惠码", "The coupon code cannot be used for this subscription"},
        {"该订阅周期无法进行购买", "This payment period cannot be purchased, please choose another period"},
        {"该订阅周期无法使用此优惠码", "The coupon code cannot be used for this period"},
        {"该兑换码需要有效的订阅", "This redemption code requires an active subscription"},
        {"该兑换码已被使用", "This redemption code has been used"},
        {"订阅已过期或无有效订阅，无法购买重置包",
         "Subscription has expired or no active subscription, unable to purchase Data Reset Package"},
        {"订阅周期格式有误", "Wrong plan period format"},
        {"订阅周期不能为空", "Plan period cannot be empty"},
        {"用户提现功能已关闭", "Withdrawals are not supported"},
        {"未登录或登陆已过期", "Unauthenticated"},
        {"文章不存在", "Article does not exist"},
        {"支付方式不可用", "Payment method is not available"},
        {"提现账号不能为空", "The withdrawal account cannot be empty"},
        {"提现方式不能为空", "The withdrawal method cannot be empty"},
        {"提现方式不支持", "Unsupported withdrawal method"},
        {"您有未付款或开通中的订单，请稍后再试或将其取消",
         "You have an unpaid or pending order, please try again later or cancel it"},
        {"必须使用邀请码才可以注册", "You must use the invitation code to register"},
        {"已达到创建数量上限", "The maximum number of creations has been reached"},
        {"工单级别格式不正确", "Ticket level format is incorrect"},
        {"工单级别不能为空", "Ticket level cannot be empty"},
        {"工单已关闭，无法回复", "The ticket is closed and cannot be replied"},
        {"工单主题不能为空", "Ticket subject cannot be empty"},
        {"密码错误次数过多，请60分钟后再试",
         "There are too many password errors, please try again after 60 minutes."},
        {"存在未关闭的工单", "There are other unresolved tickets"},
        {"套餐ID不能为空", "Plan ID cannot be empty"},
        {"只可以取消待支付订单", "You can only cancel pending orders"},
        {"划转金额必须大于0", "The transfer amount must be greater than 0"},
        {"划转金额不能为空", "The transfer amount cannot be empty"},
        {"兑换码不能为空", "Redemption code cannot be empty"},
        {"兑换成功", "Redeemed successfully"},
        {"充值金额必须大于0", "The deposit amount must be greater than 0"},
        {"充值金额不能超过99999.99", "The deposit amount cannot exceed 99999.99"},
        {"优惠券还未到可用时间", "This coupon is not yet available"},
        {"优惠券已过期", "This coupon has expired"},
        {"优惠券已无可用次数", "This coupon is no longer available"},
        {"优惠券不能为空", "Coupon cannot be empty"},
        {"操作成功", "Success"},
    };
    return table;
}

} // namespace

// The exact lookup comes first, then the threshold prefix. Text that matches neither is returned
// unchanged, so a text that is already English passes through and running the translation twice
// does no harm.
std::string englishSource(const std::string &message) {
    const auto &table = sources();
    if (const auto it = table.find(message); it != table.end())
        return it->second;
    // The withdrawal threshold text carries its figure.
    static const std::string threshold = "当前系统要求的提现门槛佣金需为：";
    // Only a match at the very start counts. "当前系统要求的提现门槛佣金需为：100元" leaves "100元" after the
    // prefix; the unit is then cut off and the English sentence ends in 100. Sizes are in bytes,
    // so the unit's length is taken from the string and not assumed to be one. A figure without
    // the unit is kept whole.
    if (message.rfind(threshold, 0) == 0) {
        std::string figure = message.substr(threshold.size());
        static const std::string unit = "元";
        if (figure.size() >= unit.size() &&
            figure.compare(figure.size() - unit.size(), unit.size(), unit) == 0)
            figure.resize(figure.size() - unit.size());
        return "The current required minimum withdrawal commission is: " + figure;
    }
    return message;
}

// Works on the parsed body and leaves its structure and key order as they are. A body that is no
// object, a message that is no string and error entries that are not arrays of strings are left
// untouched. Field names under errors are not translated.
void translateBody(nlohmann::ordered_json &body) {
    if (!body.is_object())
        return;
    if (auto m = body.find("message"); m != body.end() && m->is_string())
        *m = englishSource(m->get<std::string>());
    if (auto e = body.find("errors"); e != body.end() && e->is_object())
        for (auto &field : *e)
            if (field.is_array())
                for (auto &text : field)
                    if (text.is_string())
                        text = englishSource(text.get<std::string>());
}

} // namespace kerravo::panel
