// The application as main composes it, in each way a user starts it: a first
// start, a start with a remembered sign-in, a sign-out and a new sign-in, and
// a sign-in to an account without a plan. Each start is one run of the real
// start-up path (WindowApp, the interface loaded as main loads it) in a
// process of its own, against the demo panel and the real core, in a private
// home; the run drives the account as the pages do and reports what it saw.

#include "app/panel_graph.h"
#include "app/platform_startup.h"
#include "app/window_app.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "l10n/app_messages.h"
#include "platform/render_manager.h"
#include "platform/web_view_env.h"
#include "runtime/background/minimised_window_watcher.h"
#include "runtime/timer_coordinator.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "ui/pages/account/account_services.h"
#include "ui/pages/account/account_session.h"
#include "ui/pages/account/register_page_state.h"
#include "ui/pages/dashboard/dashboard_page_state.h"
#include "ui/shell/message_manager.h"
#include "ui/shell/window_render_pause.h"
#include "ui/widgets/panel_parts.h"
#include "ui/widgets/snack.h"

#include "support/panel_account.h"
#include "support/panel_process.h"
#include "support/private_desktop.h"
#include "support/qml_smoke.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace kerravo;

namespace {

const QString planlessEmail = QStringLiteral("noplan@kerravo.test");
const QString planlessPassword = QStringLiteral("noplan12345");

// ---- One run of the client, in this process ----

class Run {
public:
    explicit Run(WindowApp &client) : client_(client) {}

    void check(bool ok, const char *what, const QString &detail = {}) {
        std::printf("[COMPOSITION] %s: %s%s%s\n", ok ? "ok" : "FAILED", what, detail.isEmpty() ? "" : " — ",
                    detail.toUtf8().constData());
        std::fflush(stdout);
        if (!ok)
            ++failures_;
    }
    int failures() const { return failures_; }

    AccountSession &session() { return PageServices<AccountServices>::current().sessionRef(); }

    bool signIn(const QString &email, const QString &password) {
        const auto result = test::runTask(session().login(email, password), 60000);
        return result && result->success;
    }
    bool signedIn() { return session().state().isLoggedIn; }

    // The controller's start-up ran to its end (after the first frame).
    bool started() {
        return test::waitUntil(
            [] {
                ProviderContainer *p = ProviderContainer::current();
                return p && p->initProvider().state();
            },
            120000);
    }

    // The render manager the window's out-of-sight events reach holds back
    // this window's frames, and lets them through again.
    bool renderPauseHoldsTheWindow() {
        RenderManager *render = RenderManager::current();
        QQuickWindow *window = client_.window();
        auto *pause = window ? window->findChild<WindowRenderPause *>() : nullptr;
        if (!render || !pause)
            return false;
        render->pause();
        const bool held = pause->paused();
        render->resumeNow();
        return held && !pause->paused();
    }

    bool backgroundManagerRunning() {
        return test::waitUntil([] { return MinimisedWindowWatcher::instance().isInitialized(); }, 60000);
    }

    // The background manager's window-state check is registered and has run
    // on the coordinator's tick (every 30 s).
    bool windowStateCheckRuns() {
        const QString key = MinimisedWindowWatcher::kOwner + QStringLiteral(".stateCheck");
        TimerCoordinator &timers = TimerCoordinator::instance();
        if (!test::waitUntil([&] { return timers.isRegistered(key); }, 60000)) {
            check(false, "the window-state check",
                  QStringLiteral("not registered: ") + timers.keys().join(' '));
            return false;
        }
        return test::waitUntil([&] { return timers.executionCount(key) > 0; }, 90000);
    }

