#pragma once

// Applying a profile: the core's set-up from the current profile, the
// settings the core takes without one, the groups read back and the external
// providers' list; each also as a delayed operation.

#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "state/groups_parser.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class CoreController;
class Debouncer;
class ProviderContainer;

class ProfileApplier {
public:
    struct Hooks {
        Clock *clock = nullptr;
        CoreController *core = nullptr;
        Debouncer *debouncer = nullptr;
        ProviderContainer *providers = nullptr;
        // The TUN flag the core may be given for a configuration that wishes it.
        std::function<QCoro::Task<bool>(bool enableTun)> requestAdmin;
        // Writes the core's configuration from the current profile (TUN as
        // given) and sets the core up; the core's answer, empty on success.
        std::function<QCoro::Task<QString>(bool tunEnable)> setupCore;
        // The user's TUN wish in the patch configuration.
        std::function<bool()> tunWished;
        // The current profile file's modification time (µs), none without one.
        std::function<std::optional<qint64>()> profileModifiedTime;
        // The groups read from the core with the parser's inputs of the moment.
        std::function<GroupsInputs()> groupsInputs;
        std::function<QCoro::Task<QList<Group>>(GroupsInputs)> readGroups;
        std::function<void(QList<Group>)> setGroups;
        std::function<bool()> groupsEmpty;
        // The external providers' list read again (empty: not refreshed).
        std::function<QCoro::Task<>()> updateProviders;
        // Runs a step with the loading flag and shows its failure.
        std::function<QCoro::Task<bool>(QString label, std::function<QCoro::Task<>()> step)> runGuarded;
        // The IP check after a change.
        std::function<void()> checkIp;
    };

    // Groups from the core: up to ten attempts; an empty answer keeps the
    // groups shown.
    static constexpr int groupsWaitsMs[] = {0, 200, 500, 800, 1200, 1500, 2000, 2500, 3000, 3000};
    static constexpr Clock::Duration groupsAttemptLimit{5000};
    static constexpr Clock::Duration gcLimit{5000};
    static constexpr Clock::Duration setupLimit{30000};
    static constexpr Clock::Duration providersLimit{30000};
    // silence: the caller waits at most 90 s and nothing is shown.
    static constexpr Clock::Duration silentApplyLimit{90000};

    explicit ProfileApplier(Hooks hooks);
    ~ProfileApplier();
    ProfileApplier(const ProfileApplier &) = delete;
    ProfileApplier &operator=(const ProfileApplier &) = delete;

    // Memory, set-up, groups, providers; never fails.
    QCoro::Task<> performApplyProfile();
    QCoro::Task<> applyProfile(bool silence);
    void applyProfileDebounce(bool silence);
    // Fails with the core's text. lastAppliedTime moves only on success.
    QCoro::Task<> setupClashConfig();
    void setupClashConfigDebounce();
    std::optional<qint64> lastAppliedTime() const { return lastAppliedTime_; }
    // Whether the profile file was rewritten since the last set-up.
    bool profileChangedSinceApplied() const;
    // Sends the core the settings it takes without a new set-up.
    QCoro::Task<> updateClashConfig();
    void updateClashConfigDebounce();
    QCoro::Task<> updateGroups();
    void updateGroupsDebounce();
    QCoro::Task<> updateProviders();

private:
    // A set-up within its limit: false (logged with `failure`) when it failed.
    QCoro::Task<bool> setUpWithin(QString failure);

    Hooks h_;
    Clock &clock_;
    CoreController &core_;
    Debouncer &debouncer_;
    std::optional<qint64> lastAppliedTime_;
    // Last: ends before the members it guards.
    Lifetime lifetime_;
};

} // namespace kerravo
