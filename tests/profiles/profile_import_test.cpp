// Subscriptions arriving as app links or from the panel, and the automatic
// update run.

#include "l10n/app_messages.h"
#include "real_core.h"
#include "state/profiles/profile_error.h"
#include "state/profiles/profile_import.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// Drives the importer and the app-link handling against recorded hooks and a clock that the tests
// advance. A Shell keeps the profile list, the profile in force and an event log; the importer
// reads and changes them through its hooks, so a test can compare both the end state and the order
// of the calls. run() pumps the event loop and moves the clock between rounds, which lets pauses
// and time limits pass without real waiting. The two addresses differ in host but not in path, for
// the tests where the host alone decides.
const QString panelSub = QStringLiteral("https://panel.example/api/v1/client/subscribe?token=mine");
const QString otherSub = QStringLiteral("https://other.example/api/v1/client/subscribe?token=theirs");

// The controller and shell around the importer, recorded. Downloads are
// stubbed: what they do is the download tests' matter.
struct Shell {
    ManualClock clock;
    QList<Profile> profiles;
    std::optional<QString> current;
    // One line per recorded hook call, in call order. Tests compare these texts exactly, so a
    // changed wording here means changing the expectations too.
    QStringList events;
    QStringList failingUrls;
    QList<Profile> updated;
    bool answer = true;
    int nextId = 1;
    std::optional<Clock::Duration> hang;
    std::unique_ptr<ProfileImporter> importer;

    // The hooks hold a pointer to this object, so a Shell has to stay where it was built; the
    // tests keep it as a local variable.
    Shell() {
        ProfileImporterHooks h;
        h.profiles = [this] { return profiles; };
        h.setProfiles = [this](QList<Profile> list) { profiles = std::move(list); };
        h.currentProfileId = [this] { return current; };
        h.setCurrentProfileId = [this](const QString &id) {
            current = id;
            events << QStringLiteral("current ") + id;
        };
        h.applyProfile = [this](bool) -> QCoro::Task<> {
            events << QStringLiteral("apply");
            co_return;
        };
        h.applyProfileDebounce = [this](bool) { events << QStringLiteral("apply later"); };
        h.savePreferences = [this]() -> QCoro::Task<> {
            events << QStringLiteral("save");
            co_return;
        };
        h.showProfilesPage = [this] { events << QStringLiteral("profiles page"); };
        h.confirm = [this](QString title, QString text) -> QCoro::Task<bool> {
            events << QStringLiteral("ask %1 | %2").arg(title, text);
            co_return answer;
        };
        h.showMessage = [this](const QString &text) { events << QStringLiteral("message ") + text; };
        h.warn = [this](const QString &text) { events << QStringLiteral("warn ") + text; };
        // The profile is taken by value, so the coroutine has its own copy across the sleep. The
        // captured pointer is in the lambda object and not in the coroutine, so the hook must
        // still exist when a sleeping call goes on. An id already in the list is kept, so a
        // refresh stays the same profile.
        h.update = [this](Profile p) -> QCoro::Task<Profile> {
            events << QStringLiteral("download ") + p.url;
            if (hang && p.url.endsWith(QStringLiteral("slow")))
                co_await clock.sleep(*hang);
            // Checked after the attempt is logged, so a refused download still counts in the event
            // log but never reaches `updated`.
            if (failingUrls.contains(p.url))
                throw ProfileError(QStringLiteral("HTTP 404"));
            // Imports within one millisecond would share the time-based id.
            if (std::none_of(profiles.begin(), profiles.end(),
                             [&](const Profile &q) { return q.id == p.id; }))
                p.id = QString::number(1765800000000 + nextId++);
            p.lastUpdateDate = DateTime::localFromMicros(clock.nowUs());
            updated << p;
            co_return p;
        };
        h.isPanelUrl = [](const QUrl &url) { return url.host() == QLatin1String("panel.example"); };
        importer = std::make_unique<ProfileImporter>(ProfileImporterOptions{h, &clock});
    }

