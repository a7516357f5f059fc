/*
 * Drives the connections, requests, logs, log viewer and resources pages without a window and
 * checks what they show and hand out. The Pages fixture builds real providers over a manual clock
 * and a temporary folder, then installs fake services that record copies, shares, tips and closed
 * connections. A test puts data into a provider or queues an answer, advances the clock, calls
 * settle() and compares rows, counters or records. Advancing the clock and running the event loop
 * are separate steps, and timed updates need both, in that order. The override is taken back in
 * TearDown, while the objects its handlers point at still exist.
 */
#include "l10n/app_messages.h"
#include "l10n/message_lookup.h"
#include "runtime/diagnostic_logger.h"
#include "runtime/simple_logger.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"
#include "support/quiet_services.h"
#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/traffic/connections_view_state.h"
#include "ui/pages/traffic/log_viewer_page.h"
#include "ui/pages/traffic/logs_view_state.h"
#include "ui/pages/traffic/requests_view_state.h"
#include "ui/pages/traffic/resources_view_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace std::chrono_literals;

namespace {

// Runs the event loop several times, so that work queued by earlier work also gets its turn. It
// does not move the manual clock: a timed step needs clock.advance() first.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The endpoint is the same for every tracker made here, so rows differ by id and chains alone. A
// test that filters must therefore tell its rows apart through the chains.
TrackerInfo tracker(const QString &id, QStringList chains = {"DIRECT"}) {
    TrackerInfo t;
    t.id = id;
    t.metadata.network = "tcp";
    t.metadata.destinationIP = "127.0.0.1";
    t.metadata.destinationPort = "80";
    t.chains = std::move(chains);
    return t;
}

// The pages' world: providers on a manual clock, and services that record
// what the pages hand out.
struct Pages : ::testing::Test {
    // Stays the first member: preferences, diagnostic and home build their paths from it in their
    // initializers, and members are initialized in the order of declaration. It is also destroyed
    // last, so the folder outlives whatever uses it.
    QTemporaryDir dir;
    // Declared before the debouncer, throttler, state and logger because these take its address
    // when they are built.
    ManualClock clock;
    Debouncer debouncer{&clock};
    Throttler throttler{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    // Held by pointer because it is built in SetUp, after gs has received its config and app
    // state.
    std::unique_ptr<ProviderContainer> providers;
    DiagnosticLogger diagnostic{DiagnosticLogger::Options{&clock, nullptr, dir.filePath("documents")}};

    // Answers of the connections fetch, taken in order; an absent one is
    // "not a JSON object", a thrown one an unreadable answer.
    QList<std::variant<std::optional<QList<TrackerInfo>>, QString>> answers;
    // Counts fetches started, including those that end in an exception or without a list.
    int fetches = 0;
    QStringList closed;
    int closedAll = 0;
    QStringList copied, tips, messages;
    struct Shared {
        QString text, subject;
    };
    QList<Shared> sharedTexts, sharedFiles;
    // The answer to the clear confirmation. It starts as a refusal, so a test has to agree
    // explicitly before anything is deleted.
    bool confirm = false;
    QString geoAnswer;
    QList<UpdateGeoDataParams> geoCalls;
    QString home = dir.filePath("home");

    // The language is loaded first because the dialog handler below recognises the confirmation by
    // its translated title, and the tests compare English texts.
    void SetUp() override {
        MessageLookup().load(QStringLiteral("en"));
        gs.setConfig(Config{});
        gs.setAppState(AppState{});
        providers = std::make_unique<ProviderContainer>(gs, &clock);
        QDir().mkpath(home);
        // A tip is kept as "title: message" (it offers Cancel too); the
        // clear confirmation answers `confirm`.
        TrafficServices s = test::quiet<TrafficServices>();
        // The parameters are taken by value, so they live in the coroutine's own frame. The
        // captured this stays in the closure, which has to outlive a running task.
        s.showDialog = [this](QString, QVariantMap properties) -> QCoro::Task<QVariant> {
            if (properties.value("title").toString() == appMessages().logClearTitle())
                co_return QVariant(confirm);
            // Whatever is not the clear confirmation is taken for a tip, so an unexpected dialog
            // turns up in tips, where the tests compare texts or counts.
            EXPECT_TRUE(properties.value("cancelable").toBool());
            tips << properties.value("title").toString() + ": " + properties.value("message").toString();
            co_return QVariant();
        };
        s.clock = &clock;
        s.throttler = &throttler;
        // A bare pointer: the fixture keeps ownership, and the container has to exist before this
        // line.
        s.providers = providers.get();
        s.diagnostic = &diagnostic;
        s.fetchConnections = [this]() -> QCoro::Task<std::optional<QList<TrackerInfo>>> {
            // Counted before the answer is chosen, so a fetch that throws is seen by the tests
            // too.
            ++fetches;
            // With no answer queued the fetch gives nullopt, which leaves the shown list as it
            // was. A test can thus let the poll run on without preparing further answers.
            if (answers.isEmpty())
                co_return std::nullopt;
            auto next = answers.takeFirst();
            // The text alternative becomes an exception inside the coroutine, so it reaches the
            // page when the page awaits the task and not at the call itself.
            if (auto *error = std::get_if<QString>(&next))
                throw std::runtime_error(error->toStdString());
            co_return std::get<0>(next);
        };
        s.closeConnection = [this](const QString &id) { closed << id; };
        s.closeConnections = [this] { ++closedAll; };
        s.updateGeoData = [this](UpdateGeoDataParams params) -> QCoro::Task<QString> {
            geoCalls << params;
            co_return geoAnswer;
        };
        s.homeDir = [this] { return home; };
        s.downloadDir = [this] { return dir.filePath("downloads"); };
        s.copyText = [this](const QString &text) { copied << text; };
        s.shareText = [this](const QString &text, const QString &subject) {
            sharedTexts << Shared{text, subject};
            return QString();
        };
        // The content is read during the call, so the record stays valid whatever happens to the
        // shared file afterwards.
        s.shareFile = [this](const QString &path, const QString &subject, const QString &) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            sharedFiles << Shared{QString::fromUtf8(f.readAll()), subject};
            return QString();
        };
        s.showMessage = [this](const QString &text) { messages << text; };
        // Goes to the real provider, so a test can read the busy state from loadingProvider() as
        // the rest of the program would.
        s.setLoading = [this](bool on) { providers->loadingProvider().setValue(on); };
        s.diagnosticLog = [this](const QString &tag, const QString &message, bool error) {
            diagnostic.log(tag, message, error ? DiagnosticLogLevel::error : DiagnosticLogLevel::info);
        };
        s.appLog = [](const QString &, const QString &) {};
        // Comes after the handlers are filled in. The tests build their pages in their own bodies,
        // after SetUp, and so find these services in place.
        installed.emplace(s);
    }
    // Takes the override back before the fixture's members are destroyed, since the handlers reach
    // those members through this.
    void TearDown() override { installed.reset(); }
    std::optional<PageServices<TrafficServices>::Override> installed;