    // The side sheets of the proxies and connections pages as the window opens
    // them: each with its title in the language on screen and in the next one
    // the user chooses, closed by its arrow when it has actions, by its own
    // button otherwise.
    void sheetsShowTheirTitlesInTwoLanguages(const char *when) {
        QQuickWindow *window = client_.window();
        QQuickItem *home = nullptr;
        test::waitUntil(
            [&] {
                QQuickItem *stack =
                    window ? window->findChild<QQuickItem *>(QStringLiteral("routerStack")) : nullptr;
                home = stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
                return home && home->objectName() == QLatin1String("homeFrame");
            },
            60000);
        if (!home || home->objectName() != QLatin1String("homeFrame")) {
            check(false, when, QStringLiteral("the home frame is on screen"));
            return;
        }
        // A window wide enough for the desktop's side bar, which holds the
        // connections too.
        window->resize(1280, 800);
        const auto connectionDetail = [] { return appMessages().details(appMessages().connection()); };
        struct Case {
            const char *page;
            const char *opener;
            std::function<QString()> title;
            QString english;
            QString chinese;
            bool hasActions;
        } cases[] = {
            {"proxies", "openSettings", {}, QStringLiteral("Settings"), QStringLiteral("设置"), false},
            {"proxies", "openProviders", {}, QStringLiteral("Providers"), QStringLiteral("提供者"), true},
            {"connections", "openDetail", connectionDetail, {}, {}, false},
        };
        for (Case &c : cases) {
            const QString what = QString::fromLatin1(c.opener) + QStringLiteral(": ");
            QQuickItem *entry = nullptr;
            // The proxies entry comes with the profile's first groups.
            test::waitUntil(
                [&] {
                    entry = test::findItem(home, QStringLiteral("nav_") + QLatin1String(c.page));
                    return entry && entry->isVisible();
                },
                60000);
            if (!entry) {
                check(false, when, what + QStringLiteral("no side-bar entry ") + QLatin1String(c.page));
                continue;
            }
            QMetaObject::invokeMethod(entry, "clicked");
            QQuickItem *page = nullptr;
            test::waitUntil(
                [&] {
                    QQuickItem *stack =
                        test::findItem(home, QStringLiteral("pageStack_") + QLatin1String(c.page));
                    if (stack)
                        QMetaObject::invokeMethod(stack, "get", Q_RETURN_ARG(QQuickItem *, page),
                                                  Q_ARG(int, 0));
                    return page && page->isVisible();
                },
                30000);
            if (!page) {
                check(false, when, what + QStringLiteral("the page did not open"));
                continue;
            }
            if (QByteArray(c.opener) == "openDetail")
                QMetaObject::invokeMethod(page, c.opener, Q_ARG(QVariant, 0));
            else
                QMetaObject::invokeMethod(page, c.opener);
            if (c.title)
                c.english = c.title();
            QQuickItem *title = nullptr;
            const bool english = test::waitUntil(
                [&] {
                    title = openSheetTitle(window);
                    return title && title->property("text").toString() == c.english;
                },
                30000);
            check(english, when,
                  what + QStringLiteral("the title in English: ") +
                      (title ? title->property("text").toString() : QStringLiteral("no sheet")));
            if (!title)
                continue;
            chooseLocale(QStringLiteral("zh_CN"));
            if (c.title) {
                test::waitUntil([&] { return c.title() != c.english; }, 30000);
                c.chinese = c.title();
            }
            const bool chinese =
                !c.chinese.isEmpty() && c.chinese != c.english &&
                test::waitUntil([&] { return title->property("text").toString() == c.chinese; }, 30000);
            check(chinese, when,
                  what + QStringLiteral("the title in Chinese: ") + title->property("text").toString());
            chooseLocale(std::nullopt);
            test::waitUntil([&] { return title->property("text").toString() == c.english; }, 30000);

            QQuickItem *bar = title->parentItem();
            QQuickItem *back = test::findItem(bar, QStringLiteral("sheetBack"));
            QQuickItem *close = test::findItem(bar, QStringLiteral("sheetClose"));
            const bool buttons =
                back && close && back->isVisible() == c.hasActions && close->isVisible() == !c.hasActions;
            check(buttons, when, what + QStringLiteral("the sheet's end button"));
            if (!buttons)
                continue;
            QMetaObject::invokeMethod(c.hasActions ? back : close, "clicked");
            check(test::waitUntil([&] { return openSheetTitle(window) == nullptr; }, 30000), when,
                  what + QStringLiteral("the sheet closes"));
        }
    }

