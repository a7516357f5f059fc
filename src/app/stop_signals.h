#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kerravo {

// SIGINT and SIGTERM turned into a call on the event loop (a signal handler
// may only write to a pipe). One instance at a time.
class StopSignals : public QObject {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals() override;

private:
    std::function<void()> onStop_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kerravo