    // Keeps the order of the model, so comparing with a list of ids checks the sorting as well as
    // the content.
    QStringList rowIds(TrackerPageState &page) {
        QStringList ids;
        for (const auto &t : page.rows()->rows())
            ids << t.id;
        return ids;
    }
};

} // namespace

TEST_F(Pages, ConnectionsPollKeepsTheListOnAnAnswerThatIsNoObjectAndAlwaysRearms) {
    answers << std::optional<QList<TrackerInfo>>(QList<TrackerInfo>{tracker("a"), tracker("b")});
    answers << std::optional<QList<TrackerInfo>>(); // not a JSON object
    answers << QString("an entry of the core's connections is not an object");
    answers << std::optional<QList<TrackerInfo>>(QList<TrackerInfo>{tracker("b")});
    ConnectionsViewState page;
    page.setUp();
    EXPECT_EQ(fetches, 0); // the first fetch comes after the first frame
    // Takes the first queued answer. The other three are used up one by one by the polls below.
    settle();
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(rowIds(page), (QStringList{"a", "b"}));
    EXPECT_TRUE(page.pollArmed());

    // Fetches follow each other a second apart, never overlapping.
    clock.advance(999ms);
    settle();
    EXPECT_EQ(fetches, 1);
    clock.advance(1ms);
    settle();
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(rowIds(page), (QStringList{"a", "b"})); // no change
    EXPECT_TRUE(page.pollArmed());
    clock.advance(1s);
    settle();
    // The third answer throws, yet the rows stay and the poll is armed again. Without the rearming
    // one bad answer would stop the updates until the page is shown anew.
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(rowIds(page), (QStringList{"a", "b"})); // no change
    EXPECT_TRUE(page.pollArmed());
    clock.advance(1s);
    settle();
    EXPECT_EQ(fetches, 4);
    // The fourth answer is a proper list without "a", so now the row goes: a valid answer replaces
    // the list, while a failed one keeps it.
    EXPECT_EQ(rowIds(page), (QStringList{"b"}));

    // Off screen the poll rests; back on screen it fetches at once.
    page.setShown(false);
    EXPECT_FALSE(page.pollArmed());
    // Long enough for five polls at the pace of one a second, so an unchanged count shows that the
    // timer really rests.
    clock.advance(5s);
    settle();
    EXPECT_EQ(fetches, 4);
    page.setShown(true);
    settle();
    EXPECT_EQ(fetches, 5);

    // Disposing has to disarm the poll, or a timer would later call into a page that is gone.
    page.dispose();
    EXPECT_FALSE(page.pollArmed());
    clock.advance(5s);
    settle();
    EXPECT_EQ(fetches, 5);
}

