#include "core/core_event_listener.h"

#include <stdexcept>

namespace kerravo {

void deliverCoreEvent(CoreEventListener &listener, const CoreEvent &event) {
    const json &data = event.data;
    switch (event.type) {
    case CoreEventType::log:
    case CoreEventType::delay:
    case CoreEventType::request:
        if (!data.is_object())
            throw std::runtime_error("the data of a log, delay or request event must be an object");
        if (event.type == CoreEventType::log)
            listener.onLog(data);
        else if (event.type == CoreEventType::delay)
            listener.onDelay(data);
        else
            listener.onRequest(data);
        return;
    case CoreEventType::loaded:
    case CoreEventType::crash:
        if (!data.is_string())
            throw std::runtime_error("the data of a loaded or crash event must be a text");
        if (event.type == CoreEventType::loaded)
            listener.onLoaded(fromStd(data.get_ref<const std::string &>()));
        else
            listener.onCrash(fromStd(data.get_ref<const std::string &>()));
        return;
    }
}

} // namespace kerravo
