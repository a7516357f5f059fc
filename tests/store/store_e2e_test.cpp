// The store end to end: signed in to the local panel through the services
// the window application makes (the panel graph, the account pages and
// StoreServices::onPanel over it), the demo account buys plans: an order paid
// by a coupon and the balance (settled at once: the plan is activated, the
// subscription imported as the current profile, and the window goes to the
// proxies page), one paid through a payment address opened in the browser
// seam and one through a QR code (each paid on the panel's payment page and
// confirmed by the user, never asked about, and found paid in the order
// history).
//
// The account application lives once per process, so each dialect runs in a
// child process of this test.

#include "store_world.h"

#include "app/panel_graph.h"
#include "support/panel_process.h"
#include "support/run_task.h"
#include "ui/widgets/web_address.h"

#include "models/json_values.h"
#include "services/auth/auth_notifier.h"
#include "services/panel/app_config_service.h"
#include "state/profiles/profile_download.h"
#include "state/profiles/profile_error.h"
#include "state/profiles/profile_import.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/dashboard/dashboard_services.h"
#include "ui/pages/store/order_history_page_state.h"
#include "ui/pages/store/payment_page_state.h"
#include "ui/pages/store/plan_store_page_state.h"
#include "ui/pages/store/store_rules.h"
#include "ui/pages/store/store_services.h"
#include "ui/widgets/qr_code_item.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::PanelProcess;
using kerravo::test::runTask;
using kerravo::test::waitUntil;

