#pragma once

// The list pages edit their records (LogsState, TrackerInfosState) one field
// at a time: a copy of the current record with that field set, handed to the
// page's setState, which compares and redraws.

#include <utility>

namespace kerravo {

template <typename State, typename Field, typename Value>
State withField(State state, Field State::*field, Value &&value) {
    state.*field = std::forward<Value>(value);
    return state;
}

} // namespace kerravo
