/*
 * Checks state that changes with time: log lines and requests that are merged in batches, traffic
 * samples in a bounded buffer, and the network detection with its delays and retries. The tests
 * run on the fixture's manual clock, so a timer fires when a test advances it, and limits can be
 * checked to the millisecond. A line or request first waits in its provider and reaches the
 * application state when the 200 ms timer of its batch ends. The detection asks a lookup that the
 * test answers, and its outcome decides whether another check follows. The app bar test at the end
 * needs no clock.
 */
#include "provider_fixture.h"

#include "state/providers/network_detection.h"
#include "state/providers/watchers.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

using Buffers = ProviderFixture;

// The number is the whole payload, so a test can tell from the first and last entries which lines
// were kept.
Log line(int n) {
    return Log::app(QString::number(n));
}

TEST_F(Buffers, ABurstOfLinesIsMergedOnceKeepingTheNewestOldestFirst) {
    auto &logs = p->logsProvider();
    auto told = count(logs);
    for (int i = 0; i < 1500; ++i) {
        logs.addLog(line(i));
        // Every tenth line moves the clock by 1 ms, so the 1500 lines take 150 ms and all fall
        // into the batch the first one started.
        clock.advance(std::chrono::milliseconds(i % 10 == 0 ? 1 : 0));
    }
    // 150 ms have passed, so this adds 49 and stops at 199 ms, one short of the merge.
    clock.advance(199ms - std::chrono::milliseconds(150));
    EXPECT_EQ(told->count, 0);
    clock.advance(200ms);
    ASSERT_EQ(told->count, 1);
    const QList<Log> kept = gs.appState().logs.list();
    // The buffer holds 1000 of the 1500 lines: 0 to 499 fall out and 500 to 1499 stay.
    ASSERT_EQ(kept.size(), 1000);
    EXPECT_EQ(kept.first().payload, "500");
    EXPECT_EQ(kept.last().payload, "1499");

    // After a profile set-up the buffer holds 500; pending lines go into it.
    logs.addLog(line(1500));
    logs.setValue(BoundedList<Log>(500));
    for (int i = 1501; i < 2500; ++i)
        logs.addLog(line(i));
    clock.advance(200ms);
    EXPECT_EQ(logs.state().size(), 500);
    EXPECT_EQ(logs.state().list().first().payload, "2000");
}

