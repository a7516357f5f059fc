#include "tun_checksum.h"

#include <cstring>

namespace {
thread_local bool leftToDevice = false;
} // namespace

namespace kerravo::corepeer {

LwipSumsLeftToDevice::LwipSumsLeftToDevice(bool on) : before_(leftToDevice) {
    leftToDevice = before_ || on;
}

LwipSumsLeftToDevice::~LwipSumsLeftToDevice() {
    leftToDevice = before_;
}

} // namespace kerravo::corepeer

extern "C" __attribute__((visibility("default"))) std::uint16_t lwip_standard_chksum(const void *data,
                                                                                     int length) {
    if (leftToDevice)
        return 0;
    const auto *p = static_cast<const unsigned char *>(data);
    // Four independent sums of 32-bit words into 64 bits: no carry is lost
    // for any length a packet has, and the additions run side by side.
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    for (; length >= 16; p += 16, length -= 16) {
        std::uint32_t w[4];
        std::memcpy(w, p, sizeof w);
        a += w[0];
        b += w[1];
        c += w[2];
        d += w[3];
    }
    std::uint64_t acc = a + b + c + d; // each below 2^62: the total cannot wrap
    for (; length >= 2; p += 2, length -= 2) {
        std::uint16_t w;
        std::memcpy(&w, p, sizeof w);
        acc += w;
    }
    if (length == 1) {
        // The first byte of a word in memory order, the other one zero.
        std::uint16_t w = 0;
        std::memcpy(&w, p, 1);
        acc += w;
    }
    // 2^16 is 1 modulo 0xffff: folding keeps the sum of the 16-bit words.
    acc = (acc & 0xffffffffu) + (acc >> 32);
    acc = (acc & 0xffffffffu) + (acc >> 32);
    acc = (acc & 0xffffu) + (acc >> 16);
    acc = (acc & 0xffffu) + (acc >> 16);
    return static_cast<std::uint16_t>(acc);
}