    // An error line of the core reaches the user as an in-app message.
    bool coreErrorShown(const QString &text) {
        CoreEventManager::instance().add(
            CoreEvent{CoreEventType::log, json{{"LogLevel", "error"}, {"Payload", text.toStdString()}}});
        return test::waitUntil(
            [&text] {
                MessageManager *messages = MessageManager::current();
                if (!messages)
                    return false;
                for (const CommonMessage &m : messages->messages())
                    if (m.text == text)
                        return true;
                return false;
            },
            40000);
    }

    // The guest requests of the registration and reset pages reach the panel.
    void guestRequestsReachThePanel(const char *when) {
        const auto config =
            test::runTask(PageServices<AccountServices>::current().fetchRegisterConfig(), 30000);
        check(config && config->emailCodeRequired, when, QStringLiteral("the registration asks for a code"));
        const auto code = test::runTask(session().sendEmailCode(test::demoEmail), 30000);
        check(code && code->success, when, QStringLiteral("Get Code: ") + (code ? code->message : QString()));
    }

    // The registration page as the login page opens it, in the window: a
    // panel that wants e-mail codes shows the code field, and "Get Code" sends.
    void registrationPageAsksForACodeAndSendsIt(const char *when) {
        QQmlComponent component(&client_.engine(),
                                QUrl(QStringLiteral("qrc:/Kerravo/Ui/pages/account/RegisterPage.qml")));
        std::unique_ptr<QObject> page(component.create());
        auto *item = qobject_cast<QQuickItem *>(page.get());
        if (!item || !client_.window()) {
            check(false, when, QStringLiteral("the registration page: ") + component.errorString());
            return;
        }
        item->setParentItem(client_.window()->contentItem());
        item->setSize(client_.window()->contentItem()->size());
        auto *form = page->findChild<RegisterPageState *>();
        const bool ready = form && test::waitUntil([form] { return !form->isLoadingSuffixes(); }, 30000);
        auto *codeField = page->findChild<QQuickItem *>(QStringLiteral("registerEmailCode"));
        check(ready && form->isEmailCodeRequired() && codeField && codeField->isVisible(), when,
              QStringLiteral("the registration page shows the code field"));
        if (!ready)
            return;
        form->setProperty("localPart", QStringLiteral("newcomer"));
        form->sendEmailCode();
        check(test::waitUntil([form] { return form->countdown() > 0; }, 30000), when,
              QStringLiteral("the registration page's Get Code sends"));
    }

    // The page families reach the panel through one graph of services, made
    // once when the application is composed: every service is there, and a
    // sign-out and a new sign-in keep the same instances.
    bool onePanelGraph() {
        const PanelServices now = client_.startup().panel().services();
        const auto members = [](const PanelServices &g) {
            return std::vector<const void *>{g.notifier, g.plans,   g.orders,  g.subscriptions, g.userInfo,
                                             g.updates,  g.invites, g.notices, g.tickets};
        };
        const std::vector<const void *> seen = members(now);
        if (std::find(seen.begin(), seen.end(), nullptr) != seen.end())
            return false;
        if (!firstGraph_)
            firstGraph_ = seen;
        return *firstGraph_ == seen;
    }

    // The dashboard's page state, looked for along the window's items (pages
    // made by views are not always QObject children of the window).
    static DashboardPageState *findDashboard(QQuickItem *item) {
        if (!item)
            return nullptr;
        if (auto *state = item->findChild<DashboardPageState *>(QString(), Qt::FindDirectChildrenOnly))
            return state;
        for (QQuickItem *child : item->childItems())
            if (DashboardPageState *state = findDashboard(child))
                return state;
        return nullptr;
    }

    DashboardPageState *dashboard() {
        DashboardPageState *found = nullptr;
        test::waitUntil(
            [&] {
                if (QQuickWindow *window = client_.window())
                    found = findDashboard(window->contentItem());
                return found != nullptr;
            },
            60000);
        check(found != nullptr, "the dashboard page exists");
        return found;
    }