TEST_F(Buffers, OneLineArrives200msLaterAndLaterLinesStartTheNextBatch) {
    auto &requests = p->requestsProvider();
    requests.addRequest(TrackerInfo{.id = "1"});
    clock.advance(150ms);
    requests.addRequest(TrackerInfo{.id = "2"}); // joins the running batch
    // 150 and 49 make 199 ms since the first request. The second one did not start the wait again,
    // so both arrive on the next millisecond.
    clock.advance(49ms);
    EXPECT_TRUE(requests.state().isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(requests.state().size(), 2);
    // The batch before has been merged, so this request starts a new 200 ms of its own.
    requests.addRequest(TrackerInfo{.id = "3"});
    clock.advance(199ms);
    EXPECT_EQ(requests.state().size(), 2);
    clock.advance(1ms);
    EXPECT_EQ(gs.appState().requests.size(), 3);
}

TEST_F(Buffers, DisposingTheLogsProviderLosesThePendingBatchAndItsTimer) {
    auto &logs = p->logsProvider();
    logs.addLog(line(1));
    ASSERT_TRUE(logs.flushPending());
    p->dispose();
    EXPECT_FALSE(logs.flushPending());
    EXPECT_EQ(logs.pendingCount(), 0);
    // Far beyond the 200 ms: a timer that outlived dispose() would by now have put the line into
    // the application state.
    clock.advance(1s);
    EXPECT_TRUE(gs.appState().logs.isEmpty());
    EXPECT_TRUE(p->logsProvider().state().isEmpty());
}

TEST_F(Buffers, TrafficKeepsThirtySamplesAndClearsToANewBuffer) {
    auto &traffics = p->trafficsProvider();
    // 31 samples, 0 to 30, for 30 places: sample 0 falls out and the first one left is 1.
    for (int i = 0; i < 31; ++i)
        traffics.addTraffic(Traffic{i, i});
    const QList<Traffic> kept = traffics.state().list();
    ASSERT_EQ(kept.size(), 30);
    EXPECT_EQ(kept.first().up.toDouble(), 1);
    // A holder of the state from before the clearing. clear() has to put a new buffer in place and
    // not empty this one, or whoever still reads it would lose the samples.
    const auto before = traffics.state();
    traffics.clear();
    EXPECT_TRUE(traffics.state().isEmpty());
    EXPECT_EQ(traffics.state().capacity(), 30);
    EXPECT_NE(traffics.state().identity(), before.identity());
    EXPECT_EQ(before.size(), 30); // the older buffer is untouched
}

// A detection whose surroundings are plain fields. `next` is read when a lookup runs, so a test
// can change the answer between two lookups. The fields stand before `detection` because its
// callbacks read them, so they are there before it and go after it.
class Detection : public ProviderFixture {
protected:
    Detection()
        : detection(NetworkDetection::Collaborators{&clock, &debouncer, [] { return true; },
                                                    [this] { return started; },
                                                    [this]() -> QCoro::Task<NetworkDetection::Lookup> {
                                                        ++lookups;
                                                        co_return next;
                                                    }}) {}
    bool started = false;
    int lookups = 0;
    NetworkDetection::Lookup next;
    NetworkDetection detection;
};

TEST_F(Detection, AFailedLookupStopsLoadingAtOnceAndChecksAgainThreeSecondsLater) {
    EXPECT_TRUE(detection.state().state().isLoading);
    next.outcome = NetworkDetection::Lookup::Outcome::failed;
    detection.startCheckDebounce();
    // The debounce is 100 ms: nothing at 99, the lookup at 100.
    clock.advance(99ms);
    EXPECT_EQ(lookups, 0);
    clock.advance(1ms);
    EXPECT_EQ(lookups, 1);
    EXPECT_FALSE(detection.state().state().isLoading);
    next = {NetworkDetection::Lookup::Outcome::found, IpInfo{"1.2.3.4", "DE"}};
    // The second lookup comes 3100 ms after the failed one: the three seconds of the retry and
    // then the 100 ms debounce again.
    clock.advance(3099ms);
    EXPECT_EQ(lookups, 1);
    clock.advance(1ms);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(detection.state().state(), (NetworkDetectionState{false, IpInfo{"1.2.3.4", "DE"}}));
    // A found address ends the chain of retries.
    EXPECT_FALSE(detection.retryPending());
}

TEST_F(Detection, ALookupWithoutAnAnswerStopsLoading300msLaterWithoutRetrying) {
    next.outcome = NetworkDetection::Lookup::Outcome::empty;
    // Called without the debounce, so the 300 ms below count from this call.
    detection.startCheck();
    EXPECT_TRUE(detection.state().state().isLoading);
    clock.advance(299ms);
    EXPECT_TRUE(detection.state().state().isLoading);
    clock.advance(1ms);
    EXPECT_EQ(detection.state().state(), (NetworkDetectionState{false, std::nullopt}));
    // Long enough for the three-second retry of a failed lookup; an empty answer must not start
    // one.
    clock.advance(10s);
    EXPECT_EQ(lookups, 1);
}

TEST_F(Detection, NothingIsCheckedBeforeStartUpEnds) {
    NetworkDetection early(NetworkDetection::Collaborators{&clock,
                                                           &debouncer,
                                                           [] { return false; },
                                                           {},
                                                           [this]() -> QCoro::Task<NetworkDetection::Lookup> {
                                                               ++lookups;
                                                               co_return next;
                                                           }});
    // The start-up callback answers false, so the call returns without a lookup and the state
    // stays at loading, as it was at the beginning.
    early.startCheck();
    EXPECT_EQ(lookups, 0);
    EXPECT_TRUE(early.state().state().isLoading);
}

TEST(AppBar, TheSearchStateIsReplacedAndTheActionsCleared) {
    ValueNotifier<AppBarState> holder(AppBarState{{"a"}, AppBarSearchState{{}, "old"}, std::nullopt});
    int told = 0;
    auto sub = holder.listen([&](const auto &, const auto &) { ++told; });
    // The callback gets the present search state and returns the one to store. It can be
    // dereferenced here because the holder was given one.
    setAppBarSearchState(holder, [](const std::optional<AppBarSearchState> &s) {
        AppBarSearchState next = *s;
        next.query = s->query + "+";
        return std::optional(next);
    });
    EXPECT_TRUE(holder.state().actions.isEmpty());
    EXPECT_EQ(holder.state().searchState->query, "old+");
    setAppBarSearchState(holder, [](const auto &s) { return s; });
    EXPECT_EQ(told, 2); // every new value notifies
}

} // namespace

namespace {

TEST_F(Buffers, ADetectionDestroyedWhileItsLookupWaitsIsNotTouchedWhenTheAnswerComes) {
    bool answered = false;
    auto detection = std::make_unique<NetworkDetection>(NetworkDetection::Collaborators{
        &clock, &debouncer, [] { return true; }, [] { return false; },
        [this, &answered]() -> QCoro::Task<NetworkDetection::Lookup> {
            co_await clock.sleep(1s);
            answered = true;
            co_return NetworkDetection::Lookup{NetworkDetection::Lookup::Outcome::failed, std::nullopt};
        }});
    // The lookup now sleeps for a second, and the detection is destroyed in the meantime. The
    // answer is `failed`, which on a living detection stops the loading and plans a retry.
    detection->startCheck();
    detection.reset();
    // Five seconds cover the lookup's sleep and the time at which a retry would have run.
    clock.advance(5s);
    EXPECT_TRUE(answered);
}

} // namespace
