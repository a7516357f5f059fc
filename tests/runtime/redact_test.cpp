/*
 * Runs redactSecrets over whole log lines and redactUrl over single addresses, and compares each
 * result with the exact text expected. Because the full output is compared, a row fails both when
 * a secret survives and when harmless text beside it is lost. One table holds the rules by
 * example, and a second test feeds the output back in to show that another pass changes nothing.
 */
#include "qt_printers.h"
#include "runtime/redact.h"

#include <gtest/gtest.h>

using namespace kerravo;

// The rows also fix where a match ends: auth_token=abc&next=1 loses only abc, while the quoted
// p@ss w0rd goes as a whole, with its space and its @.
TEST(RedactSecrets, HidesEverySecretKindAndKeepsTheRest) {
    struct Case {
        const char *in;
        const char *out;
    };
    // The key alone does not decide: "code" with the number 0 stays, "code" with a quoted text is
    // hidden. Likewise the order/fetch address keeps its query, while the subscription addresses
    // further down lose theirs.
    const Case cases[] = {
        // Plain lines pass unchanged.
        {"[AUTH] 🔓 开始退出登录...", "[AUTH] 🔓 开始退出登录..."},
        {"[EVENT_BUS] 🔴 Token 失效，触发强制登出", "[EVENT_BUS] 🔴 Token 失效，触发强制登出"},
        {"GET https://panel.example.com/api/v1/user/order/fetch?current=1&pageSize=10",
         "GET https://panel.example.com/api/v1/user/order/fetch?current=1&pageSize=10"},
        {"[AUTH] 礼品卡兑换响应: StatusCode=200, Data={\"code\": 0}",
         "[AUTH] 礼品卡兑换响应: StatusCode=200, Data={\"code\": 0}"},
        // Authorization values, with or without a scheme, as header or JSON.
        {"headers: {Authorization: Bearer eyJhbGciOi.x.y, Accept: application/json}",
         "headers: {Authorization: ***, Accept: application/json}"},
        {"{\"Authorization\":\"Bearer abc123\",\"Accept\":\"*/*\"}",
         "{\"Authorization\":\"***\",\"Accept\":\"*/*\"}"},
        {"authorization=secretvalue", "authorization=***"},
        // Panel tokens under their keys.
        {"[AUTH] token: 9f8e7d6c", "[AUTH] token: ***"},
        {"{\"auth_data\":\"Bearer 9f8e\",\"is_admin\":0}", "{\"auth_data\":\"***\",\"is_admin\":0}"},
        {"{\"data\":{\"auth_data\":{\"token\":\"t1\",\"access_token\":\"t2\"}}}",
         "{\"data\":{\"auth_data\":{\"token\":\"***\",\"access_token\":\"***\"}}}"},
        {"auth_token=abc&next=1", "auth_token=***&next=1"},
        // Passwords, whatever the key's prefix.
        {"{\"email\":\"a@b.c\",\"password\":\"p@ss w0rd\"}", "{\"email\":\"a***@b.c\",\"password\":\"***\"}"},
        {"saved_password=hunter2 remember_me=true", "saved_password=*** remember_me=true"},
        {"email=a@b.c&password=hunter2", "email=a***@b.c&password=***"},
        {"密码: hunter2", "密码: ***"},
        // E-mail addresses keep the first letter and the domain, in any line.
        {"[AUTH] 用户: demo.user+vip@mail.example.com 套餐: Pro",
         "[AUTH] 用户: d***@mail.example.com 套餐: Pro"},
        {"login demo@example.com,other_1@例子.测试;", "login d***@example.com,o***@例子.测试;"},
        {"no address @ here, nor a@host", "no address @ here, nor a@host"},
        // Gift-card codes: the debug line, the JSON and the form body.
        {"[AUTH] 兑换码: GIFT-1234-ABCD", "[AUTH] 兑换码: ***"},
        {"{\"code\":\"GIFT-1234\"}", "{\"code\":\"***\"}"},
        {"giftcard=GIFT-1234", "giftcard=***"},
        // Subscription addresses lose path and query; the host stays.
        {"下载订阅: https://sub.example.com:8443/api/v1/client/subscribe?token=abcdef&flag=clash",
         "下载订阅: https://sub.example.com:8443/***"},
        {"url https://x.example.org/link/AbCdEf123?clash=1 ok", "url https://x.example.org/*** ok"},
        {"clash://install-config?url=https%3A%2F%2Fs.example.com%2Fsub%3Ftoken%3Dz",
         "clash://install-config/***"},
        {"[UPDATE] https://p.example.com/api/v1/client/app/getVersion?token=zz",
         "[UPDATE] https://p.example.com/***"},
    };
    for (const Case &c : cases) {
        // Both texts hold Chinese and emoji as UTF-8 bytes, so they are decoded as such. EXPECT
        // lets the remaining rows run after a mismatch, and the printed input tells which row
        // failed.
        EXPECT_EQ(redactSecrets(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(RedactSecrets, IsIdempotent) {
    const QString once =
        redactSecrets(QStringLiteral("password=secret1 token: secret2 https://s.example.com/sub?q=secret3 "
                                     "demo@example.com"));
    EXPECT_EQ(once, QStringLiteral("password=*** token: *** https://s.example.com/*** d***@example.com"));
    // The second pass meets marks such as password=*** and d***@example.com; a rule that altered
    // them again would show here.
    EXPECT_EQ(redactSecrets(once), once);
}

TEST(RedactUrl, HidesPathQueryAndFragment) {
    // The port is kept even where it is the scheme's default, 443 for https.
    EXPECT_EQ(redactUrl(QStringLiteral("https://s.example.com:443/abc/def?x=1#f")),
              QStringLiteral("https://s.example.com:443/***"));
    // Text with no host to keep is replaced as a whole.
    EXPECT_EQ(redactUrl(QStringLiteral("not a url")), QStringLiteral("***"));
}
