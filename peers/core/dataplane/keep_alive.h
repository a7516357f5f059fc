#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>

namespace kerravo::corepeer {

// TCP keep-alive of the streams the core carries, both the client's and the
// outbound one: "keep-alive-idle" seconds of silence before the first probe,
// "keep-alive-interval" seconds between probes (each defaults to the other,
// then to 15), none at all with "disable-keep-alive". Read by every relay
// loop, set with each configuration.
class KeepAlive {
public:
    static constexpr int defaultSeconds = 15;

    void configure(const nlohmann::json &config);
    // Sets the options on a connected TCP socket (any thread); other
    // descriptors are left as they are.
    void apply(int fd) const;

    bool enabled() const { return packed_.load(std::memory_order_relaxed) != 0; }

private:
    // idle seconds in the high half, interval in the low; 0 when off.
    std::atomic<std::uint64_t> packed_{std::uint64_t(defaultSeconds) << 32 | defaultSeconds};
};

} // namespace kerravo::corepeer
