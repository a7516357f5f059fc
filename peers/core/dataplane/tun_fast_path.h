#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <memory>
#include <optional>

namespace kerravo::corepeer {

// The system's streams turned inside the kernel. Every packet the system
// sends into the device for a stream the table knows (both ways: the
// application's to the listener and the listener's back) has its addresses
// and ports rewritten and is handed back to the system as if the device had
// received it, without the readers of the device copying it out and in.
// Packets that open or end a stream (SYN, FIN, RST), IPv6 and what the table
// does not know still reach the readers, which keep the table.
//
// The turning is a small program the kernel runs on what the device sends
// (needs the rights to load it and a kernel that attaches it to a device's
// sending side by a link, 6.6 on); without them `open` says why and the
// readers turn every packet, as before.
class TunFastPath {
public:
    // What an IPv4 packet's addresses and ports are, and what they become
    // (network byte order, as in the packet).
    struct Tuple {
        quint32 source = 0, destination = 0;
        quint16 sourcePort = 0, port = 0;
    };

    static std::unique_ptr<TunFastPath> open(int deviceIndex, QString &why);
    ~TunFastPath();
    TunFastPath(const TunFastPath &) = delete;
    TunFastPath &operator=(const TunFastPath &) = delete;

    // Packets with the addresses and ports `from` leave the device as `to`.
    bool add(const Tuple &from, const Tuple &to);
    void remove(const Tuple &from);
    // When the kernel last turned a packet of `from` (the monotonic clock's
    // nanoseconds), if it did.
    std::optional<qint64> lastTurned(const Tuple &from) const;

private:
    TunFastPath(int map, int program, int link) : map_(map), program_(program), link_(link) {}
    int map_ = -1, program_ = -1, link_ = -1;
};

} // namespace kerravo::corepeer