    // The acceleration switch of a signed-in account without a plan asks the
    // user to subscribe.
    bool subscribePromptForAPlanlessAccount() {
        DashboardPageState *page = dashboard();
        if (!page)
            return false;
        const QString prompt = appMessages().pleaseSubscribeFirst();
        bool prompted = false;
        QObject::connect(&SnackHub::instance(), &SnackHub::posted, page,
                         [&prompted, prompt](QObject *, const Snack &snack) {
                             if (snack.text == prompt)
                                 prompted = true;
                         });
        // The subscription figures arrive after the sign-in: the check is made again until then.
        const bool asked = test::waitUntil(
            [&] {
                if (!prompted && session().state().subscriptionInfo.is_object())
                    page->toggleProxy();
                return prompted;
            },
            60000);
        if (!asked)
            check(false, "the subscription the switch read",
                  QString::fromStdString(session().state().subscriptionInfo.dump()));
        return asked;
    }

    // The title of the side sheet on screen, if one is.
    static QQuickItem *openSheetTitle(QQuickWindow *window) {
        QQuickItem *open = nullptr;
        for (QQuickItem *title :
             window->contentItem()->findChildren<QQuickItem *>(QStringLiteral("sheetTitle")))
            if (title->isVisible())
                open = title;
        return open;
    }

    // The language as the settings page chooses it (none: the system's).
    static void chooseLocale(std::optional<QString> locale) {
        ProviderContainer::current()->appSettingProvider().updateState([&locale](AppSettingProps props) {
            props.locale = locale;
            return props;
        });
    }

    // Ends the run as the user's exit would: settings saved, the core stopped.
    void end() {
        test::runTask(GlobalState::instance().savePreferences(), 20000);
        test::runTask(CoreController::instance().destroy(), 20000);
    }

private:
    WindowApp &client_;
    int failures_ = 0;
    std::optional<std::vector<const void *>> firstGraph_;
};

// The profile files of a profile nobody stores: the start's clean-up removes them.
QString seedOrphan() {
    const QString profiles = QDir::home().filePath(QStringLiteral(".local/share/Kerravo/profiles"));
    QDir().mkpath(profiles);
    const QString orphan = QDir(profiles).filePath(QStringLiteral("999.yaml"));
    QFile file(orphan);
    if (file.open(QIODevice::WriteOnly))
        file.write("proxies: []\n");
    return orphan;
}

void firstStart(Run &run, const QString &orphan) {
    run.check(run.started(), "first start: the controller's start-up ran");
    run.check(run.renderPauseHoldsTheWindow(), "first start: the render manager pauses the window");
    run.check(!run.signedIn(), "first start: nobody is signed in");
    run.check(test::waitUntil([&] { return !QFile::exists(orphan); }, 60000),
              "first start: the store clean-up removed a profile file nobody owns");
    run.guestRequestsReachThePanel("first start: guest requests");
    run.check(run.signIn(test::demoEmail, test::demoPassword), "first start: the sign-in");
    run.check(run.backgroundManagerRunning(), "first start: the background manager runs after the sign-in");
    run.check(run.onePanelGraph(), "first start: the page families share one panel graph");
}

void rememberedSignIn(Run &run) {
    run.check(run.started(), "remembered sign-in: the controller's start-up ran");
    run.check(test::waitUntil([&] { return run.signedIn(); }, 60000),
              "remembered sign-in: signed in at start");
    run.check(run.backgroundManagerRunning(), "remembered sign-in: the background manager runs");
    run.check(run.onePanelGraph(), "remembered sign-in: the page families share one panel graph");
    run.check(run.coreErrorShown(QStringLiteral("composition: the core failed to open a listener")),
              "remembered sign-in: a core error is shown");
    run.sheetsShowTheirTitlesInTwoLanguages("remembered sign-in: side sheets");
    run.check(run.windowStateCheckRuns(),
              "remembered sign-in: the background manager's 30 s window check runs");

    test::runTask(run.session().logout(), 30000);
    run.check(test::waitUntil([&] { return !run.signedIn(); }, 30000), "sign-out: signed out");
    run.guestRequestsReachThePanel("after a sign-out: guest requests");
    run.registrationPageAsksForACodeAndSendsIt("after a sign-out: the registration page");
    run.check(run.signIn(test::demoEmail, test::demoPassword), "a new sign-in after the sign-out");
    run.check(run.backgroundManagerRunning(), "a new sign-in: the background manager runs");
    run.check(run.onePanelGraph(), "a new sign-in: the same panel graph as before the sign-out");
}

void planlessAccount(Run &run) {
    run.check(run.started(), "plan-less account: the controller's start-up ran");
    run.check(run.signIn(planlessEmail, planlessPassword), "plan-less account: the sign-in");
    run.check(run.subscribePromptForAPlanlessAccount(), "plan-less account: the switch asks to subscribe");
}

int runStage(int argc, char **argv, const QString &stage) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    WebViewEnv::prepareProcess();
    QApplication app(argc, argv);
    holdTerminationSignals();
    // Seeded before the start, whose store clean-up is to remove it.
    const QString orphan = stage == QLatin1String("first") ? seedOrphan() : QString();
    WindowApp client;
    if (const std::optional<int> end = client.start()) {
        std::printf("[COMPOSITION] FAILED: the start ended with %d\n", *end);
        return 100;
    }
    enterEventLoop();
    Run run(client);
    if (stage == QLatin1String("first"))
        firstStart(run, orphan);
    else if (stage == QLatin1String("remembered"))
        rememberedSignIn(run);
    else if (stage == QLatin1String("planless"))
        planlessAccount(run);
    else
        run.check(false, "a known stage", stage);
    run.end();
    std::fflush(stdout);
    // What the run leaves behind is the process's: it ends here.
    std::_Exit(run.failures());
}

