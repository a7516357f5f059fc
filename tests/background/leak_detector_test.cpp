/*
 * Checks how the leak detector judges tracked states. Tests hand FakeState objects to trackState,
 * run check by hand and read the outcome from the log lines, the report and the history. A state
 * that is alive but not mounted counts as a leak, while one already freed is a dead reference to
 * sweep. The shared pointers held by a test decide which case applies, so the leaking ones must
 * outlive the check.
 */
#include "managers_fixture.h"

using namespace kerravo;
using namespace kerravo::test;

namespace {
class FakeState : public TrackedState {
public:
    explicit FakeState(QString type, bool mounted = true) : type_(std::move(type)), mounted(mounted) {}
    bool isMounted() const override { return mounted; }
    QString typeName() const override { return type_; }

private:
    QString type_;

public:
    bool mounted;
};

class LeakDetectorTest : public ManagersTest {};
} // namespace

TEST_F(LeakDetectorTest, ACheckWithNothingTrackedLogsOnlyTheHeaderAndTheAllClear) {
    leaks.check();
    EXPECT_EQ(lines, (QStringList{"[LeakDetector] ===== 开始内存泄漏检查 #1 =====",
                                  "[LeakDetector] ✅ 未发现内存泄漏"}));
    leaks.initialize();
    leaks.initialize();
    EXPECT_EQ(count(QStringLiteral("✅ 注册定时器: MemoryLeakDetector.leakCheck")), 1);
}

TEST_F(LeakDetectorTest, AStateAliveOutsideTheTreeIsALeakAndIsCountedByClass) {
    auto attached = std::make_shared<FakeState>(QStringLiteral("HomeState"));
    auto a = std::make_shared<FakeState>(QStringLiteral("ProxiesState"), false);
    auto b = std::make_shared<FakeState>(QStringLiteral("ProxiesState"), false);
    leaks.trackState(attached);
    leaks.trackState(a);
    leaks.trackState(b);
    {
        // The block frees this state before the check, so the detector's entry for it is dead: it
        // accounts for the one swept reference and adds no leak.
        auto gone = std::make_shared<FakeState>(QStringLiteral("Gone"));
        leaks.trackState(gone);
    }
    fillImages(3);
    leaks.check();
    EXPECT_EQ(count(QStringLiteral("发现State泄漏: ProxiesState")), 2);
    EXPECT_GE(find(QStringLiteral("[LeakDetector] ⚠️ 发现 2 个内存泄漏")), 0);
    EXPECT_EQ(images.currentSize(), 0) << "the repair clears the image cache";
    EXPECT_GE(find(QStringLiteral("[LeakDetector] 清理了 1 个死引用")), 0);

    const ordered_json report = leaks.report();
    EXPECT_EQ(report["totalLeaksFound"], 2);
    EXPECT_EQ(report["trackedStates"], 1) << "the attached state stays tracked";
    EXPECT_EQ(report["topLeaks"].size(), 1u);
    EXPECT_EQ(report["topLeaks"]["LeakType.state_ProxiesState"], 2);
    EXPECT_EQ(leaks.history().front().details, QStringLiteral("State未正确dispose"));
}

TEST_F(LeakDetectorTest, TheHistoryKeepsTheLastHundredLeaks) {
    std::vector<std::shared_ptr<FakeState>> states;
    // One leak more than the history holds: of S0 to S100 the oldest, S0, is dropped, so the front
    // is S1. The class names all differ, yet topLeaks stops at five entries.
    for (int i = 0; i < 101; ++i) {
        states.push_back(std::make_shared<FakeState>(QStringLiteral("S%1").arg(i), false));
        leaks.trackState(states.back());
    }
    leaks.check();
    EXPECT_EQ(leaks.report()["recentLeaks"], 100);
    EXPECT_EQ(leaks.history().front().className, QStringLiteral("S1"));
    EXPECT_EQ(leaks.report()["topLeaks"].size(), 5u);
}
