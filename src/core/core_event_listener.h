#pragma once

#include "core/core_message.h"
#include "models/core_log.h"
#include "models/delay.h"
#include "models/tracker_info.h"

namespace kerravo {

// Receives the core's events, one operation per kind.
class CoreEventListener {
public:
    virtual ~CoreEventListener() = default;
    virtual void onLog(const Log &log) { (void)log; }
    virtual void onDelay(const Delay &delay) { (void)delay; }
    virtual void onRequest(const TrackerInfo &tracker) { (void)tracker; }
    virtual void onLoaded(const QString &providerName) { (void)providerName; }
    virtual void onCrash(const QString &message) { (void)message; }
};

// Reads the event's data for its kind and calls the matching operation;
// data of the wrong form throws.
void deliverCoreEvent(CoreEventListener &listener, const CoreEvent &event);

} // namespace kerravo