// ---- The tests: each start a process of its own ----

struct Client {
    QTemporaryDir home;
    QByteArray output;

    int run(const QString &stage, const QString &panelUrl) {
        QProcessEnvironment env = test::privateDesktopEnvironment(home.path());
        env.insert(QStringLiteral("KERRAVO_PANEL_URL"), panelUrl);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.insert(QStringLiteral("KERRAVO_COMPOSITION_STAGE"), stage);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationFilePath(), {});
        if (!process.waitForStarted(10000))
            return -1;
        test::waitUntil(
            [&] {
                output += process.readAll();
                return process.state() == QProcess::NotRunning;
            },
            280000);
        output += process.readAll();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            return -2;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    }
};

QByteArray panelState() {
    json users = json::parse(test::demoPanelState().toStdString())["users"];
    json planless = users.at(0);
    planless["id"] = 9001;
    planless["email"] = planlessEmail.toStdString();
    planless["password"] = planlessPassword.toStdString();
    planless["plan_id"] = nullptr;
    planless["expired_at"] = nullptr;
    planless["transfer_enable"] = 0;
    planless["u"] = 0;
    planless["d"] = 0;
    users.push_back(planless);
    return test::demoPanelState(json{{"users", users}});
}

// One start of the client in `client`'s home: every check passed, the last one
// (`lastCheck`) reached.
void expectStart(Client &client, const test::PanelProcess &panel, const char *stage, const char *lastCheck) {
    EXPECT_EQ(client.run(QString::fromLatin1(stage), panel.baseUrl()), 0) << client.output.constData();
    EXPECT_TRUE(client.output.contains(QByteArray("[COMPOSITION] ok: ") + lastCheck))
        << client.output.constData();
    client.output.clear();
}

TEST(Composition, FirstStartThenARememberedSignInASignOutAndANewSignIn) {
    test::PanelProcess panel;
    ASSERT_TRUE(panel.start(QStringLiteral("xboard"), panelState()));
    Client client;
    ASSERT_TRUE(client.home.isValid());
    expectStart(client, panel, "first", "first start: the background manager runs");
    expectStart(client, panel, "remembered", "a new sign-in: the background manager runs");
}

TEST(Composition, APlanlessAccountIsAskedToSubscribe) {
    test::PanelProcess panel;
    ASSERT_TRUE(panel.start(QStringLiteral("xboard"), panelState()));
    Client client;
    ASSERT_TRUE(client.home.isValid());
    expectStart(client, panel, "planless", "plan-less account: the switch asks to subscribe");
}

} // namespace

int main(int argc, char **argv) {
    const QString stage = qEnvironmentVariable("KERRAVO_COMPOSITION_STAGE");
    if (!stage.isEmpty())
        return runStage(argc, argv, stage);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