namespace {

// The demo's state with two accounts that have never bought a plan.
QByteArray demoState() {
    QFile file(kerravo::test::sourceDir() + QStringLiteral("/peers/panel/demo-state.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    json state = json::parse(file.readAll().toStdString());
    for (int id : {2, 3}) {
        json user = state["users"][0];
        user["id"] = id;
        user["email"] = "new" + std::to_string(id) + "@kerravo.test";
        user["plan_id"] = nullptr;
        user["expired_at"] = nullptr;
        user["balance"] = 0;
        user["commission_balance"] = 0;
        user.erase("traffic_log");
        state["users"].push_back(user);
    }
    return QByteArray::fromStdString(state.dump());
}

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The user's phone or browser on the panel's payment page.
bool visit(const QString &url) {
    static QNetworkAccessManager *nam = new QNetworkAccessManager;
    QNetworkReply *reply = nam->get(QNetworkRequest(QUrl(url)));
    const bool done = waitUntil([reply] { return reply->isFinished(); }, 10'000);
    const bool ok = done && reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

} // namespace

TEST(StoreE2E, EveryDialect) {
    if (qEnvironmentVariableIsSet("KERRAVO_STORE_E2E_DIALECT"))
        GTEST_SKIP() << "the child runs one dialect";
    for (const char *dialect : {"xboard", "v2board", "xiao"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KERRAVO_STORE_E2E_DIALECT"), QString::fromLatin1(dialect));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=StoreE2E.OneDialect")});
        ASSERT_TRUE(child.waitForFinished(240'000)) << dialect;
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << dialect << "\n" << out.right(6000).toStdString();
    }
}

TEST(StoreE2E, OneDialect) {
    const QString dialect = qEnvironmentVariable("KERRAVO_STORE_E2E_DIALECT");
    if (dialect.isEmpty())
        GTEST_SKIP() << "run by EveryDialect";
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");

    PanelProcess panel;
    ASSERT_TRUE(panel.start(dialect, demoState()));
    qputenv("KERRAVO_PANEL_URL", panel.baseUrl().toUtf8());

    // The profiles layer with an in-memory shell; downloads are real.
    QList<Profile> profiles;
    std::optional<QString> current;
    SubscriptionDownloader downloader;
    int nextId = 1;
    ProfileImporterHooks h;
    h.profiles = [&] { return profiles; };
    h.setProfiles = [&](QList<Profile> list) { profiles = std::move(list); };
    h.currentProfileId = [&] { return current; };
    h.setCurrentProfileId = [&](const QString &id) { current = id; };
    h.applyProfile = [](bool) -> QCoro::Task<> { co_return; };
    h.applyProfileDebounce = [](bool) {};
    h.savePreferences = []() -> QCoro::Task<> { co_return; };
    h.showProfilesPage = [] {};
    h.showMessage = [](const QString &) {};
    h.setLoading = [](bool) {};
    h.warn = [](const QString &) {};
    h.update = [&](Profile p) -> QCoro::Task<Profile> {
        const HttpAnswer answer = co_await downloader.download(QUrl(p.url));
        if (!answer.body.contains("proxies")) {
            ADD_FAILURE() << "subscription download: " << answer.status << " "
                          << answer.body.left(200).toStdString();
            throw ProfileError(QStringLiteral("订阅配置下载失败"));
        }
        if (p.id.isEmpty() ||
            std::none_of(profiles.begin(), profiles.end(), [&](const Profile &q) { return q.id == p.id; }))
            p.id = QString::number(1765800000000 + nextId++);
        co_return p;
    };
    h.isPanelUrl = [&](const QUrl &url) { return url.port() == QUrl(panel.baseUrl()).port(); };
    ProfileImporter importer(ProfileImporterOptions{h, nullptr});

    // The start-up's panel graph and the account pages over it, as the
    // window application makes them.
    PanelGraph graph(PanelGraphParts{.importer = &importer});
    AccountServices accountSet = AccountServices::onPanel(graph.parts(), PanelGraph::secrets());
    AccountPageServices::Override accountInstalled(&accountSet);
    const PanelServices account = graph.services();
    ASSERT_NE(account.notifier, nullptr);
    ASSERT_EQ(
        runTask(account.notifier->login(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")),
                30'000),
        std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return account.notifier->state().userInfo.has_value(); }, 20'000));
    // This shell has no providers, so the sign-in's own import (through the
    // application's controller) finds nothing to import with; let it end.
    ASSERT_TRUE(waitUntil([&] { return !account.notifier->importInProgress(); }, 30'000));

    // The installed services; only the dialogs answer as the test's user
    // does, and the browser seam visits the payment page.
    StoreServices services = StoreServices::onPanel(graph.parts());
    QStringList browsed, scanned;
    int tips = 0, successes = 0;
    QVariantMap confirmation{{"coupon", "WELCOME"}};
    test::StoreDialogs dialogs;
    dialogs.confirmPurchase = [&](QVariantMap) -> QCoro::Task<std::optional<QVariantMap>> {
        // QCoro moves from what co_return is given: a copy.
        std::optional<QVariantMap> copy = confirmation;
        co_return copy;
    };
    dialogs.showPaymentSuccess = [&]() -> QCoro::Task<> {
        ++successes;
        co_return;
    };
    // The tip after the browser or the QR code: the user views the orders.
    dialogs.paymentTip = [&]() -> QCoro::Task<store::PaymentDialogEnd> {
        ++tips;
        co_return store::PaymentDialogEnd::view;
    };
    // The window's own switch, counted.
    int proxiesShown = 0;
    services.switchToProxiesPage = [&, toProxies = services.switchToProxiesPage] {
        ++proxiesShown;
        toProxies();
    };
    services.openUrl = [&](QString url) {
        browsed << url;
        return isOpenableWebUrl(url) && visit(url);
    };
    // The QR code: the phone pays, then the user presses "Payment Completed".
    dialogs.showQrCode = [&](QString payload) -> QCoro::Task<store::PaymentDialogEnd> {
        scanned << payload;
        EXPECT_GT(encodeQr(payload).size, 0);
        co_return visit(payload) ? store::PaymentDialogEnd::completed : store::PaymentDialogEnd::closed;
    };
    services.showDialog = dialogs.hook();
    StorePageServices::Override installed(services);

    // 1. The plan store: Premium monthly with the coupon; the balance of 50
    // yuan pays the 30, so it goes into the order. The agreement box starts
    // ticked: the first Subscribe goes through.
    {
        PlanStorePageState store;
        EXPECT_TRUE(store.agreedToTerms());
        QSignalSpy payments(&store, &PlanStorePageState::openPayment);
        store.setUp();
        ASSERT_TRUE(waitUntil([&] { return !store.loading(); }, 30'000));
        ASSERT_EQ(store.planCount(), 2);
        store.selectPlan(1);
        store.selectPriceByPeriod(QStringLiteral("month_price"));
        store.subscribe();
        ASSERT_TRUE(waitUntil([&] { return !payments.isEmpty(); }, 30'000));
        const json order = store::fromVariantMap(payments[0][0].toMap());
        // 3000 less the 500 coupon, the rest from the balance: the panel says so.
        EXPECT_EQ(store::centsField(order, "discount_amount"), 500) << order.dump();
        EXPECT_EQ(store::centsField(order, "balance_amount"), 2500) << order.dump();
        EXPECT_EQ(store::centsField(order, "total_amount"), 0) << order.dump();

        PaymentPageState payment;
        QSignalSpy settled(&payment, &PaymentPageState::settled);
        payment.setOrder(payments[0][0].toMap());
        payment.setUp();
        ASSERT_TRUE(waitUntil([&] { return !payment.loading(); }, 20'000));
        EXPECT_EQ(payment.amounts().payable, 0);
        EXPECT_TRUE(payment.payEnabled());
        payment.pay();
        ASSERT_TRUE(waitUntil([&] { return !settled.isEmpty(); }, 30'000));
        EXPECT_EQ(successes, 1);
        EXPECT_EQ(proxiesShown, 1);

        // The order history names what the balance paid, not the nothing left.
        OrderHistoryPageState history;
        history.setUp();
        ASSERT_TRUE(waitUntil([&] { return !history.loading(); }, 20'000));
        const QString tradeNo = payment.tradeNo();
        const QVariantList rows = history.orders();
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const QVariant &r) {
            return r.toMap().value(QStringLiteral("tradeNo")).toString() == tradeNo;
        });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->toMap().value(QStringLiteral("amount")).toString(),
                  store::yuan(QStringLiteral("25.00")));
    }
    // The activation imports the subscription as the current profile.
    ASSERT_TRUE(waitUntil([&] { return !profiles.isEmpty() && current.has_value(); }, 60'000));
    EXPECT_EQ(*current, profiles.first().id);
    EXPECT_EQ(account.notifier->state().subscriptionStatus, SubscriptionStatus::active);

    // 2. A payment address: Standard yearly, more than the balance, the coupon
    // checked and the balance switched on the payment page, paid in the browser.
    confirmation = QVariantMap{{"coupon", ""}};
    const auto orderCount = [&] {
        OrderHistoryPageState history;
        history.setUp();
        EXPECT_TRUE(waitUntil([&] { return !history.loading(); }, 20'000));
        return history.orderRecords().size();
    };
    // Whether the order history has the order paid, for what the page showed.
    const auto paidInHistory = [&](const QString &trade, std::optional<qint64> charged) {
        OrderHistoryPageState history;
        history.setUp();
        EXPECT_TRUE(waitUntil([&] { return !history.loading(); }, 20'000));
        for (const OrderRecord &o : history.orderRecords())
            if (o.tradeNo == trade) {
                if (charged)
                    EXPECT_EQ(o.totalAmount + o.handlingAmount, *charged);
                return o.status == 3;
            }
        return false;
    };
    QString tradeNo;
    {
        PlanStorePageState store;
        QSignalSpy payments(&store, &PlanStorePageState::openPayment);
        store.setUp();
        ASSERT_TRUE(waitUntil([&] { return !store.loading(); }, 30'000));
        store.selectPlan(0);
        store.selectPriceByPeriod(QStringLiteral("year_price"));
        store.subscribe();
        ASSERT_TRUE(waitUntil([&] { return !payments.isEmpty(); }, 30'000));
        const auto ordersBefore = orderCount();

        PaymentPageState payment;
        QSignalSpy settled(&payment, &PaymentPageState::settled);
        payment.setOrder(payments[0][0].toMap());
        payment.setUp();
        ASSERT_TRUE(waitUntil([&] { return !payment.loading(); }, 20'000));
        EXPECT_EQ(payment.amounts().payable, 15000);
        payment.setCouponCode(QStringLiteral("WELCOME"));
        payment.applyCoupon();
        ASSERT_TRUE(waitUntil([&] { return !payment.verifyingCoupon(); }, 30'000));
        EXPECT_EQ(payment.amounts().discount, 500);
        // Switching the balance on and off again makes no orders.
        payment.setUseBalance(true);
        payment.setUseBalance(false);
        EXPECT_EQ(orderCount(), ordersBefore);
        // The USDT method adds its 2 %; Alipay then adds nothing.
        const QVariantList methods = payment.methods();
        ASSERT_EQ(methods.size(), 2);
        payment.selectMethod(1);
        EXPECT_EQ(payment.amounts().fee, 290);
        EXPECT_EQ(payment.amounts().payable, 14790);
        payment.selectMethod(0);
        EXPECT_EQ(payment.amounts().fee, 0);
        payment.selectMethod(1);
        QSignalSpy toHistory(&payment, &PaymentPageState::showOrderHistory);
        payment.pay();
        // Back from the browser the tip sends the user to the order history;
        // nothing settles by itself.
        ASSERT_TRUE(waitUntil([&] { return !toHistory.isEmpty(); }, 30'000));
        EXPECT_TRUE(settled.isEmpty());
        ASSERT_EQ(browsed.size(), 1);
        tradeNo = payment.tradeNo();
        EXPECT_TRUE(browsed[0].endsWith(QStringLiteral("/pay/") + tradeNo));
        EXPECT_EQ(tips, 1);
        EXPECT_EQ(successes, 1);
        EXPECT_EQ(proxiesShown, 1);
        // One order made again with the coupon; the first one cancelled.
        EXPECT_EQ(orderCount(), ordersBefore + 1);
    }
    // The order history shows it paid, for the amount the page showed.
    EXPECT_TRUE(paidInHistory(tradeNo, 14790));

    // 3. A QR code: Standard yearly through the first method, paid by the
    // phone and confirmed by the user.
    {
        PlanStorePageState store;
        QSignalSpy payments(&store, &PlanStorePageState::openPayment);
        store.setUp();
        ASSERT_TRUE(waitUntil([&] { return !store.loading(); }, 30'000));
        store.selectPlan(0);
        store.selectPriceByPeriod(QStringLiteral("year_price"));
        store.subscribe();
        ASSERT_TRUE(waitUntil([&] { return !payments.isEmpty(); }, 30'000));
        PaymentPageState payment;
        QSignalSpy settled(&payment, &PaymentPageState::settled);
        payment.setOrder(payments[0][0].toMap());
        payment.setUp();
        ASSERT_TRUE(waitUntil([&] { return !payment.loading(); }, 20'000));
        QSignalSpy toHistory(&payment, &PaymentPageState::showOrderHistory);
        payment.selectMethod(0);
        payment.pay();
        ASSERT_TRUE(waitUntil([&] { return !toHistory.isEmpty(); }, 30'000));
        EXPECT_TRUE(settled.isEmpty());
        ASSERT_EQ(scanned.size(), 1);
        EXPECT_TRUE(scanned[0].contains(QStringLiteral("/pay/")));
        EXPECT_EQ(tips, 2);
        EXPECT_TRUE(paidInHistory(payment.tradeNo(), std::nullopt));
    }
    // The store's own activation path (one check at a time) imports again in place.
    const store::ActivationOutcome outcome = runTask(services.verifyActivation(), 60'000).value();
    EXPECT_EQ(outcome, store::ActivationOutcome::activated);
    EXPECT_EQ(profiles.size(), 1);

    // 4. Accounts without a plan pay by QR code: the account learns it is
    // paid without the Personal Center, once the user says it is paid, or,
    // when the user cancelled the code after the phone paid, once the order
    // history shows it paid.
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "cancelled, then the order history");
        runTask(account.notifier->logout(), 30'000);
        const QString email =
            confirmed ? QStringLiteral("new2@kerravo.test") : QStringLiteral("new3@kerravo.test");
        ASSERT_EQ(runTask(account.notifier->login(email, QStringLiteral("demo12345")), 30'000),
                  std::optional<bool>(true));
        ASSERT_TRUE(waitUntil([&] { return !account.notifier->importInProgress(); }, 30'000));
        ASSERT_NE(account.notifier->state().subscriptionStatus, SubscriptionStatus::active);
        const qsizetype profilesBefore = profiles.size();
        dialogs.showQrCode = [&](QString payload) -> QCoro::Task<store::PaymentDialogEnd> {
            const bool paid = visit(payload);
            EXPECT_TRUE(paid);
            co_return paid &&confirmed ? store::PaymentDialogEnd::completed : store::PaymentDialogEnd::closed;
        };
        services.showDialog = dialogs.hook();
        StorePageServices::Override paying(services);
        {
            PlanStorePageState store;
            QSignalSpy payments(&store, &PlanStorePageState::openPayment);
            store.setUp();
            ASSERT_TRUE(waitUntil([&] { return !store.loading(); }, 30'000));
            store.selectPlan(0);
            store.selectPriceByPeriod(QStringLiteral("month_price"));
            store.subscribe();
            ASSERT_TRUE(waitUntil([&] { return !payments.isEmpty(); }, 30'000));
            PaymentPageState payment;
            payment.setOrder(payments[0][0].toMap());
            payment.setUp();
            ASSERT_TRUE(waitUntil([&] { return !payment.loading(); }, 20'000));
            payment.selectMethod(0);
            payment.pay();
            ASSERT_TRUE(waitUntil([&] { return !payment.processing(); }, 30'000));
        }
        if (!confirmed) {
            // Nothing says it is paid until a page sees it.
            for (int i = 0; i < 20; ++i) {
                settle();
                QThread::msleep(50);
            }
            EXPECT_NE(account.notifier->state().subscriptionStatus, SubscriptionStatus::active);
            OrderHistoryPageState history;
            history.setUp();
            ASSERT_TRUE(waitUntil([&] { return !history.loading(); }, 20'000));
        }
        EXPECT_TRUE(waitUntil(
            [&] { return account.notifier->state().subscriptionStatus == SubscriptionStatus::active; },
            30'000));
        EXPECT_TRUE(waitUntil([&] { return profiles.size() == profilesBefore + 1; }, 30'000));
        ASSERT_TRUE(account.notifier->state().userInfo.has_value());
        EXPECT_EQ(account.notifier->state().userInfo->value("plan_id", json()), json(1))
            << account.notifier->state().userInfo->dump();
    }

    // One client configuration for the process: what the login page fetched
    // is the name the dashboard shows, and the logout's clearing takes it
    // from both.
    AccountServices &accountPages = AccountPageServices::current();
    runTask(accountPages.refreshAppConfig(panel.baseUrl()), 20'000);
    const DashboardServices dashboard =
        DashboardServices::application(graph.parts(), [](Profile) -> QCoro::Task<> {
            throw std::runtime_error("no profile download in this test");
        });
    EXPECT_EQ(dashboard.page.appName(), QStringLiteral("Kerravo Demo"));
    EXPECT_EQ(runTask(accountPages.slogan(), 5'000),
              std::optional<QString>(QStringLiteral("A local demo panel for trying the client")));
    runTask(account.notifier->logout(), 30'000);
    EXPECT_EQ(dashboard.page.appName(), AppConfigService::defaultAppName);
    EXPECT_EQ(runTask(accountPages.slogan(), 5'000), std::optional<QString>(defaultSlogan));
    settle();
}
