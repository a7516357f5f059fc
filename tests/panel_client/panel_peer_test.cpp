/*
 * Runs the panel client against a panel started by PanelProcess over TLS, once for each dialect in
 * the list at the end. The single test is a fixed sequence: a call refused for lack of the CA,
 * then detection, a guest call and two kinds of refused request once the CA is set. TlsTrust is
 * shared by the whole process, so it is cleared before the first call and again in TearDown.
 */
#include "test_servers.h"

#include "l10n/message_lookup.h"
#include "services/panel/dynamic_base_url_service.h"
#include "services/panel/panel_client.h"
#include "services/panel/panel_dialect.h"
#include "state/preferences_store.h"
#include "support/panel_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::drive;

namespace {

const QByteArray kState = R"({"app_name": "Kerravo Test Panel", "email_verify": false})";

// The two fields can differ, since detection only tells xboard from the rest: a "v2board" panel is
// detected as xiaoV2board.
struct Expect {
    const char *dialect;
    PanelType detected;
};

class PanelPeerTest : public ::testing::TestWithParam<Expect> {
protected:
    // A fatal failure here makes gtest skip the test body, so the test never runs against a panel
    // that did not start.
    void SetUp() override { ASSERT_TRUE(panel.start(QString::fromLatin1(GetParam().dialect), kState, true)); }
    void TearDown() override { TlsTrust::instance().clear(); }
    test::PanelProcess panel;
    ManualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> store =
        PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("Kerravo.")).store;
};

} // namespace

TEST_P(PanelPeerTest, DetectsTheDialectOverTlsTrustedOnlyThroughTheNamedCa) {
    // Over plain HTTP no certificate would be checked, and the refusal below could not happen.
    ASSERT_TRUE(panel.baseUrl().startsWith(QLatin1String("https://")));
    PanelConfigService config(store.get(), &clock);
    PanelClient::Options options;
    options.address = PanelAddressSource::fixed(panel.baseUrl());
    options.panelConfig = &config;
    options.clock = &clock;

    // Without the CA the panel's certificate is refused.
    TlsTrust::instance().clear();
    PanelClient untrusted(options);
    auto refused = drive(untrusted.send({.path = QStringLiteral("/api/v1/guest/comm/config")}), clock);
    ASSERT_TRUE(refused);
    ASSERT_FALSE(refused->isOk());
    EXPECT_EQ(refused->error().kind, HttpErrorKind::badCertificate);

    // Everything from here on needs this CA; without it each call would end like the refused one.
    ASSERT_TRUE(TlsTrust::instance().setExtraCaFile(panel.caPath()));
    // Detection also saves the dialect in the store behind config, which the client built further
    // down shares.
    auto detected = drive(config.detectPanelType(panel.baseUrl()), clock);
    ASSERT_TRUE(detected);
    EXPECT_EQ(*detected, GetParam().detected);

    // The address as KERRAVO_PANEL_URL gives it, and a guest call through it.
    DynamicBaseUrlService::Options addressOptions;
    addressOptions.fixedBaseUrl = panel.baseUrl();
    addressOptions.clock = &clock;
    DynamicBaseUrlService addresses(addressOptions);
    auto base = drive(addresses.getBaseUrl(), clock);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->url, panel.baseUrl());
    PanelClient client(options);
    auto guest = drive(client.fetch({.path = QStringLiteral("/api/v1/guest/comm/config")}), clock);
    ASSERT_TRUE(guest);
    EXPECT_EQ((*guest)["success"], true) << guest->dump();

    // Not logged in: the panel's 403 reaches the caller as an answer.
    auto info = drive(client.send({.path = QStringLiteral("/api/v1/user/info")}), clock);
    // isOk only says that an answer came. A 403 lies below 500, so the status has to be checked
    // separately.
    ASSERT_TRUE(info && info->isOk());
    EXPECT_EQ(info->response().status, 403);

    // The UI language goes out as Content-Language and the panel answers in
    // it; a refused form reads as its field's reason in every dialect.
    for (const auto &[language, reason] :
         {std::pair{"en", "Password can not be empty"}, std::pair{"zh_CN", "密码不能为空"}}) {
        MessageLookup().load(QString::fromLatin1(language));
        // The password is left out on purpose, because its absence is what the expected reason
        // names in both languages.
        PanelCall call{.method = "POST",
                       .path = QStringLiteral("/api/v1/passport/auth/login"),
                       .body = ordered_json{{"email", "someone@example.com"}}};
        auto refusedForm = drive(client.send(call), clock);
        ASSERT_TRUE(refusedForm && refusedForm->isOk()) << language;
        EXPECT_EQ(refusedForm->response().status, 422);
        const json &body = refusedForm->response().data;
        // A missing message reads as an empty text, so it fails the comparison and prints the body
        // instead of throwing.
        EXPECT_EQ(body.value("message", ""), reason) << language << " " << body.dump();
    }
}

// The dialect becomes the suffix of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Dialects, PanelPeerTest,
                         ::testing::Values(Expect{"xboard", PanelType::xboard},
                                           Expect{"v2board", PanelType::xiaoV2board},
                                           Expect{"xiao", PanelType::xiaoV2board}),
                         [](const auto &info) { return std::string(info.param.dialect); });
