/*
 * Turns the untyped JSON data of a core event into a record or a text, chosen by the event's kind,
 * and passes it to one operation of the listener. The data is decoded before that operation is
 * called, so wrong data leaves as an exception and the listener sees nothing of the event.
 */
#include "core/core_event_listener.h"

#include <simdjson.h>

#include <stdexcept>

namespace kerravo {

namespace {
template <typename Record> Record read(const json &data) {
    if (!data.is_object())
        throw std::runtime_error("the data of a log, delay or request event must be an object");
    auto record = Record::fromJson(data);
    if (!record)
        throw std::runtime_error(toStd(record.error()));
    return *std::move(record);
}

QString text(const json &data) {
    if (!data.is_string())
        throw std::runtime_error("the data of a loaded or crash event must be a text");
    // get_ref reads the string inside the JSON value without copying it first.
    return fromStd(data.get_ref<const std::string &>());
}
} // namespace

void deliverCoreEvent(CoreEventListener &listener, const CoreEvent &event) {
    switch (event.type) {
    case CoreEventType::log:
        listener.onLog(read<Log>(event.data));
        return;
    case CoreEventType::delay:
        listener.onDelay(read<Delay>(event.data));
        return;
    case CoreEventType::request:
        listener.onRequest(read<TrackerInfo>(event.data));
        return;
    case CoreEventType::loaded:
        listener.onLoaded(text(event.data));
        return;
    case CoreEventType::crash:
        listener.onCrash(text(event.data));
        return;
    }
}

} // namespace kerravo