TEST_F(Pages, ClosingConnectionsGoesThroughTheCoreAndFetchesAtOnce) {
    answers << std::optional<QList<TrackerInfo>>(QList<TrackerInfo>{tracker("a"), tracker("b")});
    ConnectionsViewState page;
    page.setUp();
    settle();
    // Queued before closeOne(), because the close triggers a fetch at once. With an empty queue
    // that fetch would give nullopt and "a" would stay in the list.
    answers << std::optional<QList<TrackerInfo>>(QList<TrackerInfo>{tracker("b")});
    page.closeOne("a");
    settle();
    EXPECT_EQ(closed, QStringList{"a"});
    // The clock has not moved since setUp(), so the second fetch can come from the close alone and
    // not from the one-second poll.
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(rowIds(page), QStringList{"b"});
    answers << std::optional<QList<TrackerInfo>>(QList<TrackerInfo>{});
    page.closeAll();
    settle();
    EXPECT_EQ(closedAll, 1);
    EXPECT_EQ(page.shownCount(), 0);
    EXPECT_EQ(page.emptyText(), "No Connections at the moment");
    EXPECT_EQ(page.detailTitle(), "Connection details");
}

TEST_F(Pages, ConnectionsFilterByQueryAndKeywordsAndRowsKeepFixedHeights) {
    answers << std::optional<QList<TrackerInfo>>(
        QList<TrackerInfo>{tracker("a", {"n1", "Proxy"}), tracker("b", {"n2", "Proxy"})});
    ConnectionsViewState page;
    page.setTextHeights({16, 20, 24, 16});
    // The sum that connectionItemHeight() gives for the same heights: 20 + 8 + 8 + 24 + 36 + 32 =
    // 128.
    EXPECT_EQ(page.itemHeight(), 128);
    page.setUp();
    settle();
    page.setKeywords({"n2"});
    EXPECT_EQ(rowIds(page), QStringList{"b"});
    // Keywords and query apply together. With "n2" still set, the query "N1" would leave no row at
    // all.
    page.setKeywords({});
    page.setQuery("N1");
    // The query ignores case: "N1" finds the chain "n1" of the first tracker.
    EXPECT_EQ(rowIds(page), QStringList{"a"});
    // The index counts the shown rows, not the fetched ones: row 0 is "a" because the query has
    // hidden "b".
    const QVariantList detail = page.detailRows(0);
    ASSERT_FALSE(detail.isEmpty());
    // The chains come as a list in the last row, each name on its own, rather than as one joined
    // text.
    EXPECT_EQ(detail.last().toMap()["chainList"].toStringList(), (QStringList{"n1", "Proxy"}));
}