    // Returns a copy of what it appends: a later change has to be made in the list itself. No
    // update date is set, so the update run treats the profile as due, and the label shows up in
    // the warning about a failed update.
    Profile existing(const QString &url, const char *id = "1765800000100") {
        Profile p;
        p.id = QString::fromUtf8(id);
        p.url = url;
        p.label = QStringLiteral("Old");
        profiles.append(p);
        return p;
    }

    // Each round of events moves the test clock by 500 ms, while the 20000 ms limit is real time.
    // The outcome has a value only when the task ended in time and without throwing; what it threw
    // is in the error text.
    template <typename Task> test::Outcome<bool> run(Task task) {
        return test::runCatching(std::move(task), 20000,
                                 [this] { clock.advance(std::chrono::milliseconds(500)); });
    }
};

} // namespace

TEST(AppLinks, OnlyAnInstallLinkWithAWebAddressIsImported) {
    // The address is decoded as a query value: %2B gives a plus sign, a bare plus gives a space.
    // Http and https with a host pass; other schemes, a missing or empty url and an action other
    // than install-config give no address.
    const struct {
        const char *link;
        std::optional<QString> url;
    } cases[] = {
        {"clash://install-config?url=https%3A%2F%2Fpanel.example%2Fsub%3Ftoken%3Da%2Bb",
         QStringLiteral("https://panel.example/sub?token=a+b")},
        {"pelvane://install-config?url=http://x.example/a+b&name=n", QStringLiteral("http://x.example/a b")},
        {"clashmeta://install-config?name=x", std::nullopt},
        {"clash://other?url=https://x.example/", std::nullopt},
        {"clash://install-config?url=file:///etc/passwd", std::nullopt},
        {"clash://install-config?url=javascript:alert(1)", std::nullopt},
        {"clash://install-config?url=smb://host/share", std::nullopt},
        {"clash://install-config?url=http://", std::nullopt},
        {"clash://install-config?url=", std::nullopt},
        {"not a link", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(installConfigUrl(QString::fromUtf8(c.link)), c.url) << c.link;

    LinkManager links;
    QStringList logged;
    QStringList imported;
    links.log = [&](const QString &line) { logged << line; };
    links.onAppLink(
        QStringLiteral("clash://install-config?url=https%3A%2F%2Fpanel.example%2Fsub%3Ftoken%3Dsecret"),
        [&](const QString &url) { imported << url; });
    links.onAppLink(QStringLiteral("clash://install-config?name=x"),
                    [&](const QString &url) { imported << url; });
    EXPECT_EQ(imported, QStringList{"https://panel.example/sub?token=secret"});
    // The log keeps the host and masks what follows it, so the token stays out. With no address to
    // show, the whole query is dropped, name included.
    EXPECT_EQ(logged, (QStringList{"onAppLink: clash://install-config?url=https://panel.example/***",
                                   "onAppLink: clash://install-config"}));

    int cancelled = 0;
    // Setting a second subscription cancels the first, which gives 1. The first cancel below then
    // ends the second one, which gives 2, and repeating it finds nothing left to cancel.
    links.setSubscription([&] { ++cancelled; });
    links.setSubscription([&] { ++cancelled; });
    EXPECT_EQ(cancelled, 1);
    links.cancelSubscription();
    links.cancelSubscription();
    EXPECT_EQ(cancelled, 2);
    EXPECT_FALSE(links.isListening());
}

TEST(AppLinks, TheUserIsAskedWithTheHostAndAKnownUrlUpdatesItsProfile) {
    Shell shell;
    const Profile old = shell.existing(otherSub);
    ASSERT_TRUE(shell.run(shell.importer->onInstallConfigLink(otherSub)).value);
    EXPECT_EQ(shell.events.first(),
              QStringLiteral(
                  "ask UpdateProfile | This subscription already exists. Update its nodes?\nother.example"));
    ASSERT_EQ(shell.profiles.size(), 1);
    EXPECT_EQ(shell.profiles[0].autoUpdateDuration, std::chrono::seconds(600));
    EXPECT_TRUE(shell.profiles[0].autoUpdate);
    EXPECT_EQ(shell.profiles[0].id, old.id);

    shell.events.clear();
    shell.answer = false;
    ASSERT_TRUE(
        shell.run(shell.importer->onInstallConfigLink(QStringLiteral("https://new.example/s"))).value);
    // The whole log is compared, so a refusal is shown to open no page, download nothing and save
    // nothing.
    EXPECT_EQ(
        shell.events,
        QStringList{"ask AddProfile | A subscription link was found. Add this subscription?\nnew.example"});
    EXPECT_EQ(shell.profiles.size(), 1);

    // Confirmed, a new URL is imported and, with no profile in force, applied.
    shell.profiles.clear();
    shell.events.clear();
    shell.answer = true;
    ASSERT_TRUE(
        shell.run(shell.importer->onInstallConfigLink(QStringLiteral("https://new.example/s"))).value);
    ASSERT_EQ(shell.profiles.size(), 1);
    EXPECT_EQ(shell.profiles[0].autoUpdateDuration, std::chrono::seconds(600));
    // Past the question, the order is fixed: the page opens before the download, and the new
    // profile is made current before it is applied and the preferences are saved.
    EXPECT_EQ(shell.events.mid(1), (QStringList{"profiles page", "download https://new.example/s",
                                                "current " + shell.profiles[0].id, "apply", "save"}));
}

TEST(AppLinks, OnlyThePanelsOwnSubscriptionTakesOverTheProfileInForce) {
    Shell shell;
    const Profile inForce = shell.existing(QStringLiteral("https://first.example/s"));
    shell.current = inForce.id;
    // Its path says "/api/v1/", but the host is not the panel's.
    ASSERT_TRUE(shell.run(shell.importer->addProfileFromUrl(otherSub, std::chrono::seconds(600))).value);
    EXPECT_EQ(shell.profiles.size(), 2);
    EXPECT_EQ(shell.current, inForce.id);
    EXPECT_FALSE(shell.events.contains(QStringLiteral("apply")));

    ASSERT_TRUE(shell.run(shell.importer->addProfileFromUrl(panelSub, std::chrono::seconds(300))).value);
    EXPECT_EQ(shell.profiles.size(), 3);
    EXPECT_EQ(shell.current, shell.profiles.back().id);
    EXPECT_TRUE(shell.events.contains(QStringLiteral("apply")));
}

TEST(PanelImport, AKnownUrlIsRefreshedAndAFailedRefreshIsReportedNotDuplicated) {
    Shell shell;
    const Profile old = shell.existing(panelSub);
    // With the last argument set, the import counts as the panel's: the profiles page is not
    // opened, and further down a failure becomes the task's error.
    ASSERT_TRUE(
        shell.run(shell.importer->addProfileFromUrl(panelSub, std::chrono::seconds(300), true)).value);
    ASSERT_EQ(shell.profiles.size(), 1);
    EXPECT_EQ(shell.profiles[0].autoUpdateDuration, std::chrono::seconds(300));
    EXPECT_EQ(shell.current, old.id);
    EXPECT_FALSE(shell.events.contains(QStringLiteral("profiles page")));
    EXPECT_TRUE(shell.events.contains(QStringLiteral("apply")));

    // The refresh fails: its error is the result and no second profile appears.
    shell.failingUrls = {panelSub};
    const auto failed =
        shell.run(shell.importer->addProfileFromUrl(panelSub, std::chrono::seconds(300), true));
    // For a known URL the download's own error text is passed on; for a new one below, the panel's
    // import gives the general message instead.
    EXPECT_EQ(failed.error, QStringLiteral("HTTP 404"));
    EXPECT_EQ(shell.profiles.size(), 1);

    // A new URL whose download fails: the panel's import fails, a user's ends quietly after the message.
    const QString fresh = QStringLiteral("https://panel.example/api/v1/client/subscribe?token=new");
    shell.failingUrls = {fresh};
    shell.events.clear();
    EXPECT_EQ(shell.run(shell.importer->addProfileFromUrl(fresh, std::chrono::seconds(300), true)).error,
              appMessages().subscriptionDownloadFailed());
    // The same failure without that last argument ends as a success for the caller, and no profile
    // is kept.
    const auto quiet = shell.run(shell.importer->addProfileFromUrl(fresh, std::chrono::seconds(600)));
    EXPECT_TRUE(quiet.value);
    EXPECT_TRUE(shell.events.contains(QStringLiteral("message HTTP 404")));
    EXPECT_TRUE(shell.events.contains(QStringLiteral("warn addProfile ===> HTTP 404")));
    EXPECT_EQ(shell.profiles.size(), 1);
}

TEST(AutoUpdate, DueProfilesAreUpdatedInTurnAndOneFailureStopsNothing) {
    Shell shell;
    Profile a = shell.existing(QStringLiteral("https://a.example/s"), "1765800000201");
    Profile b = shell.existing(QStringLiteral("https://b.example/s"), "1765800000202");
    Profile c = shell.existing(QStringLiteral("https://c.example/s"), "1765800000203");
    Profile off = shell.existing(QStringLiteral("https://off.example/s"), "1765800000204");
    shell.profiles.last().autoUpdate = false;
    Profile noUrl = shell.existing(QString(), "1765800000205");
    Profile fresh = shell.existing(QStringLiteral("https://fresh.example/s"), "1765800000206");
    // Dated now, so its interval has not passed and the run skips it.
    shell.profiles.last().lastUpdateDate = DateTime::localFromMicros(shell.clock.nowUs());
    shell.current = c.id;
    shell.failingUrls = {b.url};

    ASSERT_TRUE(shell.run(shell.importer->autoUpdateProfiles()).value);
    ASSERT_EQ(shell.updated.size(), 2);
    EXPECT_EQ(shell.updated[0].id, a.id);
    EXPECT_EQ(shell.updated[1].id, c.id);
    // 500 ms after the first; none after the failure.
    EXPECT_EQ(shell.updated[1].lastUpdateDate->microsSinceEpoch -
                  shell.updated[0].lastUpdateDate->microsSinceEpoch,
              500000);
    EXPECT_EQ(shell.events.filter(QStringLiteral("warn")),
              QStringList{"warn [CONTROLLER] 配置 Old 更新失败: HTTP 404"});
    EXPECT_EQ(shell.events.filter(QStringLiteral("download")).size(), 3);
    EXPECT_TRUE(shell.events.contains(QStringLiteral("apply later")));

    // An update past 60 s is left running and the run goes on.
    shell.updated.clear();
    shell.events.clear();
    shell.failingUrls.clear();
    shell.profiles = {};
    shell.existing(QStringLiteral("https://a.example/slow"), "1765800000301");
    shell.existing(QStringLiteral("https://b.example/s"), "1765800000302");
    shell.hang = std::chrono::hours(1);
    const qint64 start = shell.clock.nowUs();
    ASSERT_TRUE(shell.run(shell.importer->autoUpdateProfiles()).value);
    ASSERT_EQ(shell.updated.size(), 1);
    EXPECT_EQ(shell.updated[0].id, QStringLiteral("1765800000302"));
    // 60 s until the slow update is given up, plus the 500 ms pause, which is made here although
    // not after an error: 60500000 µs. The comparison can be exact because the clock moves in
    // steps of 500 ms.
    EXPECT_EQ(shell.updated[0].lastUpdateDate->microsSinceEpoch - start, 60500000);
}
