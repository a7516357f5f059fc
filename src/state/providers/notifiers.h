#pragma once

// The notifiers behind the providers over the configuration and the
// application state, under the names the pages know them by.

#include "models/app_state.h"
#include "models/config.h"
#include "runtime/clock.h"
#include "state/providers/mirrored_notifier.h"

namespace kerravo {

using AppSettingNotifier = MirroredNotifier<AppSettingProps>;
using ProfilesNotifier = MirroredNotifier<QList<Profile>>;
using HotKeyActionsNotifier = MirroredNotifier<QList<HotKeyAction>>;
using CurrentProfileIdNotifier = MirroredNotifier<std::optional<QString>>;
using OverrideDnsNotifier = MirroredNotifier<bool>;
using AppDAVSettingNotifier = MirroredNotifier<std::optional<DAV>>;
using NetworkSettingNotifier = MirroredNotifier<NetworkProps>;
using VpnSettingNotifier = MirroredNotifier<VpnProps>;
using ThemeSettingNotifier = MirroredNotifier<ThemeProps>;
using ProxiesStyleSettingNotifier = MirroredNotifier<ProxiesStyle>;
using WindowSettingNotifier = MirroredNotifier<WindowProps>;
using ScriptStateNotifier = MirroredNotifier<ScriptProps>;

// Its updateState may answer none, which keeps the value.
class PatchClashConfigNotifier : public MirroredNotifier<ClashConfig> {
public:
    using MirroredNotifier::MirroredNotifier;
    template <typename Fn> void updateState(Fn fn) {
        std::optional<ClashConfig> next = fn(state());
        if (next)
            setValue(std::move(*next));
    }
};

using InitNotifier = MirroredNotifier<bool>;
using BackBlockNotifier = MirroredNotifier<bool>;
using CurrentPageLabelNotifier = MirroredNotifier<PageLabel>;
using SortNumNotifier = MirroredNotifier<qint64>;
using ViewSizeNotifier = MirroredNotifier<QSizeF>;
using SideWidthNotifier = MirroredNotifier<double>;
using DelayDataSourceNotifier = MirroredNotifier<DelayMap>;
using GroupsNotifier = MirroredNotifier<QList<Group>>;
using CheckIpNumNotifier = MirroredNotifier<qint64>;
using SystemBrightnessNotifier = MirroredNotifier<Brightness>;
using RunTimeNotifier = MirroredNotifier<std::optional<qint64>>;
using LocalIpNotifier = MirroredNotifier<std::optional<QString>>;
using VersionNotifier = MirroredNotifier<qint64>;
using TotalTrafficNotifier = MirroredNotifier<Traffic>;
using RealTunEnableNotifier = MirroredNotifier<bool>;
using LoadingNotifier = MirroredNotifier<bool>;
using QueryMapNotifier = MirroredNotifier<QMap<QueryTag, QString>>;

// The external providers of the core. Every new list notifies; one provider
// is replaced by name, and the list goes into the application state.
class ProvidersNotifier : public Listenable<QList<ExternalProvider>>, public ProviderNode {
public:
    using Read = std::function<QList<ExternalProvider>()>;
    using Write = std::function<void(const QList<ExternalProvider> &)>;
    ProvidersNotifier(Read read, Write write);
    const ProviderNode &node() const override { return *this; }

    // Ignores none and a name that is not in the list.
    void setProvider(const std::optional<ExternalProvider> &provider);
    // Takes the list afresh from the application state (after the whole list
    // was replaced there).
    void reload();
    void detach() { attached_ = false; }

private:
    void take(QList<ExternalProvider> list);
    Read read_;
    Write write_;
    bool attached_ = true;
};

// Log lines and connection events arrive faster than a page redraws: they
// wait in a batch that is merged into the buffer 200 ms after its first entry.
template <typename T> class BatchedBufferNotifier : public MirroredNotifier<BoundedList<T>> {
public:
    static constexpr Clock::Duration batchWindow{200};

    BatchedBufferNotifier(BoundedList<T> first,
                          typename MirroredNotifier<BoundedList<T>>::WriteBack writeBack, Clock *clock)
        : MirroredNotifier<BoundedList<T>>(std::move(first), std::move(writeBack)), flushTimer_(clock) {}

    void add(T entry) {
        pending_.append(std::move(entry));
        if (!flushTimer_.isActive())
            flushTimer_.startSingleShot(batchWindow, [this] { merge(); });
    }
    qsizetype pendingCount() const { return pending_.size(); }
    bool flushPending() const { return flushTimer_.isActive(); }

    // Disposal: a batch not merged yet is lost.
    void detach() override {
        flushTimer_.stop();
        pending_.clear();
        MirroredNotifier<BoundedList<T>>::detach();
    }

private:
    void merge() {
        if (pending_.isEmpty())
            return;
        QList<T> batch = std::exchange(pending_, {});
        try {
            BoundedList<T> next = this->state().copy();
            next.addAll(batch);
            this->setValue(std::move(next));
        } catch (...) {
            // A batch that cannot be merged is dropped; the buffer stays usable.
        }
    }

    QList<T> pending_;
    ClockTimer flushTimer_;
};

class LogsNotifier : public BatchedBufferNotifier<Log> {
public:
    using BatchedBufferNotifier::BatchedBufferNotifier;
    void addLog(Log log) { add(std::move(log)); }
};

class RequestsNotifier : public BatchedBufferNotifier<TrackerInfo> {
public:
    using BatchedBufferNotifier::BatchedBufferNotifier;
    void addRequest(TrackerInfo tracker) { add(std::move(tracker)); }
};

// The last half minute of traffic samples for the dashboard's chart.
class TrafficsNotifier : public MirroredNotifier<BoundedList<Traffic>> {
public:
    using MirroredNotifier::MirroredNotifier;
    void addTraffic(Traffic traffic) {
        BoundedList<Traffic> next = state().copy();
        next.add(std::move(traffic));
        setValue(std::move(next));
    }
    void clear() { setValue(BoundedList<Traffic>(state().capacity())); }
};

} // namespace kerravo
