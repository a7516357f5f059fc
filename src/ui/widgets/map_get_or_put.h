#pragma once

// The value stored under a key, computed and stored on first use. Works with
// the Qt maps (QHash, QMap) and the standard ones.

#include <utility>

namespace kerravo {

template <typename Map, typename Key, typename Compute>
auto &mapGetOrPut(Map &map, const Key &key, Compute &&compute) {
    auto it = map.find(key);
    if constexpr (requires { it.value(); }) {
        if (it == map.end())
            it = map.insert(key, std::forward<Compute>(compute)());
        return it.value();
    } else {
        if (it == map.end())
            it = map.emplace(key, std::forward<Compute>(compute)()).first;
        return it->second;
    }
}

} // namespace kerravo
