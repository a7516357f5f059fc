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
// A new stream's SYN opens it here too, on a port its addresses, ports and
// first sequence number fold to, or one of the next few (the listener's way
// is taken first; where all are held, the readers choose a port): a
// connection is made without a reader waking. A packet that ends a stream
// (FIN, RST) is turned here as well and reaches the readers as turned, for
// them to close the stream; the way it passed is marked, so that a SYN of
// the same addresses and ports opens a new stream. IPv4 with options, IPv6
// with extension headers and what the table does not know still reach the
// readers, which keep the table and learn of the streams opened here from it.
//
// The turning is a small program the kernel runs on what the device sends
// (an eBPF program attached at the device's tcx egress hook: needs the
// rights to load it and a kernel that attaches it by a link, 6.6 on);
// without them `open` says why and the readers turn every packet.
class TunFastPath {
public:
    // A packet's addresses and ports, or what they become (addresses and
    // ports as they lie in the packet: an IPv4 address in the first four bytes).
    struct Tuple {
        bool v6 = false;
        std::array<quint8, 16> source{}, destination{};
        quint16 sourcePort = 0, port = 0; // network byte order
        // What a way turns to: the first sequence number of its stream's SYN
        // (as it lies in the packet), which the listener's connection shows.
        quint32 firstSequence = 0;
    };

    // The ports streams are opened on: from here to 65535.
    static constexpr int firstPort = 1024;

    // `listener4` and `listener6`: the listeners' way back to the
    // application (its address and port as the source, the address the
    // streams come from as the destination; a port of 0: the family opens no
    // streams here).
    static std::unique_ptr<TunFastPath> open(int deviceIndex, const Tuple &listener4, const Tuple &listener6,
                                             QString &why);
    ~TunFastPath();
    TunFastPath(const TunFastPath &) = delete;
    TunFastPath &operator=(const TunFastPath &) = delete;

    // Packets with the addresses and ports `from` leave the device as `to`
    // (with `onlyNew`, unless the table has `from` already).
    enum class Added { yes, there, failed };
    Added add(const Tuple &from, const Tuple &to, bool onlyNew = false);
    void remove(const Tuple &from);
    // Takes `from` out only while its packets become ones from `sourcePort`
    // (in network order): the program may have given the way to a newer
    // stream of the same addresses and ports, which keeps it.
    void removeIfFrom(const Tuple &from, quint16 sourcePort);
    // What packets of `from` become, if the table knows them, and when the
    // kernel last turned one (0: never).
    std::optional<Tuple> turnedTo(const Tuple &from, qint64 *turnedAt = nullptr) const;
    // When the kernel last turned a packet of `from` (the monotonic clock's
    // nanoseconds), if it did.
    std::optional<qint64> lastTurned(const Tuple &from) const;

private:
    TunFastPath(int map4, int map6, int program, int link)
        : map4_(map4), map6_(map6), program_(program), link_(link) {}
    int map4_ = -1, map6_ = -1, program_ = -1, link_ = -1;
};

} // namespace kerravo::corepeer