TEST_F(Pages, RequestsFollowTheBufferAtMostOncePerThrottleWindow) {
    RequestsNotifier &buffer = providers->requestsProvider();
    buffer.setValue(BoundedList<TrackerInfo>(100, {tracker("r0")}));
    RequestsViewState page;
    page.setTextHeights({16, 20, 24, 16});
    page.setUp();
    // The rows are there right after setUp(), with neither a clock step nor an event pass: the
    // throttle concerns later changes only.
    EXPECT_EQ(rowIds(page), QStringList{"r0"});
    // The list opens at the top, where the newest are.
    EXPECT_EQ(page.initialOffset(), 0);
    EXPECT_TRUE(page.autoScrollToEnd());

    // Ten changes within 300 ms: one update, with the last list, newest first.
    QStringList expected{"r0"};
    for (int i = 1; i <= 10; ++i) {
        // Works on a copy and sets that as the new state, so the provider sees a new list instead
        // of a silent change to the one it holds.
        BoundedList<TrackerInfo> next = buffer.state().copy();
        next.add(tracker(QString("r%1").arg(i)));
        buffer.setValue(next);
        expected.prepend(QString("r%1").arg(i));
        clock.advance(20ms);
    }
    settle();
    // Ten steps of 20 ms make 200 ms, still inside the window. The 100 ms that follow complete the
    // 300 ms and let the single update through.
    EXPECT_EQ(page.updatesApplied(), 0);
    clock.advance(100ms);
    settle();
    EXPECT_EQ(page.updatesApplied(), 1);
    EXPECT_EQ(rowIds(page), expected);

    // The same items in a new buffer change nothing.
    buffer.setValue(buffer.state().copy());
    clock.advance(300ms);
    settle();
    EXPECT_EQ(page.updatesApplied(), 1);

    page.stopAutoScroll();
    EXPECT_FALSE(page.autoScrollToEnd());
    page.toggleAutoScroll();
    EXPECT_TRUE(page.autoScrollToEnd());

    // A full buffer slides: the new request comes in at the top, the oldest
    // leaves at the bottom, and the rows between keep their place.
    {
        // A reset would make a view lose its place, so the slide has to arrive as separate insert
        // and remove signals, which these spies count.
        QSignalSpy reset(page.rows(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(page.rows(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(page.rows(), &QAbstractItemModel::rowsRemoved);
        // The list holds r0 to r10, eleven entries, so a limit of 11 makes it exactly full and
        // adding r11 pushes r0 out.
        BoundedList<TrackerInfo> full(11, buffer.state().list());
        full.add(tracker("r11"));
        buffer.setValue(full);
        clock.advance(300ms);
        settle();
        expected.prepend("r11");
        expected.removeLast();
        EXPECT_EQ(rowIds(page), expected);
        EXPECT_EQ(reset.size(), 0);
        ASSERT_EQ(inserted.size(), 1);
        // Argument 0 of the row signals is the parent index, argument 1 the first row concerned.
        EXPECT_EQ(inserted.first().at(1).toInt(), 0);
        ASSERT_EQ(removed.size(), 1);
        // Row 10 is the last of the eleven old rows, so the removal happens before the insertion.
        // The other way round r0 would already have moved to row 11.
        EXPECT_EQ(removed.first().at(1).toInt(), 10);
    }

    // Off screen the rows wait; back on screen they show what came meanwhile.
    page.setShown(false);
    {
        BoundedList<TrackerInfo> next = buffer.state().copy();
        next.add(tracker("hidden"));
        buffer.setValue(next);
    }
    clock.advance(300ms);
    settle();
    // Read after the window has passed, so the difference checked below belongs to the return to
    // the screen alone.
    const int before = page.updatesApplied();
    EXPECT_EQ(rowIds(page), expected);
    page.setShown(true);
    settle();
    expected.prepend("hidden");
    expected.removeLast(); // the buffer is full: its oldest left
    EXPECT_EQ(page.updatesApplied(), before + 1);
    EXPECT_EQ(rowIds(page), expected);

    // A change after the page has gone is dropped.
    BoundedList<TrackerInfo> late = buffer.state().copy();
    late.add(tracker("late"));
    // Set while the page is still alive, so that an update is already waiting when dispose() is
    // called. The clock then passes the window to show that it no longer arrives.
    buffer.setValue(late);
    const int applied = page.updatesApplied();
    page.dispose();
    clock.advance(300ms);
    settle();
    EXPECT_EQ(page.updatesApplied(), applied);
}

TEST_F(Pages, LogsRefreshOnceAFterABurstAndKeepTheirPlaceWhenTheBufferSlides) {
    LogsNotifier &buffer = providers->logsProvider();
    buffer.setValue(BoundedList<Log>(3, {{LogLevel::info, "one", "t1"}, {LogLevel::error, "two", "t2"}}));
    LogsViewState page;
    page.setUp();
    EXPECT_EQ(page.shownCount(), 2);
    QSignalSpy reset(page.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(page.rows(), &QAbstractItemModel::rowsRemoved);
    for (int i = 3; i <= 4; ++i) {
        BoundedList<Log> next = buffer.state().copy();
        next.add({LogLevel::error, QString("line %1").arg(i), QString("t%1").arg(i)});
        buffer.setValue(next);
        clock.advance(50ms);
    }
    // The second change came 50 ms after the first. With this step the clock stands 300 ms after
    // that last change, and both appear in one refresh.
    clock.advance(250ms);
    settle();
    EXPECT_EQ(page.refreshesApplied(), 1);
    ASSERT_EQ(page.rows()->rows().size(), 3);
    // Log rows run from oldest to newest, unlike the requests page, which puts the newest first.
    EXPECT_EQ(page.rows()->rows().first().payload, "two");
    // The oldest rows left at the front, new ones came at the back.
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(removed.size(), 1);

    page.onKeywordsUpdate({"error"});
    EXPECT_EQ(page.shownCount(), 3);
    // The three remaining lines are errors, and naming the level twice asks for nothing more than
    // naming it once.
    page.onKeywordsUpdate({"error", "error"});
    EXPECT_EQ(page.shownCount(), 3);
    // A line has one level and has to match every keyword, so two different levels leave nothing.
    page.onKeywordsUpdate({"error", "info"});
    EXPECT_EQ(page.shownCount(), 0);
    EXPECT_EQ(page.emptyText(), "No Logs at the moment");
}

TEST_F(Pages, LogExportWritesEveryKeptLineRedactedWhateverTheFilter) {
    LogsNotifier &buffer = providers->logsProvider();
    buffer.setValue(BoundedList<Log>(
        100, {{LogLevel::info, "fetch https://panel.example/api/v1/client/subscribe?token=sekrit999", "t1"},
              {LogLevel::warning, "second", "t2"}}));
    LogsViewState page;
    page.setUp();
    page.onKeywordsUpdate({"warning"});
    EXPECT_EQ(page.shownCount(), 1);
    // The page does not open the dialog itself: it emits the proposed name and the folder, and the
    // task ends there. The export stays open until saveExportTo() or cancelExport() is called.
    QSignalSpy ask(&page, &LogsViewState::chooseExportFile);
    test::runTask(page.exportLogsTask());
    ASSERT_EQ(ask.size(), 1);
    EXPECT_TRUE(ask[0][0].toString().startsWith("Kerravo_2026-01-01"));
    // The save dialog opens in the downloads folder, made when missing.
    EXPECT_TRUE(QFileInfo(ask[0][1].toUrl().toLocalFile()).isDir())
        << ask[0][1].toUrl().toString().toStdString();
    EXPECT_TRUE(page.exporting());
    // Waiting for the file dialog does not keep the side bar's busy bar running.
    EXPECT_FALSE(providers->loadingProvider().state());
    // The folder "sub" does not exist yet, so saving has to create the missing folders on the way
    // to the file.
    const QString target = dir.filePath("downloads/sub/export.log");
    ASSERT_TRUE(page.saveExportTo(QUrl::fromLocalFile(target)));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Two lines although the filter shows one: the export takes the whole buffer.
    EXPECT_EQ(text.split('\n').size(), 2);
    EXPECT_FALSE(text.contains("sekrit999")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Log(logLevel: LogLevel.warning, payload: second, dateTime: t2)"));
    EXPECT_EQ(tips, QStringList{"tip: Export Success"});

    // A cancelled dialog writes nothing and says nothing; an empty log is an empty file.
    test::runTask(page.exportLogsTask());
    page.cancelExport();
    EXPECT_FALSE(page.exporting());
    EXPECT_EQ(tips.size(), 1);
    buffer.setValue(BoundedList<Log>(100));
    test::runTask(page.exportLogsTask());
    const QString empty = dir.filePath("downloads/empty.log");
    ASSERT_TRUE(page.saveExportTo(QUrl::fromLocalFile(empty)));
    EXPECT_EQ(QFileInfo(empty).size(), 0);
    // The empty export counts as a success and adds its own tip, while the cancelled one before it
    // added none.
    EXPECT_EQ(tips.size(), 2);
    // A file that cannot be written is reported as a message.
    test::runTask(page.exportLogsTask());
    // A plain file stands where a folder would be needed, so "blocker/y.log" cannot be created,
    // whatever rights the user running the test has.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(page.saveExportTo(QUrl::fromLocalFile(dir.filePath("blocker/y.log"))));
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(Pages, LogViewerCopiesAndSharesOnlyRedactedText) {
    diagnostic.log("Auth", "login with password=hunter2 ok");
    diagnostic.log("Net", "plain line");
    LogViewerPageState page;
    SnackSpy snacks(&page);
    page.setUp();
    EXPECT_FALSE(page.loading());
    EXPECT_TRUE(page.shownContent().contains("plain line"));
    page.search("PLAIN");
    EXPECT_FALSE(page.shownContent().contains("Auth"));
    page.search("absent");
    // The empty text still counts as one line, while its size is zero.
    EXPECT_EQ(page.linesText(), "Lines: 1");
    EXPECT_EQ(page.sizeText(), "Size: 0 B");
    // Refresh shows the whole text again although the search field keeps its text.
    page.loadLogs();
    EXPECT_TRUE(page.shownContent().contains("plain line"));

    page.copyShown();
    page.copyFullLog();
    page.shareLogText();
    ASSERT_EQ(copied.size(), 2);
    ASSERT_EQ(sharedTexts.size(), 1);
    for (const QString &text : {copied[0], copied[1], sharedTexts[0].text})
        EXPECT_FALSE(text.contains("hunter2")) << text.toStdString();
    EXPECT_TRUE(copied[1].contains("plain line"));
    EXPECT_EQ(sharedTexts[0].subject, "App diagnostic log");
    // Copying twice and sharing once leaves two snacks in all.
    EXPECT_EQ(snacks.size(), 2);
    EXPECT_EQ(snacks[1][0].value<Snack>().color, QColor::fromString("#FF4CAF50"));

    // A shared file is a redacted copy of the log file.
    const QString logFile = dir.filePath("app.log");
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first line carries the token, the second is harmless: the copy has to lose the one and
    // keep the other.
    f.write("[10:00:00.000] [INFO] [Auth] Authorization: Bearer tok_abcdef123456\nnext\n");
    f.close();
    QString error;
    // Returns the path of the copy, or nothing along with a reason in error, so the result has to
    // be checked before it is dereferenced.
    const auto copy = LogViewerPageState::redactedCopy(logFile, &error);
    ASSERT_TRUE(copy) << error.toStdString();
    QFile c(*copy);
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    const QByteArray shared = c.readAll();
    EXPECT_FALSE(shared.contains("tok_abcdef123456"));
    EXPECT_TRUE(shared.contains("next"));
}

TEST_F(Pages, LogViewerClearAsksFirstAndKeepsTheEntriesInMemory) {
    diagnostic.log("X", "a warning", DiagnosticLogLevel::warning);
    QDir().mkpath(dir.filePath("documents/logs"));
    // Placed under the logger's documents folder before setUp(), so that the page finds it when it
    // lists the log files.
    QFile old(dir.filePath("documents/logs/diagnostic_old.log"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    LogViewerPageState page;
    SnackSpy snacks(&page);
    page.setUp();
    ASSERT_EQ(page.fileCount(), 1);
    // Kept aside because the file has to be looked up by path after the page has cleared its logs.
    const QString file = page.logFiles().first();
    confirm = false;
    test::runTask(page.clearAllLogsTask());
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(snacks.size(), 0);
    confirm = true;
    test::runTask(page.clearAllLogsTask());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(snacks.size(), 1);
    EXPECT_EQ(snacks[0][0].value<Snack>().text, "Logs cleared");
    // Clearing deletes the files, but the logger's entries in memory stay and are still shown.
    EXPECT_TRUE(page.shownContent().contains("a warning"));
}

TEST_F(Pages, ResourcesEditRefusesBadAddressesStoresGoodOnesAndSyncReportsTheCoreText) {
    ResourcesViewState page;
    page.setUp();
    // Taken from a default-constructed GeoXUrl, so the test follows the built-in addresses instead
    // of repeating them.
    const QString geoip = GeoXUrl{}.geoip;
    ASSERT_EQ(page.rowCount(), 4);
    EXPECT_EQ(page.data(page.index(0), ResourcesViewState::UrlRole).toString(), geoip);
    // No file yet: each row says so, and which ones the core downloads itself.
    const QString fetched = "Missing: the core downloads it when a rule needs it";
    // Rows 1 and 2 are those the core downloads when needed; rows 0 and 3 are just reported as
    // missing.
    const QStringList missing{"Missing", fetched, fetched, "Missing"};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(page.data(page.index(row), ResourcesViewState::InfoRole).toString(), missing[row]) << row;

    QFile file(QDir(home).filePath("GEOIP.dat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 1536 bytes are 1.5 times 1024, hence "1.5KB". No refresh is requested between writing the
    // file and reading the row again.
    file.write(QByteArray(1536, 'x'));
    file.close();
    EXPECT_TRUE(page.data(page.index(0), ResourcesViewState::InfoRole).toString().startsWith("1.5KB  ·  "));

    QSignalSpy changed(&page, &QAbstractItemModel::dataChanged);
    page.submitUrl(0, geoip);      // unchanged: nothing
    page.submitUrl(0, QVariant()); // dismissed: nothing
    EXPECT_TRUE(tips.isEmpty());
    page.submitUrl(0, "HTTPS://example.com/geoip.dat");
    // A scheme without a host is refused just like the upper-case scheme before it, each with a
    // tip titled after its row.
    page.submitUrl(0, "https:///geoip.dat");
    EXPECT_EQ(tips, (QStringList{"GEOIP: Invalid url", "GEOIP: Invalid url"}));
    EXPECT_EQ(providers->patchClashConfigProvider().state().geoXUrl.geoip, geoip);
    page.submitUrl(0, "https://mirror.example/geoip.dat");
    EXPECT_EQ(providers->patchClashConfigProvider().state().geoXUrl.geoip,
              "https://mirror.example/geoip.dat");
    // Storing one address must leave its neighbours in the same config object alone.
    EXPECT_EQ(providers->patchClashConfigProvider().state().geoXUrl.geosite, GeoXUrl{}.geosite);
    EXPECT_FALSE(changed.isEmpty());

    geoAnswer = "download failed: 404";
    test::runTask(page.syncTask(1));
    ASSERT_EQ(geoCalls.size(), 1);
    // Row 1 is turned into the name of the data and the file it is stored in; both go to the core.
    EXPECT_EQ(geoCalls[0], (UpdateGeoDataParams{"GEOSITE", "GEOSITE.dat"}));
    EXPECT_EQ(tips.last(), "tip: download failed: 404");
    // The row must leave its updating state after a failed download too, or it would look busy for
    // good.
    EXPECT_FALSE(page.isUpdating(1));
    // An empty answer stands for success, which the page passes over without a tip.
    geoAnswer.clear();
    const qsizetype before = tips.size();
    test::runTask(page.syncTask(2));
    EXPECT_EQ(tips.size(), before);
    page.dispose();
}
