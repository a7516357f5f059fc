#pragma once

#include <cstdint>

// The one's complement sum the user-space stack's library computes for every
// byte it sends (its checksums), defined here in its place: the library's
// own adds sixteen bits at a time, and the stack's thread spent a fifth of
// its time in it. The library calls it through its symbol table, so this
// definition (exported from the program) is the one it runs.
//
// The sum of `length` bytes from `data` taken as 16-bit words in memory
// order (an odd last byte as the first byte of a word), folded to sixteen
// bits and not complemented, as the library's function returns it.
extern "C" std::uint16_t lwip_standard_chksum(const void *data, int length);

namespace kerravo::corepeer {

// While one lives on a thread, the sums the library asks for on that thread
// are not computed (it is given 0): for the data it copies into a stream
// whose packets go to a device that completes their checksums itself.
class LwipSumsLeftToDevice {
public:
    explicit LwipSumsLeftToDevice(bool on);
    ~LwipSumsLeftToDevice();
    LwipSumsLeftToDevice(const LwipSumsLeftToDevice &) = delete;
    LwipSumsLeftToDevice &operator=(const LwipSumsLeftToDevice &) = delete;

private:
    bool before_;
};

} // namespace kerravo::corepeer
